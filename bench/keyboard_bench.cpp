// The on-screen keyboards, the app's and the UI kit's: milliseconds per paint at 1–5 octaves
// (1024 × 84) at device pixel ratios 1 and 2, and microseconds from a touch event sent to the
// keyboard to its delegate's note-on (press and release of one finger, alternating between two
// keys).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPointingDevice>
#include <QStyleFactory>
#include <QtGui/qtestsupport_gui.h>
#include <QTouchEvent>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Tonewright/UI/TWKeyboardView.hpp"

namespace {

// Two keyboard widgets go through the same pair of measurements, so their figures can be set side
// by side. The paint benchmarks light four keys, then render the widget repeatedly into an image
// kept across iterations. The touch benchmarks attach a delegate and share one loop that sends
// synthetic touch events straight to the widget; afterwards they check that notes arrived. All of
// them need the application object that main creates before running any benchmark.
constexpr QSize kSize(1024, 84);

class CountingDelegate : public SynthKeyboardDelegate {
public:
    void noteOn(std::uint8_t note, std::uint8_t) override { ons += note; }
    void noteOff(std::uint8_t) override {}
    void allKeysReleased() override {}
    // Accumulates note numbers rather than a count of calls; the touch benchmark only tests it
    // against zero.
    std::int64_t ons = 0;
};

void KeyboardPaint(benchmark::State& state) {
    const auto octaves = static_cast<int>(state.range(0));
    const double ratio = static_cast<double>(state.range(1));
    SynthKeyboard keyboard(kSize.width(), kSize.height(), 3, octaves, true);
    keyboard.labelMode = 2;
    keyboard.onKeys = {60, 64, 67, 70};
    // The image is sized in device pixels and then given the ratio, so the logical size stays 1024
    // × 84: at ratio 2 it holds 2048 × 168 pixels.
    QImage image(kSize * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        keyboard.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(KeyboardPaint)->ArgsProduct({{1, 2, 3, 4, 5}, {1, 2}})->Unit(benchmark::kMillisecond);

QPointingDevice* touchDevice() {
    // Created on the first call and reused, so repeated benchmark runs don't register further
    // devices.
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

/// One finger down and up, alternating between two keys; only the press is timed.
void touchLoop(benchmark::State& state, QWidget& keyboard) {
    QPointingDevice* device = touchDevice();
    int key = 0;
    for (auto _ : state) {
        // The presses land at x = 30, then 100, then 30 again, all at y = 70, so successive
        // presses hit different places.
        const QPointF where(key ? 100 : 30, 70);
        key ^= 1;
        QEventPoint down(1, QEventPoint::State::Pressed, where, where);
        QTouchEvent press(QEvent::TouchBegin, device, Qt::NoModifier, {down});
        // sendEvent delivers synchronously, so the widget's handler has finished before the timer
        // is paused, and the event can live on the stack.
        QApplication::sendEvent(&keyboard, &press);
        state.PauseTiming();
        // The release keeps the press's point id and position, ending that touch before the next
        // iteration begins a new one.
        QEventPoint up(1, QEventPoint::State::Released, where, where);
        QTouchEvent release(QEvent::TouchEnd, device, Qt::NoModifier, {up});
        QApplication::sendEvent(&keyboard, &release);
        state.ResumeTiming();
    }
}

void KeyboardTouchToNoteOn(benchmark::State& state) {
    SynthKeyboard keyboard(kSize.width(), kSize.height(), 3, 2, true);
    auto delegate = std::make_shared<CountingDelegate>();
    keyboard.delegate = delegate;
    touchLoop(state, keyboard);
    // Without this check, a touch that missed the keys or was ignored would still yield a
    // plausible but meaningless time.
    if (delegate->ons == 0) state.SkipWithError("no note reached the delegate");
}
BENCHMARK(KeyboardTouchToNoteOn)->Unit(benchmark::kMicrosecond);

class CountingKitDelegate : public TWKeyboardDelegate {
public:
    void noteOn(std::uint8_t note) override { ons += note; }
    void noteOff(std::uint8_t) override {}
    std::int64_t ons = 0;
};

void TWKeyboardViewPaint(benchmark::State& state) {
    TWKeyboardView keyboard(kSize.width(), kSize.height(), 3, static_cast<int>(state.range(0)), true);
    // Keys are lit once, before timing, so only the rendering is measured.
    for (const std::uint8_t note : {60, 64, 67, 70}) keyboard.programmaticNoteOn(note);
    const double ratio = static_cast<double>(state.range(1));
    QImage image(kSize * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        keyboard.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(TWKeyboardViewPaint)->ArgsProduct({{1, 2, 3, 4, 5}, {1, 2}})->Unit(benchmark::kMillisecond);

void TWKeyboardViewTouchToNoteOn(benchmark::State& state) {
    TWKeyboardView keyboard(kSize.width(), kSize.height(), 3, 2, true);
    auto delegate = std::make_shared<CountingKitDelegate>();
    keyboard.delegate = delegate;
    touchLoop(state, keyboard);
    if (delegate->ons == 0) state.SkipWithError("no note reached the delegate");
}
BENCHMARK(TWKeyboardViewTouchToNoteOn)->Unit(benchmark::kMicrosecond);

} // namespace

// The offscreen platform is only a default, since setenv with 0 keeps a value already in the
// environment; it must be set before QApplication reads it. The fixed Fusion style keeps paint
// times from depending on the desktop's theme.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
