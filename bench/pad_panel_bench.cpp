// The pad panel's sparks: milliseconds per frame (one 1/60 s step and a paint) with both pads
// spraying in their steady state (about 136 sparks each), at device pixel ratios 1 and 2, beside
// a bare QPainter drawing the same number of pre-tinted sprites at the same sizes with the same
// composition (no spin, no per-spark opacity); and the whole panel's paint with both pads spraying.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <memory>
#include <random>
#include <vector>

#include "Kestrix/UI/Controls/SparkEmitter.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/ViewControllers/PadController.hpp"
#include "Platform/UI/AssetStore.hpp"

namespace {

constexpr QSize kPad(368, 268);
constexpr QSize kPanel(1024, 320);

std::unique_ptr<SparkEmitter> sprayingEmitter() {
    auto emitter = std::make_unique<SparkEmitter>();
    emitter->resize(kPad);
    emitter->renderMode = SparkEmitter::RenderMode::additive;
    emitter->setEmitterCells({PadController::makeSparkCell(QColor::fromRgbF(0.69995f, 0.28200f, 0.32386f, 1))});
    emitter->setEmitterPosition({kPad.width() / 2.0, kPad.height() / 2.0});
    for (int i = 0; i < 150; ++i) emitter->advance(SparkEmitter::kStep); // 2.5 s: steady state
    return emitter;
}

void SparksBothPads(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    auto first = sprayingEmitter();
    auto second = sprayingEmitter();
    QImage image(kPad * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    std::size_t sparks = 0;
    for (auto _ : state) {
        for (SparkEmitter* emitter : {first.get(), second.get()}) {
            emitter->advance(SparkEmitter::kStep);
            image.fill(QColor(0x22, 0x22, 0x25));
            QPainter painter(&image);
            emitter->paintSparks(painter, ratio);
            sparks += emitter->sparkCount();
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["sparks"] = benchmark::Counter(static_cast<double>(sparks) / static_cast<double>(state.iterations()));
}
BENCHMARK(SparksBothPads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

/// The peer: bare QPainter drawing as many pre-tinted sprites at the same spread of sizes and
/// places, additively, without rotation or per-sprite opacity.
void BareSpritesBothPads(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    SparkEmitter::registerSparkImage();
    QImage sprite = platform::AssetStore::image(SparkEmitter::kSparkImage, ratio).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter tint(&sprite);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(sprite.rect(), QColor::fromRgbF(0.69995f, 0.28200f, 0.32386f, 1));
    }
    // The steady state's sparks drawn independently: ages spread evenly over the 1.7 s lifetime,
    // sizes (0.05 ± 0.1 + 0.15 × age) × 64, places centre + direction × (190 ± 60) × age.
    std::minstd_rand random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<QRectF> boxes;
    for (int i = 0; i < 136; ++i) {
        const double age = 1.7 * (i + 0.5) / 136;
        const double side = std::abs(0.05 + 0.1 * unit(random) + 0.15 * age) * 64;
        const double angle = std::numbers::pi * unit(random), speed = 190 + 60 * unit(random);
        const QPointF at(kPad.width() / 2.0 + std::cos(angle) * speed * age, kPad.height() / 2.0 + std::sin(angle) * speed * age);
        if (!QRectF(QPointF(), QSizeF(kPad)).intersects(QRectF(at.x() - side / 2, at.y() - side / 2, side, side))) continue;
        boxes.emplace_back(at.x() - side / 2, at.y() - side / 2, side, side);
    }
    state.counters["sparks"] = static_cast<double>(2 * boxes.size());
    QImage image(kPad * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        for (int pad = 0; pad < 2; ++pad) {
            image.fill(QColor(0x22, 0x22, 0x25));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setCompositionMode(QPainter::CompositionMode_Plus);
            for (const QRectF& box : boxes) painter.drawImage(box, sprite);
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BareSpritesBothPads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void PadPanelPaintSpraying(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    PadController panel;
    panel.resize(kPanel);
    panel.beginAppearance();
    panel.endAppearance();
    for (SparkEmitter* emitter : {panel.particleEmitter1, panel.particleEmitter2}) {
        emitter->setEmitterPosition({emitter->width() / 2.0, emitter->height() / 2.0});
        emitter->setBirthRate(1);
        for (int i = 0; i < 150; ++i) emitter->advance(SparkEmitter::kStep);
    }
    QImage image(kPanel * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        panel.particleEmitter1->advance(SparkEmitter::kStep);
        panel.particleEmitter2->advance(SparkEmitter::kStep);
        panel.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    panel.stopObserving();
}
BENCHMARK(PadPanelPaintSpraying)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
