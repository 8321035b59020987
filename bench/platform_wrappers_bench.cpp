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

#include "NodeBench.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"

using namespace kxbench::nodes;

namespace {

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
void registerPair(const std::string& name) {
    for (const int block : {64, 512}) {
        const std::string base = name + "_b" + std::to_string(block);
        benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                     [block](benchmark::State& s) { runWrapper<Wrapper>(s, block); });
        benchmark::RegisterBenchmark((base + "/bare").c_str(),
                                     [block](benchmark::State& s) {
                                         runBareUnit(
                                             s, [] { return platform::AudioUnitEffect::make(Wrapper::ComponentDescription); },
                                             block);
                                     });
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
