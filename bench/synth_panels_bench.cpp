// The main and effects panels over a conductor rendering offline: milliseconds per paint of each
// whole panel into an offscreen image at device pixel ratios 1 and 2; the time from a preset's
// apply to the last bound control of both shown panels updated (apply, "PresetLoaded", the main
// queue run until idle); and, with three LFOs on two destinations each (all bound to knobs of the
// two panels), the main-queue tasks per second and milliseconds per event-loop turn at 60 turns
// a second (three 256-frame LFO evaluations, the real-time posts delivered, the main queue run,
// the panels repainted).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDial>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "ConductorBenchRig.hpp"

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/ViewControllers/FXController.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"

namespace {

using P = BaseParameter;

struct PanelsRig {
    PanelsRig() : rig("kx-synth-panels-bench") {
        for (ControlPanel* panel : {static_cast<ControlPanel*>(&main), static_cast<ControlPanel*>(&fx)}) {
            panel->setConductor(rig.conductor);
            panel->loadViewIfNeeded();
            panel->show();
            panel->beginAppearance();
            panel->endAppearance();
        }
        drain();
    }
    static std::size_t drain() {
        std::size_t ran = 0;
        do {
            LocalNotificationCenter::shared().deliverRealtimePosts();
            ran += platform::MainQueue::runPending();
        } while (platform::MainQueue::runPending() > 0);
        return ran;
    }

    kxbench::ConductorRig rig;
    MainController main;
    FXController fx;
};

PanelsRig& panels() {
    static PanelsRig* rig = new PanelsRig(); // lives for the process: the conductor's tasks hold it weakly
    return *rig;
}

/// The peer: the same panel made of Qt's own widgets (Fusion) at the same places: a QDial per
/// knob, a QPushButton per switch, picker and step button, a QLabel per label and step label.
std::unique_ptr<QWidget> qtPeer(QWidget& panel) {
    auto peer = std::make_unique<QWidget>();
    peer->resize(panel.size());
    peer->setAutoFillBackground(true);
    const auto place = [&](QWidget* ours, QWidget* theirs) {
        theirs->setParent(peer.get());
        theirs->setGeometry(QRect(ours->mapTo(&panel, QPoint(0, 0)), ours->size()));
    };
    std::vector<QWidget*> all;
    collectSubviews(&panel, all);
    for (QWidget* view : all) {
        if (view == &panel || view->isHidden()) continue;
        if (auto* knob = dynamic_cast<ImageKnob*>(view)) {
            auto* dial = new QDial;
            dial->setValue(static_cast<int>(knob->knobValue() * 99));
            place(view, dial);
        } else if (dynamic_cast<ControlButton*>(view) != nullptr || dynamic_cast<WavePicker*>(view) != nullptr) {
            place(view, new QPushButton("ON"));
        } else if (auto* label = dynamic_cast<QLabel*>(view); label != nullptr && label->parentWidget() != nullptr &&
                                                            dynamic_cast<ImageKnob*>(label->parentWidget()) == nullptr) {
            place(view, new QLabel(label->text()));
        }
    }
    return peer;
}

void PanelPaint(benchmark::State& state) {
    PanelsRig& rig = panels();
    QWidget& panel = state.range(0) == 0 ? static_cast<QWidget&>(rig.main) : static_cast<QWidget&>(rig.fx);
    const bool peer = state.range(2) != 0;
    const std::unique_ptr<QWidget> qt = peer ? qtPeer(panel) : nullptr;
    QWidget& painted = peer ? *qt : panel;
    const double ratio = static_cast<double>(state.range(1));
    QImage image(painted.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        painted.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "main" : "effects") + (peer ? " (Qt widgets)" : ""));
}
BENCHMARK(PanelPaint)->ArgsProduct({{0, 1}, {1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

InstrumentPreset presetWith(float shift) {
    InstrumentPreset preset(shift > 0 ? "Bench B" : "Bench A");
    int i = 0;
    for (ControlPanel* panel : {static_cast<ControlPanel*>(&panels().main), static_cast<ControlPanel*>(&panels().fx)}) {
        for (ParameterController* control : panel->controls()) {
            const BaseParameter parameter = control->parameter()->baseParameter();
            preset.parameterValues.push_back({std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()),
                                              0.1f + 0.015f * float(i++) + shift});
        }
    }
    return preset;
}

void PresetApplyToLastControl(benchmark::State& state) {
    PanelsRig& rig = panels();
    const InstrumentPreset a = presetWith(0), b = presetWith(0.05f);
    bool flip = false;
    std::size_t tasks = 0;
    for (auto _ : state) {
        const InstrumentPreset& preset = flip ? b : a;
        flip = !flip;
        rig.rig.conductor->applyPresetParameterValues(preset);
        rig.rig.conductor->adoptRestoredPreset(preset);
        tasks += PanelsRig::drain();
    }
    state.counters["tasks_per_load"] = static_cast<double>(tasks) / static_cast<double>(state.iterations());
}
BENCHMARK(PresetApplyToLastControl)->Unit(benchmark::kMillisecond);

void LFOTurns(benchmark::State& state) {
    PanelsRig& rig = panels();
    Conductor& conductor = *rig.rig.conductor;
    rig.rig.playThreeLFOs(LFOMode::Loop);
    HalvorInstrument& in = *conductor.instrument;
    in.lfo1Dest1Param.store(P::cutoff), in.lfo1Dest2Param.store(P::resonance);
    in.lfo2Dest1Param.store(P::verbMix), in.lfo2Dest2Param.store(P::delayMix);
    in.lfo3Dest1Param.store(P::fmPitch), in.lfo3Dest2Param.store(P::tremoloDepth);
    rig.main.updateLFOIndicators();
    rig.fx.updateLFOIndicators();
    PanelsRig::drain();
    constexpr double kBuffer = 256.0 / 48000.0;
    std::size_t tasks = 0;
    double worst = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) conductor.evaluateLFOs(kBuffer);
        tasks += PanelsRig::drain();
        QApplication::processEvents();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["tasks_per_turn"] = static_cast<double>(tasks) / static_cast<double>(state.iterations());
    state.counters["tasks_per_s"] = static_cast<double>(tasks) / seconds;
    state.counters["worst_ms"] = worst;
    state.counters["budget_ms"] = 1000.0 / 60.0;
}
BENCHMARK(LFOTurns)->Unit(benchmark::kMillisecond);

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
