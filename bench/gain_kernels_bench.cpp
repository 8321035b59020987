// The booster and fader kernels rendering 256-frame stereo buffers at 48 kHz offline through
// processWithEvents: the real-time factor (seconds of audio per CPU second) of each, with the
// gains still and with a ramp always in progress. Both read the same precomputed white noise,
// block after block, and write their own output buffers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BenchSupport.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWBoosterDSP.hpp"
#include "Tonewright/Native/Kernels/TWFaderDSP.hpp"

namespace {

constexpr std::uint32_t kFrames = 256;
constexpr double kSampleRate = 48000;
constexpr std::size_t kBlocks = 64;

enum class Motion {
    Still,   ///< gains set once, no ramp
    Ramping, ///< a new target every buffer, ramping over one buffer
    Mixed    ///< fader only: both channels summed, a ramp always in progress
};

void renderGainKernel(benchmark::State& state, TWDSPBase* (*factory)(int, double), Motion motion) {
    std::unique_ptr<TWDSPBase> kernel(factory(2, kSampleRate));
    const bool fader = factory == &createFaderDSP;
    const std::vector<float> noise = kxbench::whiteNoise(kBlocks * kFrames * 2);
    kxbench::BlockCycler left(noise, int(kFrames));
    kxbench::BlockCycler right(noise, int(kFrames));
    right.next(); // the right side reads the block after the left one
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
    platform::AudioBufferList inList;
    platform::AudioBufferList outList;
    inList.numberBuffers = outList.numberBuffers = 2;
    for (std::uint32_t c = 0; c < 2; ++c) {
        inList.buffers[c] = {1, kFrames * 4, nullptr};
        outList.buffers[c] = {1, kFrames * 4, out[c].data()};
    }
    kernel->setBuffers(&inList, &outList);
    if (fader) {
        kernel->setParameter(TWFaderParameterTaper, 2, false);
        kernel->setParameter(TWFaderParameterSkew, 0.3f, false);
        kernel->setParameter(TWFaderParameterMixToMono, motion == Motion::Mixed ? 1 : 0, false);
        kernel->startRamp(TWFaderParameterLeftGain, 0.8f, 0);
        kernel->startRamp(TWFaderParameterRightGain, 1.2f, 0);
    } else {
        kernel->setParameter(TWBoosterParameterRampDuration, float(kFrames / kSampleRate), false);
        kernel->setParameter(TWBoosterParameterRampType, 1, false);
        kernel->setParameter(TWBoosterParameterLeftGain, 0.8f, true);
        kernel->setParameter(TWBoosterParameterRightGain, 1.2f, true);
    }
    platform::AudioTimeStamp stamp;
    std::uint64_t buffer = 0;
    for (auto _ : state) {
        if (motion != Motion::Still) {
            const float high = buffer % 2 == 0 ? 1.5f : 0.5f;
            if (fader) {
                kernel->startRamp(TWFaderParameterLeftGain, high, kFrames);
                kernel->startRamp(TWFaderParameterRightGain, 2 - high, kFrames);
            } else {
                kernel->setParameter(TWBoosterParameterLeftGain, high, false);
                kernel->setParameter(TWBoosterParameterRightGain, 2 - high, false);
            }
        }
        inList.buffers[0].data = const_cast<float*>(left.next());
        inList.buffers[1].data = const_cast<float*>(right.next());
        kernel->processWithEvents(&stamp, kFrames, nullptr);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
        stamp.sampleTime += kFrames;
        ++buffer;
    }
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
}

BENCHMARK_CAPTURE(renderGainKernel, Booster, createBoosterDSP, Motion::Still);
BENCHMARK_CAPTURE(renderGainKernel, BoosterRamping, createBoosterDSP, Motion::Ramping);
BENCHMARK_CAPTURE(renderGainKernel, Fader, createFaderDSP, Motion::Still);
BENCHMARK_CAPTURE(renderGainKernel, FaderRamping, createFaderDSP, Motion::Ramping);
BENCHMARK_CAPTURE(renderGainKernel, FaderMixToMonoRamping, createFaderDSP, Motion::Mixed);

} // namespace
