#pragma once
// Counters every audio benchmark reports, and the pieces of the paired (ours beside a peer)
// module benchmarks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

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

namespace kxbench {

/// Seeded white noise in ±0.5: every benchmark asking for n samples gets the same n.
inline std::vector<float> whiteNoise(std::size_t samples) {
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(samples);
    for (float& x : v) x = dist(generator);
    return v;
}

/// The next block of a buffer of whole blocks, round and round.
class BlockCycler {
public:
    BlockCycler(const std::vector<float>& samples, int blockSize)
        : samples_(samples), blockSize_(std::size_t(blockSize)), blocks_(samples.size() / std::size_t(blockSize)) {}
    const float* next() {
        const float* block = samples_.data() + index_ * blockSize_;
        index_ = (index_ + 1) % blocks_;
        return block;
    }

private:
    const std::vector<float>& samples_;
    std::size_t blockSize_;
    std::size_t blocks_;
    std::size_t index_ = 0;
};

struct PairedOptions {
    /// The mean of the differences instead of their median: for modules whose cost comes in
    /// bursts (one block per hop), which a median would leave out.
    bool meanNet = false;
    /// Also report the work's own largest and 99th-percentile iteration ("worst_block_us",
    /// "p99_block_us", gross of the baseline; preemptions included).
    bool blockTimes = false;
};

/// Runs `work` and `baseline` alternately (each first in turn), so that the load of a shared
/// machine falls on both alike, and reports "net_ns_per_sample": the median (or mean) of their
/// difference over the iterations, per sample. Returns that net time per iteration in
/// nanoseconds (0 without iterations).
template <class Work, class Baseline>
double runPaired(benchmark::State& state, double samplesPerIteration, Work&& work, Baseline&& baseline,
                 PairedOptions options = {}) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> nets;
    std::vector<double> works;
    nets.reserve(1 << 20);
    if (options.blockTimes) works.reserve(1 << 20);
    bool workFirst = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (workFirst) work();
        else baseline();
        const auto t1 = Clock::now();
        if (workFirst) baseline();
        else work();
        const auto t2 = Clock::now();
        const double first = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double second = std::chrono::duration<double, std::nano>(t2 - t1).count();
        if (nets.size() < nets.capacity()) {
            nets.push_back(workFirst ? first - second : second - first);
            if (options.blockTimes) works.push_back(workFirst ? first : second);
        }
        workFirst = !workFirst;
    }
    if (nets.empty()) return 0;
    double net = 0;
    if (options.meanNet) {
        for (const double d : nets) net += d;
        net /= double(nets.size());
    } else {
        std::nth_element(nets.begin(), nets.begin() + std::ptrdiff_t(nets.size() / 2), nets.end());
        net = nets[nets.size() / 2];
    }
    state.counters["net_ns_per_sample"] = net / samplesPerIteration;
    if (options.blockTimes) {
        std::sort(works.begin(), works.end());
        state.counters["worst_block_us"] = works.back() / 1000.0;
        state.counters["p99_block_us"] = works[std::size_t(double(works.size() - 1) * 0.99)] / 1000.0;
    }
    return net;
}

} // namespace kxbench

namespace kxbench {

/// Frames of the stereo benchmarks' noise: about a second, whole 64- and 512-frame cycles.
constexpr std::size_t kStereoNoiseFrames = 44032;

/// Stereo noise in ±0.5: the right channel is the left one half a second on.
struct StereoNoise {
    std::vector<float> left = whiteNoise(kStereoNoiseFrames);
    std::vector<float> right;
    StereoNoise() {
        right = left;
        std::rotate(right.begin(), right.begin() + kStereoNoiseFrames / 2, right.end());
    }
};

inline const StereoNoise& stereoNoise() {
    static const StereoNoise samples;
    return samples;
}

/// "realtime_factor" (seconds of audio per second of the net time) and "frames" for a net time
/// per cycle of `block` frames, in nanoseconds.
inline void reportCycle(benchmark::State& state, int block, double sampleRate, double netPerCycle) {
    state.counters["realtime_factor"] =
        netPerCycle > 0 ? (double(block) / sampleRate) / (netPerCycle * 1e-9) : 0.0;
    reportFrames(state, double(block));
}

} // namespace kxbench
