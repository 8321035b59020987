// The sampler kernel rendering host buffers of 512 frames with 1, 16 and 64 sounding voices.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"

namespace {

constexpr double kRate = 44100;
constexpr std::uint32_t kFrames = 512;

// Set-up runs before the timed loop, and each call builds a fresh kernel, so no voices carry over
// between runs; one iteration is one 512-frame block.
void samplerVoices(benchmark::State& state) {
    TWSamplerDSP kernel;
    kernel.init(2, kRate);
    // One second of a looping 440 Hz sine over the whole keyboard.
    std::vector<float> sine(44100);
    // At 44100 Hz the table holds exactly 440 whole cycles, so its last sample leads into its
    // first without a jump.
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / kRate));
    TWSampleDataDescriptor data{
        .sampleDescriptor = {.noteNumber = 69, .noteFrequency = 440, .minimumNoteNumber = 0,
                             .maximumNoteNumber = 127, .minimumVelocity = -1, .maximumVelocity = -1,
                             .isLooping = true, .loopStartPoint = 0, .loopEndPoint = 0, .startPoint = 0,
                             .endPoint = 0},
        .sampleRate = static_cast<float>(kRate), .isInterleaved = false, .channelCount = 1,
        .sampleCount = static_cast<std::int32_t>(sine.size()), .data = sine.data()};
    kernel.loadSampleData(data);
    kernel.buildKeyMap();
    kernel.setParameter(TWSamplerParameterFilterEnable, state.range(1), true);
    // Each voice gets its own key from 40 up; 64 voices end at key 103, inside the mapped 0 to
    // 127.
    for (std::int64_t v = 0; v < state.range(0); ++v) kernel.playNote(static_cast<unsigned>(40 + v), 100);

    std::vector<float> left(kFrames), right(kFrames);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    // Each buffer is one channel of 512 × 4 = 2048 bytes, pointing into a vector that must not be
    // resized while rendering.
    list.buffers[0] = {1, kFrames * sizeof(float), left.data()};
    list.buffers[1] = {1, kFrames * sizeof(float), right.data()};
    kernel.setBuffer(&list);
    for (auto _ : state) {
        kernel.process(kFrames, 0);
        // The caller advances the time by the frames just rendered, keeping blocks consecutive.
        kernel.now += kFrames;
        benchmark::DoNotOptimize(left.data());
    }
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
}

// The argument order matches range(0) and range(1); the product gives six runs.
BENCHMARK(samplerVoices)->ArgNames({"voices", "filter"})->ArgsProduct({{1, 16, 64}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
