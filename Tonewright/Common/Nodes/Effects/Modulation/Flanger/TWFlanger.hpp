#pragma once
// Flanger node over the modulated-delay kernel in flanger mode (createFlangerDSP): the effect
// node recipe (TWEffectNode.hpp) with frequency, depth, feedback (negative too) and dry/wet mix
// at addresses 0 to 3 and the ramp duration at 4. Nothing is clamped by the node or the kernel.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWFlangerTraits {
    static constexpr std::uint32_t subType = platform::fourCC("flgr");
    // Bounds and defaults are single-precision constants widened to double.
    static constexpr std::array<TWEffectParameter, 4> parameters{{
        {"frequency", "Frequency (Hz)", double(0.1F), double(10.0F), platform::ParameterUnit::Hertz, double(1.0F)},
        {"depth", "Depth 0-1", double(0.0F), double(1.0F), platform::ParameterUnit::Generic, double(0.25F)},
        {"feedback", "Feedback 0-1", double(-0.95F), double(0.95F), platform::ParameterUnit::Generic, double(0.0F)},
        {"dryWetMix", "Dry Wet Mix 0-1", double(0.0F), double(1.0F), platform::ParameterUnit::Generic, double(0.5F)},
    }};
    static constexpr tw::EffectLogSite logSite{"TWFlanger.cpp", "init(_:frequency:depth:feedback:dryWetMix:)", 138,
                                               127};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWFlangerAudioUnit, TWFlangerTraits)

class TWFlanger : public TWEffectNode<TWFlanger, TWFlangerAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWFlanger> make(std::shared_ptr<TWNode> input = nullptr, double frequency = defaultFrequency,
                                           double depth = defaultDepth, double feedback = defaultFeedback,
                                           double dryWetMix = defaultDryWetMix);

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, depth, Depth)
    TW_EFFECT_PARAMETER(2, feedback, Feedback)
    TW_EFFECT_PARAMETER(3, dryWetMix, DryWetMix)

protected:
    TWFlanger() = default;
};
