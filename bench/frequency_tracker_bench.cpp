// The frequency tracker's kernel (stereo, one tracker fed the mean of each frame) at hops 512 and
// 4096, beside Csound's ptrack (the same published algorithm) on the same mean, at 44100 Hz in
// 256-frame blocks.
//
// Both sides read the same precomputed stereo noise a block at a time (ours through the
// kernel's input list, Csound through `ins`, its host-filled interleaved input). Every iteration
// also runs the same side without the tracker (ours: both channels copied to the output, the
// kernel's pass-through; Csound: an instance whose instrument is `outs` of its input), timed
// alternately; "net_ns_per_sample" is the mean difference per frame (the analysis comes in bursts,
// one per hop). "worst_block_us" and "p99_block_us": the costliest and the 99th-percentile block
// of the tracker's side, gross of the baseline, preemptions included.

#include <cstdint>
#include <string>

#include "StereoTrackerBench.hpp"
#include "Tonewright/Native/Kernels/TWFrequencyTrackerDSPKernel.hpp"

namespace {

using namespace kxbench::stereo_tracker;

constexpr int kPeaks = 20;

void trackerOurs(benchmark::State& state, std::uint32_t hop) {
    TWFrequencyTrackerDSPKernel kernel;
    kernel.setHopSize(hop);
    kernel.setPeakCount(kPeaks);
    kernel.init(2, kRate);
    if (!kernel.hasTracker()) {
        state.SkipWithError("tracker refused the hop");
        return;
    }
    runOurs(state, kernel, [&] { return kernel.frequency(); });
    state.counters["hz"] = kernel.frequency();
}

void trackerCsound(benchmark::State& state, int hop) {
    runCsound(state, "a1, a2 ins\nkc, ka ptrack (a1 + a2) * 0.5, " + std::to_string(hop) + ", " +
                         std::to_string(kPeaks) + "\nouts a1, a2");
}

void registerCases() {
    for (const int hop : {512, 4096}) {
        const std::string tag = "frequency_tracker_hop" + std::to_string(hop);
        benchmark::RegisterBenchmark((tag + "/ours").c_str(), [=](benchmark::State& s) { trackerOurs(s, std::uint32_t(hop)); });
        benchmark::RegisterBenchmark((tag + "/csound").c_str(), [=](benchmark::State& s) { trackerCsound(s, hop); });
    }
}

const int registered = (registerCases(), 0);

} // namespace
