// The delay and reverb nodes offline in the engine at 44.1 kHz stereo, 64- and 512-frame cycles,
// their kernels alone, the vocoder and drip generator kernels, and Csound's opcodes of the same
// methods beside them (reverbsc, vdelay3, comb, alpass, mincer, dripwater).
//
// "<node>_<cycle>/ours": an offline engine rendering source → node → output, timed alternately
// with a second engine rendering source → output (runPaired); net_ns_per_sample is the median
// difference per stereo frame: what the node adds to the graph. Both sources play the same
// precomputed stereo noise, a cycle at a time.
// "<node>_<cycle>/kernel": the node's kernel alone over a two-channel buffer list of the same
// noise, net of copying the input to the output (the generator kernels ignore the input).
// "<node>_<cycle>/csound": the opcode through `ins` (one per channel, or one stereo opcode), net of
// an instance that only copies its input; the generators' instances write their sample to both
// channels.
// realtime_factor: seconds of stereo audio per second of the net time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "CsoundStereoFilter.hpp"
#include "NodeBench.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/Delay/StereoDelay/TWStereoDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/Delay/VariableDelay/TWVariableDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/ChowningReverb/TWChowningReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CombFilterReverb/TWCombFilterReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/FlatFrequencyResponseReverb/TWFlatFrequencyResponseReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/ZitaReverb/TWZitaReverb.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWCostelloReverbDSP.hpp"
#include "Tonewright/Native/Kernels/TWDripDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhaseLockedVocoderDSP.hpp"
#include "Tonewright/Native/Kernels/TWReverbDSP.hpp"
#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"
#include "Tonewright/Native/Kernels/TWVariableDelayDSP.hpp"

namespace {

using namespace kxbench::nodes;

using MakeKernel = std::function<TWDSPBase*()>;

/// `alone`: a kernel without a node, reported as ours.
void runKernel(benchmark::State& state, const MakeKernel& factory, int block, bool alone = false) {
    const std::unique_ptr<TWDSPBase> kernel(factory());
    runStereoKernel(state, *kernel, block);
    if (!alone) state.SetLabel("not in mean");
}

/// Csound: `body` after "a1, a2 ins" must end in "outs …"; `globals` may make table 1, which is
/// then filled with `table`.
void runCsound(benchmark::State& state, const std::string& body, int block, const std::string& globals = "",
               const std::vector<float>* table = nullptr) {
    kxbench::CsoundPeer peer("a1, a2 ins\n" + body, kRate, block, 2, globals);
    if (table != nullptr) {
        int length = 0;
        MYFLT* entries = peer.table(1, &length);
        if (entries == nullptr || length != int(table->size())) {
            state.SkipWithError("csound: no table");
            return;
        }
        for (int i = 0; i < length; ++i) entries[i] = MYFLT((*table)[std::size_t(i)]);
    }
    const StereoNoise& source = noise();
    report(state, block, kxbench::runStereoPeer(state, peer, kRate, block, source.left, source.right));
}

/// The vocoder's table: the noise's left channel (one second), held at 0.2 s, pitch ratio 1.
TWDSPBase* makeVocoder() {
    TWDSPBase* kernel = createPhaseLockedVocoderDSP(2, kRate);
    const auto& samples = noise().left;
    auto* table = static_cast<float*>(std::malloc(samples.size() * sizeof(float)));
    std::copy(samples.begin(), samples.end(), table);
    kernel->setUpTable(table, std::uint32_t(samples.size()));
    kernel->setParameter(TWPhaseLockedVocoderParameterPosition, 0.2F, true);
    kernel->setParameter(TWPhaseLockedVocoderParameterAmplitude, 1, true);
    kernel->setParameter(TWPhaseLockedVocoderParameterPitchRatio, 1, true);
    kernel->start();
    return kernel;
}

struct Case {
    const char* name;
    MakeNode make;             // nullptr: a kernel without a node
    MakeKernel kernel;
    std::string csound;        // the peer's body after "a1, a2 ins", or empty
    std::string globals;       // orchestra lines making table 1, filled with the noise
};

const std::vector<Case>& cases() {
    static const std::string noiseTable = "gitab ftgen 1, 0, -" + std::to_string(kNoiseFrames) + ", -2, 0";
    static const std::vector<Case> all{
        {"costello", [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWCostelloReverb::make(in); },
         [] { return createCostelloReverbDSP(2, kRate); }, "aL, aR reverbsc a1, a2, 0.6, 4000\nouts aL, aR", ""},
        {"zita", [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWZitaReverb::make(in); },
         [] { return createZitaReverbDSP(2, kRate); }, "", ""},
        {"chowning",
         [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWChowningReverb::make(in); },
         [] { return createChowningReverbDSP(2, kRate); }, "", ""},
        {"comb", [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWCombFilterReverb::make(in); },
         [] { return createCombFilterReverbDSP(2, kRate); }, "ay1 comb a1, 1, 0.1\nay2 comb a2, 1, 0.1\nouts ay1, ay2",
         ""},
        {"alpass",
         [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> {
             return TWFlatFrequencyResponseReverb::make(in);
         },
         [] { return createFlatFrequencyResponseReverbDSP(2, kRate); },
         "ay1 alpass a1, 0.5, 0.1\nay2 alpass a2, 0.5, 0.1\nouts ay1, ay2", ""},
        // A 0.1 s delay without feedback (vdelay3 has none).
        {"vdelay",
         [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWVariableDelay::make(in, 0.1, 0); },
         [] {
             TWDSPBase* k = createVariableDelayDSP(2, kRate);
             k->setParameter(TWVariableDelayParameterTime, 0.1F, true);
             return k;
         },
         "ay1 vdelay3 a1, a(100), 10000\nay2 vdelay3 a2, a(100), 10000\nouts ay1, ay2", ""},
        {"stereo_delay",
         [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> {
             return TWStereoDelay::make(in, 2, 0.3, 0.5, 0.5, true);
         },
         [] {
             TWDSPBase* k = createStereoDelayDSP(2, kRate);
             k->setParameter(TWStereoDelayParameterTime, 0.3F, true);
             k->setParameter(TWStereoDelayParameterFeedback, 0.5F, true);
             k->setParameter(TWStereoDelayParameterPingPong, 1, true);
             return k;
         },
         "", ""},
        {"mincer", nullptr, makeVocoder, "am mincer a(0.2), 1, 1, 1, 1, 2048, 4\nouts am, am", noiseTable},
        {"dripwater", nullptr, [] { return createDripDSP(2, kRate); },
         "ad dripwater 0.3, 0.9, 10, 0.2, 0, 450, 600, 750\nouts ad, ad", ""},
    };
    return all;
}

void registerCases() {
    TWSettings::setEnableLogging(false);
    for (const int block : {64, 512}) {
        for (const Case& c : cases()) {
            const std::string tag = std::string(c.name) + "_" + std::to_string(block);
            if (c.make) {
                benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                             [&c, block](benchmark::State& state) { runNode(state, c.make, block); });
            }
            const bool alone = !c.make;
            benchmark::RegisterBenchmark((tag + (alone ? "/ours" : "/kernel")).c_str(),
                                         [&c, block, alone](benchmark::State& state) {
                                             runKernel(state, c.kernel, block, alone);
                                         });
            if (c.csound.empty()) continue;
            benchmark::RegisterBenchmark((tag + "/csound").c_str(), [&c, block](benchmark::State& state) {
                runCsound(state, c.csound, block, c.globals, c.globals.empty() ? nullptr : &noise().left);
            });
        }
    }
}

const int registered = (registerCases(), 0);

} // namespace
