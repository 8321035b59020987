// The chorus, flanger, phaser, tremolo, auto-panner, amplitude envelope and convolution nodes
// offline in the engine at 44.1 kHz stereo, and the convolution kernel beside Csound's ftconv.
//
// "<node>_<cycle>/ours": an offline engine rendering source → node → output, timed alternately
// with a second engine rendering source → output (runPaired); net_ns_per_sample is the median
// difference per stereo frame, what the node adds to the graph. Both sources play the same
// precomputed stereo noise, a cycle at a time. The envelope is started (gate open); the tremolo
// and auto-panner read a 4096-value positive sine; the convolution node reads a 1 s response
// with partitions of 2048.
// "conv_<seconds>s_p<partition>_<cycle>/ours": the convolution kernel alone over a two-channel
// buffer list of the same noise (one convolver per channel), net of copying the input to the
// output; "/csound": ftconv over the same response and partition length on each channel through
// `ins`, net of an instance that only copies its input. A partitioned convolver does its work in
// bursts (a transform per partition), so these take the mean of the differences and report the
// worst cycle (worst_block_us, gross, preemptions included) and the 99th percentile.
// realtime_factor: seconds of stereo audio per second of the net time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundStereoFilter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Effects/Convolution/TWConvolution.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AmplitudeEnvelope/TWAmplitudeEnvelope.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AutoPanner/TWAutoPanner.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Chorus/TWChorus.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Flanger/TWFlanger.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Phaser/TWPhaser.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Tremolo/TWTremolo.hpp"
#include "Tonewright/Native/Kernels/TWConvolutionDSP.hpp"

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

/// A decaying noise response of that many seconds.
std::vector<float> response(double seconds) {
    const auto frames = std::size_t(seconds * kRate);
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) v[i] = dist(generator) * float(std::exp(-3.0 * double(i) / double(frames)));
    return v;
}

/// The 1 s response as a mono float WAVE file in the temporary folder (for the node).
const std::filesystem::path& responseFile() {
    static const std::filesystem::path path = [] {
        const auto file = std::filesystem::temp_directory_path() / "kx-bench-modulation-response.wav";
        const auto samples = response(1.0);
        platform::AudioFormatSettings settings = platform::AudioFormat::standard(kRate, 1).settings();
        settings.set(platform::kLinearPCMIsNonInterleavedKey, false);
        {
            auto writer = platform::AudioFile::openForWriting(file, settings);
            auto buffer = platform::PCMBuffer::make(writer->processingFormat(), std::uint32_t(samples.size()));
            std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
            buffer->setFrameLength(std::uint32_t(samples.size()));
            writer->write(*buffer);
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::temp_directory_path() / "kx-bench-modulation-response.wav",
                                    ignored);
        });
        return file;
    }();
    return path;
}

void report(benchmark::State& state, int block, double netPerCycle) {
    state.counters["realtime_factor"] = netPerCycle > 0 ? (double(block) / kRate) / (netPerCycle * 1e-9) : 0.0;
    kxbench::reportFrames(state, double(block));
}

/// A source playing the noise, `frames` per cycle from where the last cycle ended.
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
    const auto bare = offlineEngine();
    const auto bareSource = noiseSource();
    bare->attach(bareSource);
    bare->connect(bareSource, bare->outputNode(), format);
    bare->start();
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

void runConvolutionKernel(benchmark::State& state, double seconds, int partition, int block) {
    const std::unique_ptr<TWConvolutionDSP> kernel(static_cast<TWConvolutionDSP*>(createConvolutionDSP(2, kRate)));
    const auto ir = response(seconds);
    auto* table = static_cast<float*>(std::malloc(ir.size() * sizeof(float)));
    std::copy(ir.begin(), ir.end(), table);
    kernel->setPartitionLength(partition);
    kernel->setUpTable(table, std::uint32_t(ir.size()));
    kernel->initConvolutionEngine();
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
        },
        kxbench::PairedOptions{.meanNet = true, .blockTimes = true});
    report(state, block, net);
}

void runConvolutionCsound(benchmark::State& state, double seconds, int partition, int block) {
    const auto ir = response(seconds);
    const std::string globals = "gir ftgen 1, 0, -" + std::to_string(ir.size()) + ", -2, 0";
    const std::string iplen = std::to_string(partition);
    kxbench::CsoundPeer peer("a1, a2 ins\nay1 ftconv a1, 1, " + iplen + "\nay2 ftconv a2, 1, " + iplen +
                                 "\nouts ay1, ay2",
                             kRate, block, 2, globals);
    int length = 0;
    MYFLT* table = peer.table(1, &length);
    if (table == nullptr || length != int(ir.size())) {
        state.SkipWithError("csound: no response table");
        return;
    }
    for (int i = 0; i < length; ++i) table[i] = MYFLT(ir[std::size_t(i)]);
    kxbench::CsoundPeer inputOnly("a1, a2 ins\nouts a1, a2", kRate, block, 2);
    const StereoNoise& source = noise();
    kxbench::BlockCycler leftCycles(source.left, block);
    kxbench::BlockCycler rightCycles(source.right, block);
    const float* l = leftCycles.next();
    const float* r = rightCycles.next();
    const double net = kxbench::runPaired(
        state, double(block),
        [&] {
            l = leftCycles.next();
            r = rightCycles.next();
            kxbench::renderStereoCycle(state, peer, l, r, block);
        },
        [&] { kxbench::renderStereoCycle(state, inputOnly, l, r, block); },
        kxbench::PairedOptions{.meanNet = true, .blockTimes = true});
    report(state, block, net);
}

std::shared_ptr<TWTable> positiveSine() { return std::make_shared<TWTable>(TWTableType::positiveSine, 0.0F, 4096); }

struct NodeCase {
    const char* name;
    MakeNode make;
};

const std::vector<NodeCase>& nodeCases() {
    static const std::vector<NodeCase> all{
        {"chorus", [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWChorus::make(in); }},
        {"flanger", [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWFlanger::make(in); }},
        {"phaser", [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWPhaser::make(in); }},
        {"tremolo",
         [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> {
             return TWTremolo::make(in, 10, 1, positiveSine());
         }},
        {"autopanner",
         [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> {
             return TWAutoPanner::make(in, 10, 1, positiveSine());
         }},
        {"envelope",
         [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> {
             auto node = TWAmplitudeEnvelope::make(in);
             node->start();
             return node;
         }},
        {"convolution_1s_p2048",
         [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> {
             return TWConvolution::make(in, responseFile(), 2048);
         }},
    };
    return all;
}

void registerCases() {
    TWSettings::setEnableLogging(false);
    for (const int block : {64, 512}) {
        for (const NodeCase& c : nodeCases()) {
            const std::string tag = std::string(c.name) + "_" + std::to_string(block);
            benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                         [&c, block](benchmark::State& state) { runNode(state, c.make, block); });
        }
    }
    for (const double seconds : {1.0, 5.0}) {
        for (const int partition : {256, 2048}) {
            for (const int block : {64, 512}) {
                const std::string tag = "conv_" + std::to_string(int(seconds)) + "s_p" + std::to_string(partition) +
                                        "_" + std::to_string(block);
                benchmark::RegisterBenchmark((tag + "/ours").c_str(), [=](benchmark::State& state) {
                    runConvolutionKernel(state, seconds, partition, block);
                });
                benchmark::RegisterBenchmark((tag + "/csound").c_str(), [=](benchmark::State& state) {
                    runConvolutionCsound(state, seconds, partition, block);
                });
            }
        }
    }
}

const int registered = (registerCases(), 0);

} // namespace
