#pragma once
// Shared by the wrapper benchmarks: a source playing precomputed stereo noise a cycle at a time,
// an offline engine, and a run of a measured graph timed alternately against source → output
// alone (runPaired), so the figure is net of the source and the engine's own cycle.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace kxbench::wrappers {

constexpr int kRate = 44100;
constexpr std::size_t kNoiseFrames = 44032; // about a second, whole 64- and 512-frame cycles
constexpr std::uint32_t kMaximumFrames = 512;

struct StereoNoise {
    std::vector<float> left = kxbench::whiteNoise(kNoiseFrames);
    std::vector<float> right;
    StereoNoise() {
        right = left;
        std::rotate(right.begin(), right.begin() + kNoiseFrames / 2, right.end());
    }
};

inline const StereoNoise& noise() {
    static const StereoNoise samples;
    return samples;
}

inline std::shared_ptr<platform::AudioNode> noiseSource() {
    return platform::SourceNode::make(
        [at = std::size_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                              platform::AudioBufferList& output) mutable -> platform::OSStatus {
            const StereoNoise& source = noise();
            if (at + frames > kNoiseFrames) at = 0;
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                const float* from = (c == 0 ? source.left.data() : source.right.data()) + at;
                std::memcpy(output.channel(c), from, frames * sizeof(float));
            }
            at += frames;
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

inline std::shared_ptr<platform::AudioEngine> offlineEngine() {
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(),
                                      kMaximumFrames);
    return engine;
}

/// Builds the measured graph on the engine and returns the node that feeds its output.
using Build = std::function<std::shared_ptr<platform::AudioNode>(const std::shared_ptr<platform::AudioEngine>&)>;

inline void runAgainstSourceOnly(benchmark::State& state, const Build& build, int block) {
    const auto format = TWSettings::audioFormat();
    const auto plain = offlineEngine();
    const auto plainSource = noiseSource();
    plain->attach(plainSource);
    plain->connect(plainSource, plain->outputNode(), format);
    plain->start();

    const auto engine = offlineEngine();
    TWManager::setEngine(engine);
    const auto last = build(engine);
    engine->connect(last, engine->outputNode(), format);
    engine->start();

    auto measured = platform::PCMBuffer::make(format, kMaximumFrames);
    auto baseline = platform::PCMBuffer::make(format, kMaximumFrames);
    const auto cycle = std::uint32_t(block);
    const double net = kxbench::runPaired(
        state, double(block),
        [&] {
            if (engine->renderOffline(cycle, *measured) != platform::ManualRenderingStatus::Success)
                state.SkipWithError("render failed");
            benchmark::DoNotOptimize(measured->floatChannelData()[0]);
        },
        [&] {
            plain->renderOffline(cycle, *baseline);
            benchmark::DoNotOptimize(baseline->floatChannelData()[0]);
        });
    state.counters["realtime_factor"] = net > 0 ? (double(block) / kRate) / (net * 1e-9) : 0.0;
    kxbench::reportFrames(state, double(block));
    engine->stop();
    plain->stop();
}

} // namespace kxbench::wrappers
