// The transport clock's render block as the clock calls it: 256-frame buffers at 48 kHz and
// 120 BPM with an arpeggio (three held keys, three octaves, up/down, a 1/64 step) and three LFOs
// on six destinations (the apply steps and their real-time posts run).
//
// render_block: one renderSequencer call per iteration. "us_per_buffer" is the mean, "worst_us"
//   the slowest single call (on a loaded machine mostly a preemption), "p99_us" / "p999_us" the
//   99th and 99.9th percentiles; "period_us" is the buffer's period
//   (5333 µs) and "share_pct" / "worst_share_pct" the mean and the worst call as a share of it.
//   "allocs_per_buffer" counts operator new calls on any thread in the timed part.
// evaluate_lfos: evaluateLFOs with the step of one LFO update (half of 0.02 beat): ns per call.
//
// Every 64 buffers, untimed, the real-time posts are delivered on this thread.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <stdlib.h>

#include "ConductorBenchRig.hpp"
#include "CountingAllocator.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

using kxbench::kRigBeatsPerBuffer;
using kxbench::kRigDeliverEvery;
using kxbench::kRigFrames;
using kxbench::kRigPeriodMicroseconds;
using kxbench::kRigSampleRate;

/// Folders of its own for every Paths override, and a conductor on an offline engine, set up to
/// play an arpeggio with three LFOs on six destinations.
struct RenderRig : kxbench::ConductorRig {
    RenderRig() : ConductorRig("kx-render-block-bench") {
        LocalNotificationCenter::shared();
        playThreeLFOs(LFOMode::Loop);

        Conductor& c = *conductor;
        HalvorInstrument& in = *c.instrument;
        for (auto* flag : {&c.lfo1Retrigger, &c.lfo2Retrigger, &c.lfo3Retrigger}) flag->store(false);

        PirrowSequencer& seq = *in.seq;
        seq.setSampleRate(kRigSampleRate);
        seq.setTempo(120);
        seq.setIsArpModeOn(true);
        seq.setArpOctave(2);
        seq.setArpType(2);
        seq.setDivision(1.0);
        seq.addHeldNote(48);
        seq.addHeldNote(55);
        seq.addHeldNote(60);
        seq.setIsRunning(1);
    }
    ~RenderRig() {
        conductor.reset();
        LocalNotificationCenter::shared().deliverRealtimePosts();
    }
};

RenderRig& rig() {
    static RenderRig* const instance = new RenderRig();
    return *instance;
}

void BM_RenderBlock(benchmark::State& state) {
    Conductor& c = *rig().conductor;
    kxbench::timePerBuffer(
        state, kRigPeriodMicroseconds, kRigBeatsPerBuffer, kRigDeliverEvery, [&c](double beat) { c.renderSequencer(kRigFrames, beat); },
        [] { LocalNotificationCenter::shared().deliverRealtimePosts(); });
}
BENCHMARK(BM_RenderBlock)->Name("render_block");

void BM_EvaluateLFOs(benchmark::State& state) {
    Conductor& c = *rig().conductor;
    const double step = 0.02 * 0.5;
    std::uint64_t allocations = 0;
    double nanoseconds = 0;
    int sinceDelivery = 0;
    for (auto _ : state) {
        const std::uint64_t before = kxbench::allocationCount();
        const auto start = std::chrono::steady_clock::now();
        c.evaluateLFOs(step);
        const auto end = std::chrono::steady_clock::now();
        nanoseconds += std::chrono::duration<double, std::nano>(end - start).count();
        allocations += kxbench::allocationCount() - before;
        if (++sinceDelivery == kRigDeliverEvery) {
            state.PauseTiming();
            LocalNotificationCenter::shared().deliverRealtimePosts();
            sinceDelivery = 0;
            state.ResumeTiming();
        }
    }
    state.counters["ns_per_call"] = nanoseconds / static_cast<double>(state.iterations());
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EvaluateLFOs)->Name("evaluate_lfos");

} // namespace
