// The node plots' work per delivered buffer on the tap thread, and the paint of the waveform
// plot view and the waveform layer into offscreen images at device pixel ratios 1 and 2:
//   OutputPlotHandOver/n  the output plot's hand-over of n samples to its view
//   FFTPlotAnalyse/n      the FFT plot's transform of n samples and the copy of the spectrum
//   BareKissFFTR/n        kiss_fftr of the same n samples, nothing else
//   ViewPaint/n/style/dpr the view's paint of n points (0 plain, 1 filled, 2 mirrored)
//   BarePolyline/n/dpr    QPainter::drawPolyline of the same n points with the same pen
//   LayerPaint/dpr        a mirrored, filled 2048-value layer of 300 × 120
// The input of each pair is the same precomputed sine block.

#include <benchmark/benchmark.h>

#include <kiss_fftr.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/UI/TWNodeFFTPlot.hpp"
#include "Tonewright/UI/TWNodeOutputPlot.hpp"
#include "Tonewright/UI/TWWaveformLayer.hpp"

namespace {

// Measures what the plots cost per delivered buffer and per repaint, beside bare KISS FFT and
// QPainter calls doing comparable core work. Each benchmark builds its plot, samples and image
// before the timed loop, so that setup stays out of the figure. sineBlock supplies the samples for
// all but the layer, sineBuffer wraps them for the plots, and target makes the images. Static
// initialisation merely registers the benchmarks; their bodies run from main, once the
// QApplication that widgets need exists and the main queue is bound.
const QSize kViewSize(320, 120);

// 440 Hz at 44100 Hz is about 100.2 samples a cycle, so 1024 samples hold some 10 cycles and 8192
// some 82.
std::vector<float> sineBlock(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) samples[n] = float(0.8 * std::sin(2 * std::numbers::pi * 440 * double(n) / 44100));
    return samples;
}

// Every channel of the settings' format gets the same samples, so the channel count follows
// TWSettings.
std::shared_ptr<platform::PCMBuffer> sineBuffer(std::uint32_t frames) {
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), frames);
    buffer->setFrameLength(frames);
    const auto samples = sineBlock(frames);
    for (std::uint32_t c = 0; c < buffer->format().channelCount(); ++c) {
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[c]);
    }
    return buffer;
}

// The using-declarations make handleBuffer callable from the benchmark and inherit the
// constructors; behaviour is unchanged.
class OutputPlot : public TWNodeOutputPlot {
public:
    using TWNodeOutputPlot::handleBuffer;
    using TWNodeOutputPlot::TWNodeOutputPlot;
};

class FFTPlot : public TWNodeFFTPlot {
public:
    using TWNodeFFTPlot::analyse;
    using TWNodeFFTPlot::TWNodeFFTPlot;
};

void OutputPlotHandOver(benchmark::State& state) {
    const auto n = std::uint32_t(state.range(0));
    OutputPlot plot(nullptr, QRect(QPoint(0, 0), kViewSize), n);
    const auto buffer = sineBuffer(n);
    for (auto _ : state) plot.handleBuffer(*buffer);
    // An item is one buffer, not one sample: items per second must be multiplied by n to compare
    // sample rates between sizes.
    state.SetItemsProcessed(state.iterations());
}

void FFTPlotAnalyse(benchmark::State& state) {
    const auto n = std::uint32_t(state.range(0));
    FFTPlot plot(nullptr, QRect(QPoint(0, 0), kViewSize), n);
    const auto buffer = sineBuffer(n);
    // The main queue is not run inside the loop, so the view's share of the work stays out of the
    // timing. It runs afterwards, while plot is still alive.
    for (auto _ : state) plot.analyse(*buffer);
    // The one hand-over queued while nothing pumped.
    platform::MainQueue::runPending();
    state.SetItemsProcessed(state.iterations());
}

void BareKissFFTR(benchmark::State& state) {
    const auto n = int(state.range(0));
    const auto samples = sineBlock(std::size_t(n));
    // A real transform of n samples yields n/2 + 1 bins, 513 for 1024. kiss_fftr needs an even n.
    std::vector<kiss_fft_cpx> bins(std::size_t(n / 2 + 1));
    kiss_fftr_cfg config = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    for (auto _ : state) {
        kiss_fftr(config, samples.data(), bins.data());
        benchmark::DoNotOptimize(bins.data());
    }
    kiss_fftr_free(config);
    state.SetItemsProcessed(state.iterations());
}

// The pixel size grows with the ratio (640 × 240 at 2) while painters keep working in logical 320
// × 120 coordinates, so the same drawing code serves both ratios.
QImage target(double ratio) {
    QImage image(kViewSize * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

void ViewPaint(benchmark::State& state) {
    const auto n = std::uint32_t(state.range(0));
    platform::WaveformPlotView view(QRect(QPoint(0, 0), kViewSize));
    view.setCenterLine(true);
    // Styles exclude each other: 1 fills without mirroring, 2 mirrors without filling, 0 does
    // neither.
    view.setFill(state.range(1) == 1);
    view.setMirror(state.range(1) == 2);
    const auto samples = sineBlock(n);
    view.updateBuffer(samples.data(), n);
    QImage image = target(double(state.range(2)));
    for (auto _ : state) {
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BarePolyline(benchmark::State& state) {
    const auto n = std::size_t(state.range(0));
    const auto samples = sineBlock(n);
    QPolygonF line;
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n − 1 puts the first point at x = 0 and the last at 320, so n must be at
        // least 2. A peak of 0.8 lands at y = 12, a trough at 108.
        line.append(QPointF(double(i) * kViewSize.width() / double(n - 1), 60 - 60 * samples[i]));
    }
    QImage image = target(double(state.range(1)));
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(QRect(QPoint(0, 0), kViewSize), Qt::black);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(Qt::white, 1.5);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPolyline(line);
        // Ending the painter inside the loop keeps all its drawing in the timing and finishes it
        // before the pixels are read.
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void LayerPaint(benchmark::State& state) {
    std::vector<float> table(2048);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Six cycles decaying to about 5 % (e^−3), so the outline varies in height along the
        // layer.
        table[i] = float(std::sin(2 * std::numbers::pi * 6 * double(i) / 2048) * std::exp(-3.0 * double(i) / 2048));
    }
    TWWaveformLayer layer(table, std::nullopt, QColor(90, 170, 240), QColor(220, 235, 255), std::nullopt, 1.0f, true);
    layer.setFrame(QRectF(QPointF(0, 0), kViewSize));
    // Called once before the loop, so its cost is not part of the paint figure.
    layer.updateLayer();
    QImage image = target(double(state.range(0)));
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layer.draw(painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK(OutputPlotHandOver)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(FFTPlotAnalyse)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareKissFFTR)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);
// Argument order is n, style, ratio, read as range(0) to range(2): 2 × 3 × 2 = 12 cases.
BENCHMARK(ViewPaint)->ArgsProduct({{1024, 8192}, {0, 1, 2}, {1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BarePolyline)->ArgsProduct({{1024, 8192}, {1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(LayerPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin here, so the variable must be set before this line. The 0
    // passed to setenv keeps a value already in the environment.
    QApplication application(argc, argv);
    platform::MainQueue::bindToCurrentThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
