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
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundStereoFilter.hpp"
#include "NodeBench.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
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

using namespace kxbench::nodes;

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

void runConvolutionKernel(benchmark::State& state, double seconds, int partition, int block) {
    const std::unique_ptr<TWConvolutionDSP> kernel(static_cast<TWConvolutionDSP*>(createConvolutionDSP(2, kRate)));
    const auto ir = response(seconds);
    auto* table = static_cast<float*>(std::malloc(ir.size() * sizeof(float)));
    std::copy(ir.begin(), ir.end(), table);
    kernel->setPartitionLength(partition);
    kernel->setUpTable(table, std::uint32_t(ir.size()));
    kernel->initConvolutionEngine();
    runStereoKernel(state, *kernel, block, kxbench::PairedOptions{.meanNet = true, .blockTimes = true});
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
    const StereoNoise& source = noise();
    report(state, block,
           kxbench::runStereoPeer(state, peer, kRate, block, source.left, source.right,
                                  kxbench::PairedOptions{.meanNet = true, .blockTimes = true}));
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
