// The nine generator kernels rendering 512-frame stereo buffers at 44.1 kHz through their
// process: the real-time factor (seconds of audio per CPU second) of each. The table
// oscillators read a 4096-entry sine; the string is plucked once before the run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "BenchSupport.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWNoiseDSP.hpp"
#include "Tonewright/Native/Kernels/TWOscillatorDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhaseDistortionOscillatorDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhysicalModelDSP.hpp"

namespace {

// Each benchmark builds one two-channel kernel, prepares it as its Setup value asks, and attaches
// output buffers that are reused for the whole run. Construction, table filling and the start or
// trigger come before the timed loop, so the figure covers rendering alone.
constexpr std::uint32_t kFrames = 512;
constexpr double kSampleRate = 44100;

// Table fills a waveform and then starts the kernel, Start only starts it, Pluck triggers it once,
// and None renders it just as the factory returned it.
enum class Setup { None, Table, Start, Pluck };

void renderKernel(benchmark::State& state, TWDSPBase* (*factory)(int, double), Setup setup) {
    std::unique_ptr<TWDSPBase> kernel(factory(2, kSampleRate));
    if (setup == Setup::Table) {
        constexpr std::uint32_t size = 4096;
        kernel->setupWaveform(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            // The double pi comes first in the product, so i / size is never an integer division.
            // Entry 1024 is sin(pi/2) = 1, and entry 4095 stops one step short of the full turn,
            // so a wrapping reader meets the zero only once.
            kernel->setWaveformValue(i, static_cast<float>(std::sin(2 * std::numbers::pi * i / size)));
        }
        kernel->init(2, kSampleRate); // the table reaches the module at init
    }
    if (setup == Setup::Table || setup == Setup::Start) kernel->start();
    if (setup == Setup::Pluck) kernel->trigger();
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
    platform::AudioBufferList outList;
    outList.numberBuffers = 2;
    // One channel per buffer, sized in bytes: 512 floats of 4 bytes make 2048.
    for (std::uint32_t c = 0; c < 2; ++c) outList.buffers[c] = {1, kFrames * 4, out[c].data()};
    kernel->setBuffers(nullptr, &outList);
    platform::AudioTimeStamp stamp;
    for (auto _ : state) {
        kernel->processWithEvents(&stamp, kFrames, nullptr);
        // Together with ClobberMemory this makes the samples count as read, so the compiler cannot
        // discard the rendering as unused.
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
        // Keeps the buffers contiguous in time: the third is stamped 1024 frames after the first.
        stamp.sampleTime += kFrames;
    }
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
}

BENCHMARK_CAPTURE(renderKernel, Oscillator, createOscillatorDSP, Setup::Table);
BENCHMARK_CAPTURE(renderKernel, FMOscillator, createFMOscillatorDSP, Setup::Table);
BENCHMARK_CAPTURE(renderKernel, PhaseDistortionOscillator, createPhaseDistortionOscillatorDSP, Setup::Table);
BENCHMARK_CAPTURE(renderKernel, WhiteNoise, createWhiteNoiseDSP, Setup::None);
BENCHMARK_CAPTURE(renderKernel, PinkNoise, createPinkNoiseDSP, Setup::None);
BENCHMARK_CAPTURE(renderKernel, BrownianNoise, createBrownianNoiseDSP, Setup::None);
BENCHMARK_CAPTURE(renderKernel, MetalBar, createMetalBarDSP, Setup::None);
BENCHMARK_CAPTURE(renderKernel, PluckedString, createPluckedStringDSP, Setup::Pluck);
BENCHMARK_CAPTURE(renderKernel, VocalTract, createVocalTractDSP, Setup::Start);

} // namespace
