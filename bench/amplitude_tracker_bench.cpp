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

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWAmplitudeTrackerDSPKernel.hpp"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kBlocks = kRate / kBlock; // 172 blocks, about a second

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

void trackerOurs(benchmark::State& state) {
    TWAmplitudeTrackerDSPKernel kernel;
    kernel.setHalfPowerPoint(10);
    kernel.setMode(0);
    kernel.setThresholdCallback([](bool above) { benchmark::DoNotOptimize(above); });
    kernel.init(2, kRate);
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
            benchmark::DoNotOptimize(kernel.leftAmplitude());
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
    state.counters["left_level"] = kernel.leftAmplitude();
}

void render(kxbench::CsoundPeer& peer, const StereoBlocks& blocks) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < kBlock; ++i) {
        spin[2 * i] = MYFLT(blocks.left[i]);
        spin[2 * i + 1] = MYFLT(blocks.right[i]);
    }
    peer.renderBlock();
}

void trackerCsound(benchmark::State& state) {
    kxbench::CsoundPeer peer("a1, a2 ins\nkleft rms a1, 10\nkright rms a2, 10\nouts a1, a2", kRate, kBlock, 2);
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

const int registered = (benchmark::RegisterBenchmark("amplitude_tracker_stereo/ours", trackerOurs),
                        benchmark::RegisterBenchmark("amplitude_tracker_stereo/csound", trackerCsound), 0);

} // namespace
