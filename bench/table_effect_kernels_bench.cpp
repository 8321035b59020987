// The table and stereo kernels rendering 256-frame stereo buffers at 48 kHz offline through
// their process: the real-time factor (seconds of audio per CPU second) of each. The effects
// take a precomputed noise input, the same for every kernel; the tremolo and the auto-panner
// read a 4096-entry sine, the morphing oscillator four 4096-entry tables; the pulse-width
// oscillator plays at width 0.5.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "BenchSupport.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWMorphingOscillatorDSP.hpp"
#include "Tonewright/Native/Kernels/TWPWMOscillatorDSP.hpp"
#include "Tonewright/Native/Kernels/TWPannerDSP.hpp"
#include "Tonewright/Native/Kernels/TWTremoloDSP.hpp"

namespace {

constexpr std::uint32_t kFrames = 256;
constexpr std::uint32_t kBlocks = 64;
constexpr double kSampleRate = 48000;
constexpr std::uint32_t kTableSize = 4096;

enum class Kind { Effect, TableEffect, Morphing, PulseWidth };

float sineEntry(std::uint32_t i, int cycles) {
    return static_cast<float>(std::sin(2 * std::numbers::pi * cycles * i / kTableSize));
}

void renderKernel(benchmark::State& state, TWDSPBase* (*factory)(int, double), Kind kind) {
    std::unique_ptr<TWDSPBase> kernel(factory(2, kSampleRate));
    if (kind == Kind::TableEffect) {
        kernel->setupWaveform(kTableSize);
        for (std::uint32_t i = 0; i < kTableSize; ++i) kernel->setWaveformValue(i, sineEntry(i, 1));
    }
    if (kind == Kind::Morphing) {
        for (std::uint32_t w = 0; w < 4; ++w) {
            kernel->setupIndividualWaveform(w, kTableSize);
            for (std::uint32_t i = 0; i < kTableSize; ++i) {
                kernel->setIndividualWaveformValue(w, i, sineEntry(i, static_cast<int>(w) + 1));
            }
        }
        kernel->setParameter(TWMorphingOscillatorParameterIndex, 0.4F, true);
    }
    // The unit's allocation: init takes up the tables, reset builds the morphing module.
    kernel->init(2, kSampleRate);
    kernel->reset();
    if (kind == Kind::PulseWidth) kernel->setParameter(TWPWMOscillatorParameterPulseWidth, 0.5F, true);
    kernel->start();

    // The same input for every effect, cycled block by block.
    const std::vector<float> left = kxbench::whiteNoise(kFrames * kBlocks);
    std::vector<float> right(left.rbegin(), left.rend());
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
    platform::AudioBufferList inList;
    inList.numberBuffers = 2;
    platform::AudioBufferList outList;
    outList.numberBuffers = 2;
    for (std::uint32_t c = 0; c < 2; ++c) outList.buffers[c] = {1, kFrames * 4, out[c].data()};
    const bool effect = kind == Kind::Effect || kind == Kind::TableEffect;
    platform::AudioTimeStamp stamp;
    std::uint32_t block = 0;
    for (auto _ : state) {
        if (effect) {
            inList.buffers[0] = {1, kFrames * 4, const_cast<float*>(left.data()) + block * kFrames};
            inList.buffers[1] = {1, kFrames * 4, right.data() + block * kFrames};
            kernel->setBuffers(&inList, &outList);
        } else {
            kernel->setBuffers(nullptr, &outList);
        }
        kernel->processWithEvents(&stamp, kFrames, nullptr);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
        stamp.sampleTime += kFrames;
        block = (block + 1) % kBlocks;
    }
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
}

BENCHMARK_CAPTURE(renderKernel, Tremolo, createTremoloDSP, Kind::TableEffect);
BENCHMARK_CAPTURE(renderKernel, AutoPanner, createAutoPannerDSP, Kind::TableEffect);
BENCHMARK_CAPTURE(renderKernel, Panner, createPannerDSP, Kind::Effect);
BENCHMARK_CAPTURE(renderKernel, MorphingOscillator, createMorphingOscillatorDSP, Kind::Morphing);
BENCHMARK_CAPTURE(renderKernel, PWMOscillator, createPWMOscillatorDSP, Kind::PulseWidth);

} // namespace
