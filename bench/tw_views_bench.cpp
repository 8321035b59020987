// Milliseconds per paint of the UI kit's envelope view (440 × 150) and telephone keypad
// (441 × 782, one key pressed) into an offscreen image at device pixel ratios 1 and 2.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "Tonewright/UI/TWADSRView.hpp"
#include "Tonewright/UI/TWTelephoneView.hpp"

namespace {

void renderLoop(benchmark::State& state, QWidget& widget) {
    const double ratio = double(state.range(0));
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void ADSRViewPaint(benchmark::State& state) {
    TWADSRView view;
    renderLoop(state, view);
}

void TelephoneViewPaint(benchmark::State& state) {
    TWTelephoneView view(QRect(0, 0, 441, 782), nullptr);
    QImage first(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&first); // the keys' places, so the press below lands on "5"
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(220, 343), QPointF(220, 343), QPointF(220, 343),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    renderLoop(state, view);
}

BENCHMARK(ADSRViewPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(TelephoneViewPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
