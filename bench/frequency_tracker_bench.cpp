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

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWFrequencyTrackerDSPKernel.hpp"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kBlocks = kRate / kBlock; // 172 blocks, about a second
constexpr int kPeaks = 20;

const std::vector<float>& noise(int channel) {
    static const std::vector<float> samples = kxbench::whiteNoise(std::size_t(2) * kBlocks * kBlock);
    static const std::vector<float> left(samples.begin(), samples.begin() + kBlocks * kBlock);
    static const std::vector<float> right(samples.begin() + kBlocks * kBlock, samples.end());
    return channel == 0 ? left : right;
}

/// The next stereo block, round and round.
class StereoBlocks {
public:
    void next() {
        left = left_.next();
        right = right_.next();
    }
    const float* left = nullptr;
    const float* right = nullptr;

private:
    kxbench::BlockCycler left_{noise(0), kBlock};
    kxbench::BlockCycler right_{noise(1), kBlock};
};

void run(benchmark::State& state, const std::function<void()>& work, const std::function<void()>& baseline) {
    kxbench::runPaired(state, kBlock, work, baseline, {true, true});
    kxbench::reportFrames(state, kBlock);
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
}

platform::AudioBufferList stereoList(float* left, float* right) {
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, kBlock * 4, left};
    list.buffers[1] = {1, kBlock * 4, right};
    return list;
}

void trackerOurs(benchmark::State& state, std::uint32_t hop) {
    TWFrequencyTrackerDSPKernel kernel;
    kernel.setHopSize(hop);
    kernel.setPeakCount(kPeaks);
    kernel.init(2, kRate);
    if (!kernel.hasTracker()) {
        state.SkipWithError("tracker refused the hop");
        return;
    }
    StereoBlocks blocks;
    std::vector<float> inLeft(kBlock), inRight(kBlock), outLeft(kBlock), outRight(kBlock);
    platform::AudioBufferList in = stereoList(inLeft.data(), inRight.data());
    platform::AudioBufferList out = stereoList(outLeft.data(), outRight.data());
    kernel.setBuffers(&in, &out);
    platform::AudioTimeStamp stamp;
    stamp.sampleTime = 0;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    // The input block is pointed at, not copied: both sides read it in place.
    auto point = [&] {
        blocks.next();
        in.buffers[0].data = const_cast<float*>(blocks.left);
        in.buffers[1].data = const_cast<float*>(blocks.right);
    };
    run(
        state,
        [&] {
            point();
            kernel.processWithEvents(&stamp, kBlock, nullptr);
            benchmark::DoNotOptimize(kernel.frequency());
            benchmark::ClobberMemory();
        },
        [&] {
            point();
            std::memcpy(outLeft.data(), in.buffers[0].data, kBlock * sizeof(float));
            std::memcpy(outRight.data(), in.buffers[1].data, kBlock * sizeof(float));
            benchmark::DoNotOptimize(outLeft.data());
            benchmark::DoNotOptimize(outRight.data());
            benchmark::ClobberMemory();
        });
    state.counters["hz"] = kernel.frequency();
}

void render(kxbench::CsoundPeer& peer, const StereoBlocks& blocks) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < kBlock; ++i) {
        spin[2 * i] = MYFLT(blocks.left[i]);
        spin[2 * i + 1] = MYFLT(blocks.right[i]);
    }
    peer.renderBlock();
}

void trackerCsound(benchmark::State& state, int hop) {
    kxbench::CsoundPeer peer("a1, a2 ins\nkc, ka ptrack (a1 + a2) * 0.5, " + std::to_string(hop) + ", " +
                                 std::to_string(kPeaks) + "\nouts a1, a2",
                             kRate, kBlock, 2);
    kxbench::CsoundPeer inputOnly("a1, a2 ins\nouts a1, a2", kRate, kBlock, 2);
    StereoBlocks blocks;
    run(
        state,
        [&] {
            blocks.next();
            render(peer, blocks);
            benchmark::DoNotOptimize(peer.output());
        },
        [&] {
            blocks.next();
            render(inputOnly, blocks);
            benchmark::DoNotOptimize(inputOnly.output());
        });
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
