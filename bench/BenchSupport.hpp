#pragma once
// Counters every audio benchmark reports.

#include <benchmark/benchmark.h>

namespace kxbench {

/// Seconds of audio rendered per CPU second, for a loop rendering `framesPerIteration` frames
/// at `sampleRate` per iteration.
inline void reportRealtimeFactor(benchmark::State& state, double framesPerIteration, double sampleRate) {
    state.counters["realtime_factor"] =
        benchmark::Counter(framesPerIteration / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace kxbench

namespace kxbench {

/// Records the frames one iteration renders, so that the peer-ratio report (PeerRatio.cpp) can
/// give nanoseconds per sample. Call with reportRealtimeFactor in every paired benchmark.
inline void reportFrames(benchmark::State& state, double framesPerIteration) {
    state.counters["frames"] = benchmark::Counter(framesPerIteration);
}

} // namespace kxbench
