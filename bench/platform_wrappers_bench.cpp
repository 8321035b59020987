// The platform wrappers' dry/wet network against the bare built-in unit, offline in the engine at
// 44.1 kHz stereo, 64- and 512-frame cycles, every unit at its wrapper's defaults.
//
// "<wrapper>_b<cycle>/ours": an engine rendering source → wrapper (input mixer, dry and wet gain
// mixers, unit, output mixer) → output. "<wrapper>_b<cycle>/bare": an engine rendering source →
// the same unit alone → output. Each is timed alternately with a third engine rendering source →
// output (runPaired), so both figures are net of the source and the engine's own cycle; bare/ours
// below 1 is the share of the network's mixers. Both sources play the same precomputed stereo
// noise, a cycle at a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"

namespace {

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

const StereoNoise& noise() {
    static const StereoNoise samples;
    return samples;
}

std::shared_ptr<platform::AudioNode> noiseSource() {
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

std::shared_ptr<platform::AudioEngine> offlineEngine() {
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(),
                                      kMaximumFrames);
    return engine;
}

/// Builds the measured graph on the engine and returns the node that feeds its output.
using Build = std::function<std::shared_ptr<platform::AudioNode>(const std::shared_ptr<platform::AudioEngine>&)>;

void runAgainstSourceOnly(benchmark::State& state, const Build& build, int block) {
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

template <typename Wrapper>
void runWrapper(benchmark::State& state, int block) {
    std::shared_ptr<Wrapper> node;
    runAgainstSourceOnly(
        state,
        [&](const std::shared_ptr<platform::AudioEngine>&) {
            node = Wrapper::make(TWNode::make(noiseSource(), true));
            return node->outputNode();
        },
        block);
}

template <typename Wrapper>
void runBareUnit(benchmark::State& state, int block) {
    runAgainstSourceOnly(
        state,
        [](const std::shared_ptr<platform::AudioEngine>& engine) -> std::shared_ptr<platform::AudioNode> {
            const auto source = noiseSource();
            const auto unit = platform::AudioUnitEffect::make(Wrapper::ComponentDescription);
            engine->attach(source);
            engine->attach(unit);
            engine->connect(source, unit, TWSettings::audioFormat());
            return unit;
        },
        block);
}

template <typename Wrapper>
void registerPair(const std::string& name) {
    for (const int block : {64, 512}) {
        const std::string base = name + "_b" + std::to_string(block);
        benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                     [block](benchmark::State& s) { runWrapper<Wrapper>(s, block); });
        benchmark::RegisterBenchmark((base + "/bare").c_str(),
                                     [block](benchmark::State& s) { runBareUnit<Wrapper>(s, block); });
    }
}

const bool kPlatformWrapperBenchmarks = [] {
    registerPair<TWHighPassFilter>("high_pass");
    registerPair<TWLowShelfFilter>("low_shelf");
    registerPair<TWCompressor>("compressor");
    registerPair<TWPeakLimiter>("peak_limiter");
    return true;
}();

} // namespace
