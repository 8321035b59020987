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
