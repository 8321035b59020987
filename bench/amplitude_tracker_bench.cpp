// The amplitude tracker's kernel (stereo, RMS mode: two 10 Hz followers and the threshold test
// per block) beside Csound's rms (half-power point 10 Hz, one per channel), at 44100 Hz in
// 256-frame blocks.
//
// Both sides read the same precomputed stereo noise a block at a time (ours through the kernel's
// input list, Csound through `ins`, its host-filled interleaved input). Every iteration also runs
// the same side without the followers (ours: both channels copied to the output, the kernel's
// pass-through; Csound: an instance whose instrument is `outs` of its input), timed alternately;
// "net_ns_per_sample" is the mean difference per frame. "worst_block_us" and "p99_block_us": the
// costliest and the 99th-percentile block of the tracker's side, gross of the baseline,
// preemptions included.

#include "StereoTrackerBench.hpp"
#include "Tonewright/Native/Kernels/TWAmplitudeTrackerDSPKernel.hpp"

namespace {

using namespace kxbench::stereo_tracker;

void trackerOurs(benchmark::State& state) {
    TWAmplitudeTrackerDSPKernel kernel;
    kernel.setHalfPowerPoint(10);
    kernel.setMode(0);
    kernel.setThresholdCallback([](bool above) { benchmark::DoNotOptimize(above); });
    kernel.init(2, kRate);
    runOurs(state, kernel, [&] { return kernel.leftAmplitude(); });
    state.counters["left_level"] = kernel.leftAmplitude();
}

void trackerCsound(benchmark::State& state) {
    runCsound(state, "a1, a2 ins\nkleft rms a1, 10\nkright rms a2, 10\nouts a1, a2");
}

const int registered = (benchmark::RegisterBenchmark("amplitude_tracker_stereo/ours", trackerOurs),
                        benchmark::RegisterBenchmark("amplitude_tracker_stereo/csound", trackerCsound), 0);

} // namespace
