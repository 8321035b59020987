// The environment node: a mono source placed in stereo, 44.1 kHz, 64- and 512-frame cycles;
// Csound's pan2 (equal power) beside it as a cost reference (it pans, it does not place).
//
// Ours: an offline engine renders mono noise → environment node → output; every iteration also
// renders mono noise → output on a second engine (the engine's cycle and the source alike),
// timed alternately; "net_ns_per_sample" is the median difference per stereo frame. "static"
// keeps one position (the settled path); "moving" writes a new position before every cycle, so
// the gains glide all the time. Csound: "aL, aR pan2 a1, 0.75" on the same noise through `ins`,
// against an instance that only passes its input through (CsoundStereoFilter.hpp).
// realtime_factor: seconds of stereo audio per second of net time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "BenchSupport.hpp"
#include "CsoundStereoFilter.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/EnvironmentNode.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"

namespace {

constexpr int kRate = 44100;
constexpr std::uint32_t kMaximumFrames = 512;

// The left noise channel, mono, a cycle at a time from where the last cycle ended.
std::shared_ptr<platform::SourceNode> monoNoise() {
    return platform::SourceNode::make(
        [at = std::size_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                              platform::AudioBufferList& output) mutable -> platform::OSStatus {
            const auto& noise = kxbench::stereoNoise().left;
            if (at + frames > noise.size()) at = 0;
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                std::memcpy(output.channel(c), noise.data() + at, frames * sizeof(float));
            }
            at += frames;
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(kRate, 1));
}

std::shared_ptr<platform::AudioEngine> offlineEngine() {
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, platform::AudioFormat::standard(kRate, 2),
                                      kMaximumFrames);
    return engine;
}

void runEnvironment(benchmark::State& state, int block, bool moving) {
    const auto mono = platform::AudioFormat::standard(kRate, 1);
    const auto stereo = platform::AudioFormat::standard(kRate, 2);

    const auto plain = offlineEngine();
    const auto plainSource = monoNoise();
    plain->attach(plainSource);
    plain->connect(plainSource, plain->outputNode(), 0, 0, mono);
    plain->start();

    const auto engine = offlineEngine();
    const auto source = monoNoise();
    const auto environment = platform::EnvironmentNode::make();
    engine->attach(source);
    engine->attach(environment);
    engine->connect(source, environment, 0, 0, mono);
    engine->connect(environment, engine->outputNode(), 0, 0, stereo);
    environment->setListenerPosition({-1.5f, 0.2f, 1.0f});
    engine->start();

    auto measured = platform::PCMBuffer::make(stereo, kMaximumFrames);
    auto baseline = platform::PCMBuffer::make(stereo, kMaximumFrames);
    const auto cycle = std::uint32_t(block);
    float x = -1.5f;
    const double net = kxbench::runPaired(
        state, double(block),
        [&] {
            if (moving) {
                x = x > 3 ? -3.0f : x + 0.25f;
                environment->setListenerPosition({x, 0.2f, 1.0f});
            }
            if (engine->renderOffline(cycle, *measured) != platform::ManualRenderingStatus::Success)
                state.SkipWithError("render failed");
            benchmark::DoNotOptimize(measured->floatChannelData()[0]);
        },
        [&] {
            plain->renderOffline(cycle, *baseline);
            benchmark::DoNotOptimize(baseline->floatChannelData()[0]);
        });
    kxbench::reportCycle(state, block, kRate, net);
    engine->stop();
    plain->stop();
}

void runPan2(benchmark::State& state, int block) {
    const auto& noise = kxbench::stereoNoise();
    kxbench::CsoundPeer peer("a1, a2 ins\naL, aR pan2 a1, 0.75\nouts aL, aR", kRate, block, 2);
    kxbench::reportCycle(state, block, kRate,
                         kxbench::runStereoPeer(state, peer, kRate, block, noise.left, noise.right));
}

void registerCases() {
    for (const int block : {64, 512}) {
        const std::string tag = "environment_" + std::to_string(block);
        benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                     [block](benchmark::State& state) { runEnvironment(state, block, false); });
        benchmark::RegisterBenchmark((tag + "/csound").c_str(),
                                     [block](benchmark::State& state) { runPan2(state, block); });
        benchmark::RegisterBenchmark(("environment_moving_" + std::to_string(block) + "/ours").c_str(),
                                     [block](benchmark::State& state) { runEnvironment(state, block, true); });
    }
}

const int registered = (registerCases(), 0);

} // namespace
