// Milliseconds per paint of the UI kit's drawn controls into an offscreen image at device pixel
// ratios 1 and 2, in both themes, beside Qt's QDial, QSlider and QPushButton (Fusion style) of the
// same sizes rendered the same way. Arguments: ratio, theme (0 basic, 1 midnight).

#include <benchmark/benchmark.h>

#include <QDial>
#include <QLayout>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

#include "Tonewright/UI/TWButton.hpp"
#include "Tonewright/UI/TWRotaryKnob.hpp"
#include "Tonewright/UI/TWSlider.hpp"
#include "Tonewright/UI/TWStepper.hpp"
#include "Tonewright/UI/TWStylist.hpp"

namespace {

// Times repaints of the drawn controls and of their Qt counterparts through one shared loop,
// paintLoop, so that the figures differ by the widget alone. Each benchmark builds and configures
// its widget first, then hands it over; paintLoop sets the theme, sizes the image from the widget
// and repaints it. The theme lives in a shared stylist and outlasts a benchmark, which is why each
// run sets it anew. The frames are shared with the Qt peers to keep the painted areas equal.
constexpr QRect kKnobFrame(0, 0, 160, 180);
constexpr QRect kSliderFrame(0, 0, 260, 70);
constexpr QRect kButtonFrame(0, 0, 160, 50);
constexpr QRect kStepperFrame(0, 0, 200, 80);

// QWidget::setStyle takes no ownership, so one style, created at the first call and kept, can
// serve every peer widget after earlier ones are gone.
QStyle* fusion() {
    static QStyle* const style = QStyleFactory::create("Fusion");
    return style;
}

void paintLoop(benchmark::State& state, QWidget& widget) {
    const double ratio = double(state.range(0));
    TWStylist::sharedInstance().theme = state.range(1) == 0 ? TWTheme::basic : TWTheme::midnight;
    // Taken from the widget's size, so the geometry must be set before the call. The knob's 160 ×
    // 180 becomes 320 × 360 pixels at ratio 2.
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // DrawChildren without DrawWindowBackground leaves the transparent fill visible wherever
        // the widget paints nothing.
        widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void KnobPaint(benchmark::State& state, TWRotaryKnobStyle style) {
    TWRotaryKnob knob("Cutoff", 0.62, {0, 1}, 1, "%0.2f", std::nullopt, kKnobFrame, nullptr);
    knob.knobStyle = style;
    paintLoop(state, knob);
}
void KnobNineSided(benchmark::State& state) { KnobPaint(state, TWRotaryKnobStyle::polygon(9, 0)); }
void KnobCurved(benchmark::State& state) { KnobPaint(state, TWRotaryKnobStyle::polygon(7, 0.8)); }
void KnobRound(benchmark::State& state) { KnobPaint(state, TWRotaryKnobStyle::round()); }

void QDialFusion(benchmark::State& state) {
    QDial dial;
    dial.setStyle(fusion());
    dial.setGeometry(kKnobFrame);
    // QDial's default range is 0 to 99, so 62 stands close to the knob's 0.62.
    dial.setValue(62);
    paintLoop(state, dial);
}

/// Dragging at the indicator so that the bubble is drawn.
void SliderPaint(benchmark::State& state, TWSliderStyle style) {
    TWSlider slider("Resonance", 0.35, {0, 1}, 1, "%0.3f", QColor(165, 26, 216), kSliderFrame, nullptr);
    slider.sliderStyle = style;
    slider.showsValueBubble = true;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(90, 20), QPointF(90, 20), QPointF(90, 20), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the press is handled before the first paint. No release
    // follows, so the slider stays pressed through the whole loop. x = 90 is close to 0.35 of the
    // 260 wide frame, which is 91.
    QCoreApplication::sendEvent(&slider, &press);
    paintLoop(state, slider);
}
void SliderTabBubble(benchmark::State& state) { SliderPaint(state, TWSliderStyle::tabIndicator); }
void SliderRoundBubble(benchmark::State& state) { SliderPaint(state, TWSliderStyle::roundIndicator); }

void QSliderFusion(benchmark::State& state) {
    QSlider slider(Qt::Horizontal);
    slider.setStyle(fusion());
    slider.setGeometry(kSliderFrame);
    slider.setValue(35);
    paintLoop(state, slider);
}

void ButtonPaint(benchmark::State& state) {
    TWButton button("Record", QColor(14, 173, 105), kButtonFrame, nullptr);
    paintLoop(state, button);
}

void QPushButtonFusion(benchmark::State& state) {
    QPushButton button("Record");
    button.setStyle(fusion());
    button.setGeometry(kButtonFrame);
    paintLoop(state, button);
}

void StepperPaint(benchmark::State& state) {
    TWStepper stepper("Octave", 0.5, 0, 1, 0.1, kStepperFrame, true, [](double) {});
    // Qt lays out lazily; activating the layout here places the buttons before the timed loop
    // instead of during its first paint.
    stepper.buttons()->layout()->activate();
    paintLoop(state, stepper);
}

// The first list is the ratio, range(0), the second the theme, range(1), giving four cases per
// control, such as KnobRound/2/1.
#define KX_CONTROL_BENCH(name) \
    BENCHMARK(name)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)

KX_CONTROL_BENCH(KnobNineSided);
KX_CONTROL_BENCH(KnobCurved);
KX_CONTROL_BENCH(KnobRound);
KX_CONTROL_BENCH(QDialFusion);
KX_CONTROL_BENCH(SliderTabBubble);
KX_CONTROL_BENCH(SliderRoundBubble);
KX_CONTROL_BENCH(QSliderFusion);
KX_CONTROL_BENCH(ButtonPaint);
KX_CONTROL_BENCH(QPushButtonFusion);
KX_CONTROL_BENCH(StepperPaint);

} // namespace
