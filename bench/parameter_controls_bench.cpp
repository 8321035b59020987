// Milliseconds per paint at device pixel ratios 1 and 2 of the parameter controls rendered as
// widgets into an offscreen image, each beside a Qt control of the same size rendered the same
// way (QDial for knobs, QLabel for labels, QSlider for the slider, QPushButton for the rest); the
// image knob's case swaps its frame on every paint. Then 60 image knobs of 101 frames: the time to
// make them (the strips' first drawing included, and again with the pictures cached) and the
// resident memory they add.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDial>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"

namespace {

using Make = std::function<std::unique_ptr<QWidget>()>;

// One row of the comparison table. The control and its Qt peer both get `size`, and `name` becomes
// the benchmark name and later the key that RatioReporter pairs them by, so it must be unique and
// contain no '/'.
struct Case {
    std::string name;
    QSize size;
    Make ours;
    std::string peerKind; // "dial", "label", "slider" or "button"
    // May stay empty: renderLoop tests it before calling.
    std::function<void(QWidget&, int)> step = {}; // per paint (the knob's frame swap)
};

// Any kind other than the three named ones, a misspelt one included, falls through to the push
// button.
std::unique_ptr<QWidget> peer(const std::string& kind) {
    if (kind == "dial") {
        auto dial = std::make_unique<QDial>();
        dial->setValue(30);
        return dial;
    }
    if (kind == "label") return std::make_unique<QLabel>("UP/DN 2");
    if (kind == "slider") return std::make_unique<QSlider>(Qt::Vertical);
    return std::make_unique<QPushButton>("HOLD");
}

template <class T>
Make make(std::function<void(T&)> setUp = {}) {
    // `setUp` is captured by value because the maker runs inside a benchmark, after the table that
    // held it has been destroyed.
    return [setUp] {
        auto control = std::make_unique<T>();
        if (setUp) setUp(*control);
        return std::unique_ptr<QWidget>(std::move(control));
    };
}

std::vector<Case> cases() {
    // The knob's step maps the paint counter onto 101 values: i = 1 gives 0.01, i = 100 gives 1.0
    // and i = 101 wraps to 0. Two paints in a row therefore never ask for the same value.
    return {
        {"ImageKnob", {60, 60}, make<ImageKnob>([](ImageKnob& k) { k.setTotalFrames(101); }), "dial",
         [](QWidget& w, int i) { static_cast<ImageKnob&>(w).assignKnobValue((i % 101) / 100.0); }},
        {"StepParamLabelLFO", {80, 40}, make<StepParamLabel>([](StepParamLabel& l) {
             l.isArpTypeLabel = true;
             l.stepRange = {0, 4};
             l.setValue(0.75);
             l.isLFO = true;
             l.lfoValue = 0.3;
             l.lfoLabel->show();
             l.lfoIndicatorLabel->show();
             l.updateLFOLabel();
         }), "label"},
        {"ToggleSwitchPirrow", {60, 28}, make<ToggleSwitchPirrow>([](ToggleSwitchPirrow& t) {
             t.setText("SYNC");
             t.setIsOn(true);
         }), "button"},
        {"SeqToggleSwitch", {30, 30}, make<SeqToggleSwitch>(), "button"},
        {"ToggleSwitch", {60, 31}, make<ToggleSwitch>([](ToggleSwitch& t) { t.isOn = true; }), "button"},
        {"FilterToggleButton", {140, 30}, make<FilterToggleButton>([](FilterToggleButton& b) { b.setText("Filter: Layer 1"); }), "button"},
        {"ToggleButton", {35, 35}, make<ToggleButton>([](ToggleButton& b) { b.setValue(1); }), "button"},
        {"LedButton", {33, 24}, make<LedButton>([](LedButton& b) { b.setValue(1); }), "button"},
        {"TopUIButton", {70, 34}, make<TopUIButton>([](TopUIButton& b) { b.setValue(1); }), "button"},
        {"ArpButton", {35, 25}, make<ArpButton>([](ArpButton& b) { b.setValue(1); }), "button"},
        {"ArpDirectionButton", {109, 37}, make<ArpDirectionButton>([](ArpDirectionButton& b) { b.setValue(1); }), "button"},
        {"SequencerNoteButton", {30, 30}, make<SequencerNoteButton>([](SequencerNoteButton& b) { b.setText("C3"); }), "button"},
        {"SynthUIButton", {80, 30}, make<SynthUIButton>([](SynthUIButton& b) {
             b.setText("HOLD");
             b.setValue(1);
             b.setSelected(true);
         }), "button"},
        {"RecordButton", {40, 30}, make<RecordButton>([](RecordButton& b) {
             b.setValue(1);
             b.setSelected(true);
         }), "button"},
        {"TopNavButton", {80, 30}, make<TopNavButton>([](TopNavButton& b) { b.setText("MAIN"); }), "button"},
        {"RadioButton", {90, 30}, make<RadioButton>([](RadioButton& b) {
             b.setText("Channel");
             b.setSelected(true);
         }), "button"},
        {"Stepper", {109, 37}, make<ChannelStepper>([](ChannelStepper& s) { s.setValue(10); }), "button"},
        {"TempoStepper", {82, 77}, make<TempoStepper>(), "button"},
        {"LFOWavePicker", {200, 40}, make<LFOWavePicker>([](LFOWavePicker& p) { p.setValue(0.5); }), "button"},
        {"OscWavePicker", {200, 40}, make<OscWavePicker>([](OscWavePicker& p) { p.setValue(0.5); }), "button"},
        {"FilterWavePicker", {120, 40}, make<FilterWavePicker>([](FilterWavePicker& p) { p.setValue(0.5); }), "button"},
        {"VerticalSlider", {42, 160}, make<VerticalSlider>([](VerticalSlider& s) {
             // The maker runs before the benchmark applies the case's size, so the slider is given
             // its size here to have it already during awakeFromNib. Keep it equal to the size in
             // this row.
             s.resize(42, 160);
             s.awakeFromNib();
             s.setCurrentValue(0.5);
         }), "slider"},
    };
}

// Paints the widget once per iteration at the pixel ratio passed as the benchmark's argument. The
// step and the clearing of the image are inside the timed loop, so they count towards the figure.
void renderLoop(benchmark::State& state, QWidget& widget, const std::function<void(QWidget&, int)>& step) {
    const double ratio = static_cast<double>(state.range(0));
    // The image is allocated in device pixels while the painter keeps working in logical ones: a
    // 60 x 60 widget at ratio 2 gets a 120 x 120 image and still fills it exactly.
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    int i = 0;
    for (auto _ : state) {
        // The counter is raised first, so the first paint gets step 1 rather than 0.
        if (step) step(widget, ++i);
        // Without clearing, translucent pixels would pile up over the previous paint, because the
        // render below does not draw the window background.
        image.fill(Qt::transparent);
        // Passing DrawChildren alone drops the default DrawWindowBackground flag, so the window
        // background is not part of the timing.
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Reads the second field of statm, the resident size in pages, and scales it: 25600 pages of 4096
// bytes give 100 MB. If the file can't be read, both counts stay 0 and so does the result.
double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 60 knobs of 101 frames; in a run of this case alone the first repetition also draws the strips.
void SixtyImageKnobs(benchmark::State& state) {
    for (auto _ : state) {
        // Taken before the vector exists, and compared again while all 60 knobs are alive. Pages
        // the process already holds and reuses don't show up in the difference. The knobs are
        // destroyed at the end of the loop body, so their destruction is timed too.
        const double before = residentMB();
        std::vector<std::unique_ptr<ImageKnob>> knobs;
        for (int i = 0; i < 60; ++i) {
            auto knob = std::make_unique<ImageKnob>();
            knob->resize(60, 60);
            knob->setTotalFrames(101);
            knobs.push_back(std::move(knob));
        }
        state.counters["rss_added_MB"] = residentMB() - before;
        benchmark::DoNotOptimize(knobs.data());
    }
}

// Prints the usual console output and also collects one time per benchmark and ratio in
// ReportRuns. Finalize, called after the last run, turns these into one table per ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // With repetitions only the median aggregate is kept; without them the single plain
            // run is. Means, deviations and individual repetitions are dropped, so nothing
            // overwrites the chosen figure.
            if (!median && !(run.run_type == Run::RT_Iteration && run.repetitions <= 1)) continue;
            const std::string name = run.run_name.str();
            const auto slash = name.find('/');
            // Drops the knob creation case, whose fixed iteration count puts "iterations:1" after
            // the slash where a ratio is expected.
            if (slash == std::string::npos || name.find("iterations") != std::string::npos) continue;
            // The multiplier is units per second, so 250 microseconds become 250 / 1e6 * 1e3 =
            // 0.25 ms.
            const double ms = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
            // "ImageKnob_qt/2" is stored under ratio "2" and name "ImageKnob_qt".
            results_[name.substr(slash + 1)][name.substr(0, slash)] = ms;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [ratio, cases] : results_) {
            std::printf("\nDPR %s                  ms/paint   Qt peer ms/paint   ours/peer\n", ratio.c_str());
            for (const auto& [name, ms] : cases) {
                if (name.ends_with("_qt")) continue;
                const auto peer = cases.find(name + "_qt");
                // When a filter left the peer out, its time and the ratio are printed as 0 instead
                // of dividing by zero. A peer that ran without its control gets no row.
                const double peerMs = peer != cases.end() ? peer->second : 0;
                std::printf("%-22s %10.4f   %14.4f   %8.2f\n", name.c_str(), ms, peerMs, peerMs > 0 ? ms / peerMs : 0.0);
            }
        }
    }

private:
    // Ratio text, then benchmark name, to milliseconds per paint. The map sorts the names, so rows
    // don't follow the order of the case table.
    std::map<std::string, std::map<std::string, double>> results_;
};

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin while this is constructed, so the environment variable has to
    // be set before it. Its 0 argument keeps a value the user has already set. Widgets can be made
    // only once this object exists.
    QApplication application(argc, argv);
    // A fixed style keeps the Qt peers' cost independent of the desktop's settings.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    benchmark::Initialize(&argc, argv);
    // Each case makes its widget when it first runs (so a filtered run makes none of the others)
    // and keeps it for the run.
    static std::vector<std::unique_ptr<QWidget>> widgets;
    for (const Case& c : cases()) {
        for (const bool qt : {false, true}) {
            const Make makeWidget = qt ? Make([kind = c.peerKind] { return peer(kind); }) : c.ours;
            // The peer must not get the step, which casts the widget to ImageKnob.
            const auto step = qt ? std::function<void(QWidget&, int)>{} : c.step;
            // A shared cell, because the library calls the lambda several times, for both ratios
            // and while it settles the iteration count. Each call has to find the widget the first
            // one made.
            auto made = std::make_shared<QWidget*>(nullptr);
            benchmark::RegisterBenchmark((c.name + (qt ? "_qt" : "")).c_str(),
                                         [made, makeWidget, step, size = c.size](benchmark::State& state) {
                                             // Creation and resizing happen before renderLoop
                                             // starts timing, so they are not in the figure.
                                             if (*made == nullptr) {
                                                 widgets.push_back(makeWidget());
                                                 *made = widgets.back().get();
                                                 (*made)->resize(size);
                                             }
                                             renderLoop(state, **made, step);
                                         })
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    // One iteration per repetition, since a second would find the pictures cached and blur the
    // cost of the first.
    benchmark::RegisterBenchmark("SixtyImageKnobs", SixtyImageKnobs)->Unit(benchmark::kMillisecond)->Iterations(1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The vector is static and would otherwise outlive `application`; widgets have to be destroyed
    // while the QApplication still exists. The registered lambdas' pointers dangle from here on,
    // so no benchmark may run after this.
    widgets.clear();
    return 0;
}
