// The distortion and dynamics nodes offline in the engine at 44.1 kHz stereo, 64- and 512-frame
// cycles: the node's cost in the graph, its bare kernel where it has one of the recipe, and
// Csound's opcodes beside them (clip with the sine method for the clipper, distort1 for the tanh
// distortion, compress2 as a cost reference for the compressor, not the same law).
//
// "<node>_<cycle>/ours": an offline engine rendering source → node → output, timed alternately
// with a second engine rendering source → output (runPaired); net_ns_per_sample is the median
// difference per stereo frame, what the node adds to the graph. Both sources play the same
// precomputed stereo noise, a cycle at a time.
// "<node>_<cycle>/kernel": the node's kernel alone over a two-channel buffer list of the same
// noise, net of copying the input to the output.
// "<node>_<cycle>/csound": one opcode per channel through `ins`, net of an instance that only
// copies its input (`outs`).
// realtime_factor: seconds of stereo audio per second of the net time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundStereoFilter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/BitCrusher/TWBitCrusher.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/Clipper/TWClipper.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/KolvexGuitarProcessor/TWKolvexGuitarProcessor.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/TanhDistortion/TWTanhDistortion.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/DynamicRangeCompressor/TWDynamicRangeCompressor.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/StereoFieldLimiter/TWStereoFieldLimiter.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/TempestorCompressor/TWTempestorCompressor.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWDynamicsDSP.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

namespace {

constexpr int kRate = 44100;
constexpr std::size_t kNoiseFrames = 44032; // about a second, whole 64- and 512-frame cycles
constexpr std::uint32_t kMaximumFrames = 512;

/// Stereo noise in ±0.5: the right channel is the left one half a second on.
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

void report(benchmark::State& state, int block, double netPerCycle) {
    state.counters["realtime_factor"] = netPerCycle > 0 ? (double(block) / kRate) / (netPerCycle * 1e-9) : 0.0;
    kxbench::reportFrames(state, double(block));
}

/// A source playing the noise, `block` frames per cycle from where the last cycle ended.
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

using MakeNode = std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)>;

void runNode(benchmark::State& state, const MakeNode& make, int block) {
    const auto format = TWSettings::audioFormat();
    // Without the node.
    const auto bare = offlineEngine();
    const auto bareSource = noiseSource();
    bare->attach(bareSource);
    bare->connect(bareSource, bare->outputNode(), format);
    bare->start();
    // With it, built as an application builds it.
    const auto engine = offlineEngine();
    TWManager::setEngine(engine);
    const auto source = TWNode::make(noiseSource(), true);
    const auto node = make(source);
    engine->connect(node->outputNode(), engine->outputNode(), format);
    engine->start();

    auto withNode = platform::PCMBuffer::make(format, kMaximumFrames);
    auto without = platform::PCMBuffer::make(format, kMaximumFrames);
    const auto cycle = std::uint32_t(block);
    const double net = kxbench::runPaired(
        state, double(block),
        [&] {
            if (engine->renderOffline(cycle, *withNode) != platform::ManualRenderingStatus::Success)
                state.SkipWithError("render failed");
            benchmark::DoNotOptimize(withNode->floatChannelData()[0]);
        },
        [&] {
            bare->renderOffline(cycle, *without);
            benchmark::DoNotOptimize(without->floatChannelData()[0]);
        });
    report(state, block, net);
    engine->stop();
    bare->stop();
}

void runKernel(benchmark::State& state, TWDSPBase* (*factory)(int, double), const std::vector<float>& values,
               int block) {
    const std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
    for (std::size_t address = 0; address < values.size(); ++address) kernel->setParameter(address, values[address], true);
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
    kernel->setBuffers(&in, &out);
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
            kernel->processWithEvents(&stamp, std::uint32_t(block), nullptr);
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
        });
    report(state, block, net);
    state.SetLabel("not in mean");
}

void runCsound(benchmark::State& state, const std::string& opcode, const std::string& arguments, int block) {
    const StereoNoise& source = noise();
    report(state, block, kxbench::runStereoOpcode(state, opcode, arguments, kRate, block, source.left, source.right));
}

struct Case {
    const char* name;
    MakeNode make;
    TWDSPBase* (*factory)(int, double); // nullptr for the nodes over native units
    std::vector<float> values;          // the node's arguments, given to the bare kernel
    const char* opcode;                 // Csound's opcode, or nullptr without a peer
    const char* arguments;              // after the input
};

MakeNode node(std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)> make) { return make; }

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"tanh_distortion", node([](const auto& in) { return TWTanhDistortion::make(in); }), createTanhDistortionDSP, {},
         "distort1", ", 2, 0.5, 0, 0"},
        {"bit_crusher", node([](const auto& in) { return TWBitCrusher::make(in); }), createBitCrusherDSP, {}, nullptr,
         nullptr},
        // Limit 0.5, so that the noise (±0.5) is shaped by the sine curve throughout.
        {"clipper", node([](const auto& in) { return TWClipper::make(in, 0.5); }), createClipperDSP, {0.5F}, "clip",
         ", 1, 0.5"},
        {"compressor", node([](const auto& in) { return TWDynamicRangeCompressor::make(in, 4, -20, 0.01, 0.1); }),
         createDynamicRangeCompressorDSP, {4, -20, 0.01F, 0.1F}, "compress2", ", a1, -90, -20, -20, 4, 0.01, 0.1, 0.02"},
        {"stereo_field_limiter", node([](const auto& in) { return TWStereoFieldLimiter::make(in, 0.5); }),
         createStereoFieldLimiterDSP, {0.5F}, nullptr, nullptr},
        {"kolvex_guitar_processor", node([](const auto& in) { return TWKolvexGuitarProcessor::make(in); }), nullptr, {},
         nullptr, nullptr},
        {"tempestor_compressor",
         node([](const auto& in) { return TWTempestorCompressor::make(in, 4, -20, 20, 100, 2); }), nullptr, {},
         nullptr, nullptr},
    };
    return all;
}

void registerCases() {
    TWSettings::setEnableLogging(false);
    for (const int block : {64, 512}) {
        for (const Case& c : cases()) {
            const std::string tag = std::string(c.name) + "_" + std::to_string(block);
            benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                         [&c, block](benchmark::State& state) { runNode(state, c.make, block); });
            if (c.factory != nullptr) {
                benchmark::RegisterBenchmark((tag + "/kernel").c_str(), [&c, block](benchmark::State& state) {
                    runKernel(state, c.factory, c.values, block);
                });
            }
            if (c.opcode == nullptr) continue;
            benchmark::RegisterBenchmark((tag + "/csound").c_str(), [&c, block](benchmark::State& state) {
                runCsound(state, c.opcode, c.arguments, block);
            });
        }
    }
}

const int registered = (registerCases(), 0);

} // namespace
