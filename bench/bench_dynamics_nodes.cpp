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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundStereoFilter.hpp"
#include "NodeBench.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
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

using namespace kxbench::nodes;

void runKernel(benchmark::State& state, TWDSPBase* (*factory)(int, double), const std::vector<float>& values,
               int block) {
    const std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
    for (std::size_t address = 0; address < values.size(); ++address) kernel->setParameter(address, values[address], true);
    runStereoKernel(state, *kernel, block);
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
