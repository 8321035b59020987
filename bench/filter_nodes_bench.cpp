// The filter and equaliser nodes offline in the engine at 44.1 kHz stereo, 64- and 512-frame
// cycles, every node at its defaults: the node's cost in the graph, the recipe's overhead over its
// bare kernel, and Csound's opcodes of the same published filters beside them.
//
// "<filter>_<cycle>/ours": an offline engine rendering source → node → output, timed alternately
// with a second engine rendering source → output (runPaired); net_ns_per_sample is the median
// difference per stereo frame, so the figure is what the node adds to the graph: its unit's
// render block, the input pull and the kernel. Both sources play the same precomputed stereo
// noise, a cycle at a time.
// "<filter>_<cycle>/kernel": the node's kernel alone (process over a two-channel buffer list of
// the same noise), net of copying the input to the output; kernel/ours below 1 is the recipe's
// overhead (the unit, the engine's pull and the bus format around the kernel).
// "<filter>_<cycle>/csound": one opcode per channel through `ins`, net of an instance that only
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
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandRejectButterworthFilter/TWBandRejectButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/EqualizerFilter/TWEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/FormantFilter/TWFormantFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/HighPassButterworthFilter/TWHighPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/HighShelfParametricEqualizerFilter/TWHighShelfParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/KorgLowPassFilter/TWKorgLowPassFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/LowPassButterworthFilter/TWLowPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/LowShelfParametricEqualizerFilter/TWLowShelfParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ModalResonanceFilter/TWModalResonanceFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/PeakingParametricEqualizerFilter/TWPeakingParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ResonantFilter/TWResonantFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/RolandTB303Filter/TWRolandTB303Filter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/StringResonator/TWStringResonator.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ThreePoleLowpassFilter/TWThreePoleLowpassFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ToneComplementFilter/TWToneComplementFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ToneFilter/TWToneFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/GuitarProcessors/AutoWah/TWAutoWah.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

namespace {

using namespace kxbench::nodes;

void runKernel(benchmark::State& state, TWDSPBase* (*factory)(int, double), int block) {
    const std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
    runStereoKernel(state, *kernel, block);
    state.SetLabel("not in mean");
}

void runCsound(benchmark::State& state, const std::string& opcode, const std::string& arguments, int block) {
    const StereoNoise& source = noise();
    report(state, block, kxbench::runStereoOpcode(state, opcode, arguments, kRate, block, source.left, source.right));
}

template <typename Node>
MakeNode maker() {
    return [](const std::shared_ptr<TWNode>& input) -> std::shared_ptr<TWNode> { return Node::make(input); };
}

struct Case {
    const char* name;
    MakeNode make;
    TWDSPBase* (*factory)(int, double);
    const char* opcode;    // Csound's opcode, or nullptr without a peer
    const char* arguments; // after the input, at the node's defaults
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"moogladder", maker<TWMoogLadder>(), createMoogLadderDSP, "moogladder", ", 1000, 0.5"},
        {"butlp", maker<TWLowPassButterworthFilter>(), createLowPassButterworthFilterDSP, "butlp", ", 1000"},
        {"buthp", maker<TWHighPassButterworthFilter>(), createHighPassButterworthFilterDSP, "buthp", ", 500"},
        {"butbp", maker<TWBandPassButterworthFilter>(), createBandPassButterworthFilterDSP, "butbp", ", 2000, 100"},
        {"butbr", maker<TWBandRejectButterworthFilter>(), createBandRejectButterworthFilterDSP, "butbr",
         ", 3000, 2000"},
        {"korg35", maker<TWKorgLowPassFilter>(), createKorgLowPassFilterDSP, nullptr, nullptr},
        {"tbvcf", maker<TWRolandTB303Filter>(), createRolandTB303FilterDSP, "tbvcf", ", 500, 0.5, 2, 0.5"},
        {"lpf18", maker<TWThreePoleLowpassFilter>(), createThreePoleLowpassFilterDSP, "lpf18", ", 1500, 0.5, 0.5"},
        {"tone", maker<TWToneFilter>(), createToneFilterDSP, "tone", ", 1000"},
        {"atone", maker<TWToneComplementFilter>(), createToneComplementFilterDSP, "atone", ", 1000"},
        {"reson", maker<TWResonantFilter>(), createResonantFilterDSP, "reson", ", 4000, 1000"},
        {"mode", maker<TWModalResonanceFilter>(), createModalResonanceFilterDSP, "mode", ", 500, 50"},
        {"fofilter", maker<TWFormantFilter>(), createFormantFilterDSP, "fofilter", ", 1000, 0.007, 0.04"},
        {"streson", maker<TWStringResonator>(), createStringResonatorDSP, "streson", ", 100, 0.95"},
        {"dcblock", maker<TWDCBlock>(), createDCBlockDSP, "dcblock", ""},
        {"autowah", maker<TWAutoWah>(), createAutoWahDSP, nullptr, nullptr},
        {"eqfil", maker<TWEqualizerFilter>(), createEqualizerFilterDSP, "eqfil", ", 1000, 100, 10"},
        {"pareq_low_shelf", maker<TWLowShelfParametricEqualizerFilter>(), createLowShelfParametricEqualizerFilterDSP,
         "pareq", ", 1000, 1, 0.707, 1"},
        {"pareq_high_shelf", maker<TWHighShelfParametricEqualizerFilter>(),
         createHighShelfParametricEqualizerFilterDSP, "pareq", ", 1000, 1, 0.707, 2"},
        {"pareq_peaking", maker<TWPeakingParametricEqualizerFilter>(), createPeakingParametricEqualizerFilterDSP,
         "pareq", ", 1000, 1, 0.707, 0"},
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
            benchmark::RegisterBenchmark((tag + "/kernel").c_str(),
                                         [&c, block](benchmark::State& state) { runKernel(state, c.factory, block); });
            if (c.opcode == nullptr) continue;
            benchmark::RegisterBenchmark((tag + "/csound").c_str(), [&c, block](benchmark::State& state) {
                runCsound(state, c.opcode, c.arguments, block);
            });
        }
    }
}

const int registered = (registerCases(), 0);

} // namespace
