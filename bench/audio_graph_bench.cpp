// Cost of the audio graph itself: pulling, caching and mixing a realistic graph in real-time
// manual rendering, with sources and effects as cheap as they can be.
//
// 64 sources → 8 submixers → a group mixer → 10 pass-through nodes in series → the main mixer
// → the output: 85 nodes, stereo at 48 kHz, 256 frames a cycle.

#include <benchmark/benchmark.h>

#include "BenchSupport.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"

namespace {

using platform::AudioBufferList;
using platform::AudioEngine;
using platform::AudioFormat;
using platform::AudioNode;
using platform::AudioTimeStamp;
using platform::OSStatus;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 256;

// Copies its input to its output: the cost of a node that does nothing.
class PassThrough : public AudioNode {
public:
    static std::shared_ptr<PassThrough> make() { return std::shared_ptr<PassThrough>(new PassThrough()); }
    std::string name() const override { return "PassThrough"; }

protected:
    PassThrough() : AudioNode(1, 1) {}
    OSStatus render(platform::RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    platform::AudioNodeBus, AudioBufferList& output, const platform::RenderPull& pull) override {
        return pull(flags, timeStamp, frames, 0, output);
    }
};

// A sawtooth from a wrapping 32-bit phase: no carried dependency, so it vectorises and the
// sources cost little beside the graph.
std::shared_ptr<platform::SourceNode> sawtooth(double frequency) {
    const auto increment = static_cast<std::uint32_t>(frequency / kRate * 4294967296.0);
    return platform::SourceNode::make(
        [increment, phase = std::uint32_t{0}](bool&, const AudioTimeStamp&, std::uint32_t frames,
                                              AudioBufferList& output) mutable -> OSStatus {
            float* samples = output.channel(0);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::uint32_t at = phase + i * increment;
                samples[i] = static_cast<float>(static_cast<std::int32_t>(at)) * (1.0f / 2147483648.0f);
            }
            phase += frames * increment;
            for (std::uint32_t c = 1; c < output.numberBuffers; ++c) {
                std::memcpy(output.channel(c), samples, frames * sizeof(float));
            }
            return platform::RenderStatus::NoErr;
        },
        AudioFormat::standard(kRate, 1));
}

struct Graph {
    Graph() {
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Realtime, AudioFormat::standard(kRate, 2),
                                          kFrames);
        auto group = platform::MixerNode::make();
        engine->attach(group);
        for (int m = 0; m < 8; ++m) {
            auto submixer = platform::MixerNode::make();
            engine->attach(submixer);
            for (int s = 0; s < 8; ++s) {
                auto source = sawtooth(55.0 * (1 + m * 8 + s));
                source->setPan(static_cast<float>(s) / 4 - 1);
                engine->attach(source);
                engine->connect(source, submixer, std::nullopt);
            }
            engine->connect(submixer, group, std::nullopt);
        }
        std::shared_ptr<AudioNode> previous = group;
        for (int p = 0; p < 10; ++p) {
            auto pass = PassThrough::make();
            engine->attach(pass);
            engine->connect(previous, pass, 0, 0, std::nullopt);
            previous = pass;
        }
        engine->connect(previous, engine->mainMixerNode(), std::nullopt);
        engine->start();
        list.numberBuffers = 2;
    }

    bool renderCycle() {
        list.buffers[0] = {1, kFrames * sizeof(float), left.data()};
        list.buffers[1] = {1, kFrames * sizeof(float), right.data()};
        return engine->renderManual(kFrames, list, nullptr) == platform::ManualRenderingStatus::Success;
    }

    std::shared_ptr<AudioEngine> engine = AudioEngine::make();
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    AudioBufferList list;
};

void BM_GraphCycle(benchmark::State& state) {
    Graph graph;
    const auto nodes = static_cast<double>(graph.engine->attachedNodes().size());
    for (auto _ : state) {
        if (!graph.renderCycle()) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(graph.left.data());
        benchmark::ClobberMemory();
    }
    // CPU nanoseconds per node per cycle.
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    state.counters["ns_per_node"] =
        benchmark::Counter(nodes * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["nodes"] = nodes;
}
BENCHMARK(BM_GraphCycle);

// A graph edit while the engine runs: one connection made and broken, each publishing a new
// snapshot of the 85-node graph.
void BM_GraphEditWhileRunning(benchmark::State& state) {
    Graph graph;
    auto extra = sawtooth(1000);
    graph.engine->attach(extra);
    auto mixer = graph.engine->mainMixerNode();
    for (auto _ : state) {
        graph.engine->connect(extra, mixer, 0, 5, std::nullopt);
        graph.engine->disconnectNodeOutput(extra);
        graph.renderCycle(); // lets the retired snapshots go
    }
}
BENCHMARK(BM_GraphEditWhileRunning);

} // namespace
