// Milliseconds per paint into an offscreen image at device pixel ratios 1 and 2: the style kits
// drawn directly, the flat knob and a tooltip as widgets, and Qt's own QDial and QSlider (Fusion
// style) of the same sizes rendered the same way. After the run a table gives each case's median
// and its ratio to the Qt control of its kind.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDial>
#include <QImage>
#include <QPainter>
#include <QSlider>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Kestrix/UI/Controls/FlatKnob.hpp"
#include "Kestrix/UI/Controls/StyleKits/ButtonStyleKits.hpp"
#include "Kestrix/UI/Controls/StyleKits/KnobStyleKits.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"

namespace {

// Times the style kits' drawing functions and whole widgets, then sets each case against a Qt
// control. Kits go through paintLoop, which opens a painter for them, and widgets through
// renderLoop, where Qt opens it; both take the pixel ratio from range(0). RatioReporter collects
// the times as runs are reported and prints the comparison once all are done. It finds cases by
// name, so a renamed benchmark must also be renamed in kPeers.
constexpr QSize kKnobSize(65, 66);
constexpr QSize kSliderSize(42, 160);

QImage target(QSize size, double ratio) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

// Each pass opens a new painter, so antialiasing has to be switched on again every time; this and
// the clearing count towards the paint time.
void paintLoop(benchmark::State& state, QSize size, const std::function<void(QPainter&)>& paint) {
    QImage image = target(size, static_cast<double>(state.range(0)));
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void renderLoop(benchmark::State& state, QWidget& widget) {
    QImage image = target(widget.size(), static_cast<double>(state.range(0)));
    for (auto _ : state) {
        image.fill(Qt::transparent);
        // Rendering to the image directly lets Qt open and close its own painter. Without
        // DrawWindowBackground the transparent fill stays where nothing is painted.
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}

const QRectF kKnobFrame{QPointF(), QSizeF(kKnobSize)};
constexpr ResizingBehavior kFit = ResizingBehavior::aspectFit;

void FlatKnobKit(benchmark::State& state) {
    paintLoop(state, kKnobSize, [](QPainter& p) { FlatKnobStyleKit::drawFlatKnob(p, kKnobFrame, kFit, 0.3); });
}
void FlatKnobWidget(benchmark::State& state) {
    FlatKnob knob;
    knob.resize(kKnobSize);
    knob.assignKnobValue(0.3);
    renderLoop(state, knob);
}
void QDialWidget(benchmark::State& state) {
    QDial dial;
    dial.resize(kKnobSize);
    // 30 in QDial's default range of 0 to 99 is about the 0.3 given to the flat knob.
    dial.setValue(30);
    renderLoop(state, dial);
}
void SliderKit(benchmark::State& state) {
    paintLoop(state, kSliderSize, [](QPainter& p) {
        // 66 is halfway between 0 and 132, as 50 nearly is in the default 0 to 99 range of the
        // QSlider peer.
        SliderStyleKit::drawVerticalSlider(p, QRectF(0, 0, 42, 160), kFit, 66, 0, 132);
    });
}
void QSliderWidget(benchmark::State& state) {
    QSlider slider(Qt::Vertical);
    slider.resize(kSliderSize);
    slider.setValue(50);
    renderLoop(state, slider);
}
// Ratios in the final table compare time per paint, not per area: this case covers 35 × 25, its
// QDial peer 65 × 66.
void ArpButtonKit(benchmark::State& state) {
    paintLoop(state, QSize(35, 25), [](QPainter& p) { ArpButtonStyleKit::drawArpButton(p, QRectF(0, 0, 35, 25), kFit, true); });
}
void ToggleSwitchKit(benchmark::State& state) {
    paintLoop(state, QSize(60, 31), [](QPainter& p) { ToggleSwitchStyleKit::drawToggleSwitch(p, QRectF(0, 0, 60, 31), kFit, true); });
}
void StepperKit(benchmark::State& state) {
    paintLoop(state, QSize(109, 37), [](QPainter& p) { StepperStyleKit::drawStepper(p, QRectF(0, 0, 109, 37), kFit, 1, "10"); });
}
void TooltipWidget(benchmark::State& state) {
    QWidget window;
    window.resize(375, 667);
    // The child is on the stack, so it must be declared after its parent: it is then destroyed
    // first and detaches itself. In the reverse order window would delete it.
    QWidget control(&window);
    control.setGeometry(100, 100, 40, 40);
    TipBubbleView tip("Tap this for creative fun", TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::top));
    // Must come before renderLoop, which reads the tip's size once on entry to make the image.
    tip.show(false, &control, &window);
    renderLoop(state, tip);
}

// Which Qt control each case is compared with.
const std::map<std::string, std::string> kPeers{{"FlatKnobKit", "QDialWidget"},   {"FlatKnobWidget", "QDialWidget"},
                                                {"SliderKit", "QSliderWidget"},   {"ArpButtonKit", "QDialWidget"},
                                                {"ToggleSwitchKit", "QDialWidget"}, {"StepperKit", "QSliderWidget"},
                                                {"TooltipWidget", "QSliderWidget"}};

// Keeps the normal console output and adds the comparison with the Qt peers at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // With repetitions just the median is kept, and single repetitions, mean and deviation
            // are skipped. Without them there is no median, so the sole run itself is taken.
            if (!median && !(run.run_type == Run::RT_Iteration && run.repetitions <= 1)) continue;
            const std::string name = run.run_name.str();
            const auto slash = name.find('/');
            // The adjusted time is in the benchmark's own unit; dividing by units per second gives
            // seconds. 250 µs becomes 250 / 1e6 × 1e3 = 0.25 ms.
            const double ms = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
            // FlatKnobKit/2 is filed under ratio "2", case "FlatKnobKit"; a later result of the
            // same name replaces the earlier one.
            results_[name.substr(slash + 1)][name.substr(0, slash)] = ms;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [ratio, cases] : results_) {
            std::printf("\nDPR %s          ms/paint   Qt peer          ms/paint   ours/peer\n", ratio.c_str());
            for (const auto& [name, ms] : cases) {
                const auto peer = kPeers.find(name);
                // The Qt controls have no peer of their own, so they get no row and appear just in
                // the peer column.
                if (peer == kPeers.end()) continue;
                // A peer that did not run, for instance because of a benchmark filter, counts as
                // 0, and the ratio is then printed as 0.00 instead of dividing by zero.
                const double peerMs = cases.count(peer->second) != 0 ? cases.at(peer->second) : 0;
                std::printf("%-18s %8.4f   %-14s %8.4f   %8.2f\n", name.c_str(), ms, peer->second.c_str(), peerMs,
                            peerMs > 0 ? ms / peerMs : 0.0);
            }
        }
    }

private:
    // Pixel ratio, then case name, to milliseconds per paint.
    std::map<std::string, std::map<std::string, double>> results_;
};

} // namespace

// The argument is the pixel ratio. The unit affects the console lines alone, since the final table
// converts to milliseconds.
BENCHMARK(FlatKnobKit)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatKnobWidget)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(QDialWidget)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(SliderKit)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(QSliderWidget)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ArpButtonKit)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ToggleSwitchKit)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(StepperKit)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(TooltipWidget)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // Set for the whole application before any widget exists, so QDial and QSlider need no style
    // of their own. The application takes ownership of the style.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The call reports each run to reporter and finalizes it at the end, which prints the
    // comparison table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
