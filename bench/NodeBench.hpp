#pragma once
// Shared by the node and wrapper benchmarks: a source playing precomputed stereo noise a cycle at
// a time, an offline engine, a run of a measured graph timed alternately against source → output
// alone (runPaired), so the figure is net of the source and the engine's own cycle, and a kernel
// alone over a two-channel buffer list of the same noise, net of copying it through.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"

namespace kxbench::nodes {

constexpr int kRate = 44100;
constexpr std::size_t kNoiseFrames = kStereoNoiseFrames;
using kxbench::StereoNoise;
constexpr std::uint32_t kMaximumFrames = 512;

inline const StereoNoise& noise() { return stereoNoise(); }

/// realtime_factor and frames for a net time per cycle of `block` frames at kRate.
inline void report(benchmark::State& state, int block, double netPerCycle) {
    reportCycle(state, block, kRate, netPerCycle);
}

/// A source playing the noise, `frames` per cycle from where the last cycle ended.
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

/// Optional additions to each cycle (given its frames): `beforeMeasured` on the control side
/// before the measured graph renders, `withBaseline` beside the baseline's render (what a second
/// source of the measured graph costs).
struct CycleHooks {
    std::function<void(std::uint32_t)> beforeMeasured;
    std::function<void(std::uint32_t)> withBaseline;
};

inline void runAgainstSourceOnly(benchmark::State& state, const Build& build, int block,
                                 const CycleHooks& hooks = {}) {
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
            if (hooks.beforeMeasured) hooks.beforeMeasured(cycle);
            if (engine->renderOffline(cycle, *measured) != platform::ManualRenderingStatus::Success)
                state.SkipWithError("render failed");
            benchmark::DoNotOptimize(measured->floatChannelData()[0]);
        },
        [&] {
            plain->renderOffline(cycle, *baseline);
            if (hooks.withBaseline) hooks.withBaseline(cycle);
            benchmark::DoNotOptimize(baseline->floatChannelData()[0]);
        });
    report(state, block, net);
    engine->stop();
    plain->stop();
}

/// Makes the measured node on the source node it is given.
using MakeNode = std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)>;

/// source → node → output, built as an application builds it, against source → output.
inline void runNode(benchmark::State& state, const MakeNode& make, int block) {
    std::shared_ptr<TWNode> source;
    std::shared_ptr<TWNode> node;
    runAgainstSourceOnly(
        state,
        [&](const std::shared_ptr<platform::AudioEngine>&) {
            source = TWNode::make(noiseSource(), true);
            node = make(source);
            return node->outputNode();
        },
        block);
}

/// Makes a platform effect unit directly, without a wrapper.
using MakeUnit = std::function<std::shared_ptr<platform::AudioUnitEffect>()>;

/// source → unit → output, the unit made by `make`, against source → output.
inline void runBareUnit(benchmark::State& state, const MakeUnit& make, int block) {
    runAgainstSourceOnly(
        state,
        [&](const std::shared_ptr<platform::AudioEngine>& engine) -> std::shared_ptr<platform::AudioNode> {
            const auto source = noiseSource();
            const auto unit = make();
            engine->attach(source);
            engine->attach(unit);
            engine->connect(source, unit, TWSettings::audioFormat());
            return unit;
        },
        block);
}

/// The kernel alone over a two-channel buffer list of the noise, a cycle at a time, against
/// copying the same cycle to the output; reports and returns the net time per cycle.
/// `beforeProcess`, when given, runs before each measured cycle (e.g. to point a second input at
/// its cycle). `Kernel`: a TWDSPBase or a DSPKernel.
template <class Kernel>
double runStereoKernel(benchmark::State& state, Kernel& kernel, int block, PairedOptions options = {},
                              const std::function<void()>& beforeProcess = {}) {
    const StereoNoise& source = noise();
    kxbench::BlockCycler left(source.left, block);
    kxbench::BlockCycler right(source.right, block);
    std::vector<float> outLeft(static_cast<std::size_t>(block)), outRight(static_cast<std::size_t>(block));
    platform::AudioBufferList in;
    platform::AudioBufferList out;
    in.numberBuffers = 2;
    out.numberBuffers = 2;
    const std::uint32_t bytes = std::uint32_t(block) * 4;
    out.buffers[0] = {1, bytes, outLeft.data()};
    out.buffers[1] = {1, bytes, outRight.data()};
    kernel.setBuffers(&in, &out);
    const float* l = left.next();
    const float* r = right.next();
    platform::AudioTimeStamp stamp;
    const double net = kxbench::runPaired(
        state, double(block),
        [&] {
            l = left.next();
            r = right.next();
            in.buffers[0] = {1, bytes, const_cast<float*>(l)};
            in.buffers[1] = {1, bytes, const_cast<float*>(r)};
            if (beforeProcess) beforeProcess();
            kernel.processWithEvents(&stamp, std::uint32_t(block), nullptr);
            stamp.sampleTime += block;
            benchmark::DoNotOptimize(outLeft.data());
            benchmark::DoNotOptimize(outRight.data());
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(l);
            std::copy_n(l, block, outLeft.data());
            std::copy_n(r, block, outRight.data());
            benchmark::DoNotOptimize(outLeft.data());
            benchmark::DoNotOptimize(outRight.data());
            benchmark::ClobberMemory();
        },
        options);
    report(state, block, net);
    return net;
}

} // namespace kxbench::nodes
