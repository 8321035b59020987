// The platform wrappers whose unit is the node itself (distortion, decimator, ring modulator,
// delay, reverb, second reverb) against their bare units, offline in the engine at 44.1 kHz
// stereo, 64- and 512-frame cycles, every unit at its wrapper's defaults.
//
// "<wrapper>_b<cycle>/ours": an engine rendering source → wrapper node → output. "/bare": an
// engine rendering source → a unit made directly (the registered one, or the delay or reverb by
// its plain constructor) → output. Each is timed alternately with a third engine rendering
// source → output (runPaired), so both figures are net of the source and the engine's cycle.
// Both sources play the same precomputed stereo noise, a cycle at a time. These wrappers add no
// node to the graph, so ours / bare should stay near 1: the figures are each unit's cost in the
// engine and show that the wrapper leaves it alone.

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
#include "Platform/AudioUnit/BuiltIn/AudioUnitDelay.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitReverb.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDecimator.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDistortion.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWReverb2.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWRingModulator.hpp"

using namespace kxbench::nodes;

namespace {

using MakeNode = std::function<std::shared_ptr<TWNode>(std::shared_ptr<TWNode> input)>;

void registerUnitPair(const std::string& name, const MakeNode& node, const MakeUnit& unit) {
    for (const int block : {64, 512}) {
        const std::string base = name + "_b" + std::to_string(block);
        benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                     [node, block](benchmark::State& s) { runNode(s, node, block); });
        benchmark::RegisterBenchmark((base + "/bare").c_str(),
                                     [unit, block](benchmark::State& s) { runBareUnit(s, unit, block); });
    }
}

template <typename Wrapper>
MakeNode wrapperNode() {
    return [](std::shared_ptr<TWNode> input) -> std::shared_ptr<TWNode> { return Wrapper::make(std::move(input)); };
}

/// The registered unit at the parameters the wrapper sends by default.
template <typename Wrapper>
MakeUnit unitAsWrapperSends(const platform::ComponentDescription& description) {
    return [description] {
        auto unit = platform::AudioUnitEffect::make(description);
        for (const auto& row : Wrapper::parameterTable) {
            platform::AudioUnitParameters::set(unit->audioUnit(), row.id, platform::AudioUnitScopeID::Global, 0,
                                               static_cast<float>(row.initial * row.factor), 0);
        }
        return unit;
    };
}

const bool kUnitWrapperBenchmarks = [] {
    registerUnitPair("distortion", wrapperNode<TWDistortion>(), unitAsWrapperSends<TWDistortion>(TWDistortion::ComponentDescription));
    registerUnitPair("decimator", wrapperNode<TWDecimator>(), [] {
        auto unit = unitAsWrapperSends<TWDecimator>(TWDecimator::ComponentDescription)();
        for (const platform::AudioUnitParameterID silenced : {9u, 13u, 2u}) {
            platform::AudioUnitParameters::set(unit->audioUnit(), silenced, platform::AudioUnitScopeID::Global, 0, 0, 0);
        }
        return unit;
    });
    registerUnitPair("ring_modulator", wrapperNode<TWRingModulator>(), [] {
        auto unit = unitAsWrapperSends<TWRingModulator>(TWRingModulator::ComponentDescription)();
        platform::AudioUnitParameters::set(unit->audioUnit(), 13, platform::AudioUnitScopeID::Global, 0, 100, 0);
        return unit;
    });
    registerUnitPair("reverb2", wrapperNode<TWReverb2>(), unitAsWrapperSends<TWReverb2>(TWReverb2::cd));
    registerUnitPair("delay", wrapperNode<TWDelay>(), [] {
        return std::static_pointer_cast<platform::AudioUnitEffect>(platform::AudioUnitDelay::make());
    });
    registerUnitPair("reverb", wrapperNode<TWReverb>(), [] {
        auto unit = platform::AudioUnitReverb::make();
        unit->setWetDryMix(50);
        return std::static_pointer_cast<platform::AudioUnitEffect>(unit);
    });
    return true;
}();

} // namespace
