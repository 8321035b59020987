// The sequencer panel's step highlight, shown offscreen with a real conductor.
//
// beat_to_repaint: one "SequencerBeatOn" posted on a render thread (the real-time path), delivered
// as the main queue's delivery timer does, the panel's main-queue task run and the window's
// repaint flushed; the time from the post to the repainted window. In the app the delivery timer
// (every 0.01 s) adds its wait on top: half its interval on average.
//
// pattern_240bpm_1_64: one second of the clock's render block at 240 BPM in 1/64 steps (64 beats a
// second) with a key held, the real-time posts delivered every 0.01 s as in the app, the panel's
// tasks run and the window repainted after each delivery. "main_us_per_beat" is the main thread's
// time (delivery, tasks, repaint) per beat; "main_share" is that time over the second of audio.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "ConductorBenchRig.hpp"

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct PanelRig : kxbench::ConductorRig {
    PanelRig() : ConductorRig("kx-seq-panel-bench") {
        LocalNotificationCenter::shared();
        Conductor& c = *conductor;
        c.control(BaseParameter::seqEnable)->param()->setValue(1);
        c.control(BaseParameter::seqTotalSteps)->param()->setValue(1);
        c.control(BaseParameter::seqGate)->param()->setValue(0.5f);
        c.control(BaseParameter::seqDivision)->param()->setValue(1.0f); // 1/64
        c.instrument->seq->setSampleRate(kxbench::kRigSampleRate);
        c.instrument->seq->setTempo(240);
        panel = std::make_unique<SeqController>();
        panel->setConductor(conductor);
        panel->didShowTips = true;
        panel->loadViewIfNeeded();
        panel->show();
        panel->beginAppearance();
        panel->endAppearance();
        settle();
    }
    ~PanelRig() {
        panel.reset();
        settle();
    }
    /// Delivery, the main queue and the window's repaint, as one turn of the app's main loop.
    static void settle() {
        LocalNotificationCenter::shared().deliverRealtimePosts();
        platform::MainQueue::runPending();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<SeqController> panel;
};

PanelRig& rig() {
    static PanelRig* const instance = new PanelRig();
    return *instance;
}

void BM_BeatToRepaint(benchmark::State& state) {
    PanelRig& r = rig();
    const std::string& uid = r.conductor->instrument->uid;
    int position = 1;
    for (auto _ : state) {
        {
            const platform::RenderThreadScope rendering;
            LocalNotificationCenter::shared().postRealtime(
                {.name = AppNotification::sequencerBeatOn, .object = &uid, .beatPosition = position});
        }
        PanelRig::settle();
        position = position % 16 + 1;
    }
}
BENCHMARK(BM_BeatToRepaint)->Name("beat_to_repaint")->Unit(benchmark::kMicrosecond);

void BM_PatternAt240Bpm(benchmark::State& state) {
    PanelRig& r = rig();
    Conductor& c = *r.conductor;
    c.instrument->seq->addHeldNote(60);
    constexpr int buffers = static_cast<int>(kxbench::kRigSampleRate / kxbench::kRigFrames); // 1 s
    constexpr double beatsPerBuffer = kxbench::kRigFrames / kxbench::kRigSampleRate * 240 / 60;
    constexpr int deliverEvery = 2; // 0.0107 s: the delivery timer's 0.01 s
    double beat = 0;
    double mainSeconds = 0;
    double beats = 0;
    for (auto _ : state) {
        for (int b = 0; b < buffers; ++b) {
            {
                const platform::RenderThreadScope rendering;
                c.renderSequencer(kxbench::kRigFrames, beat);
            }
            beat += beatsPerBuffer;
            if ((b + 1) % deliverEvery == 0) {
                const auto start = Clock::now();
                PanelRig::settle();
                mainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        beats += buffers * beatsPerBuffer / c.instrument->seq->stepLength();
    }
    c.instrument->seq->removeHeldNote(60);
    state.counters["main_us_per_beat"] = mainSeconds / beats * 1e6;
    state.counters["main_share"] = mainSeconds / static_cast<double>(state.iterations());
    state.counters["beats_per_s"] = beats / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PatternAt240Bpm)->Name("pattern_240bpm_1_64")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("KX_LOG_STDERR", "0", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
