#pragma once
// The rig of the stereo analysis-kernel benchmarks (amplitude and frequency trackers) beside a
// Csound instrument: the same precomputed stereo noise a block at a time on both sides, each side
// timed alternately with its own pass-through (ours: the input copied to the output; Csound: an
// instrument that is `outs` of its input), at 44100 Hz in 256-frame blocks.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Platform/Audio/AudioBuffer.hpp"

namespace kxbench::stereo_tracker {

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kBlocks = kRate / kBlock; // 172 blocks, about a second

inline const std::vector<float>& noise(int channel) {
    static const std::vector<float> samples = whiteNoise(std::size_t(2) * kBlocks * kBlock);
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
    BlockCycler left_{noise(0), kBlock};
    BlockCycler right_{noise(1), kBlock};
};

inline void run(benchmark::State& state, const std::function<void()>& work, const std::function<void()>& baseline) {
    runPaired(state, kBlock, work, baseline, {true, true});
    reportFrames(state, kBlock);
    reportRealtimeFactor(state, kBlock, kRate);
}

inline platform::AudioBufferList stereoList(float* left, float* right) {
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, kBlock * 4, left};
    list.buffers[1] = {1, kBlock * 4, right};
    return list;
}

/// Our kernel (already initialised) over the blocks, read back by `readBack` after each block.
template <typename Kernel, typename ReadBack>
void runOurs(benchmark::State& state, Kernel& kernel, ReadBack&& readBack) {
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
            benchmark::DoNotOptimize(readBack());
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
}

inline void render(CsoundPeer& peer, const StereoBlocks& blocks) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < kBlock; ++i) {
        spin[2 * i] = MYFLT(blocks.left[i]);
        spin[2 * i + 1] = MYFLT(blocks.right[i]);
    }
    peer.renderBlock();
}

/// A Csound instrument of `body` over the blocks, beside the pass-through instrument.
inline void runCsound(benchmark::State& state, const std::string& body) {
    CsoundPeer peer(body, kRate, kBlock, 2);
    CsoundPeer inputOnly("a1, a2 ins\nouts a1, a2", kRate, kBlock, 2);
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

} // namespace kxbench::stereo_tracker
