#pragma once
// String resonator node: a tuned feedback comb (fundamental frequency up to 10000 Hz, feedback 0 … 1).
// The effect node recipe (TWEffectNode.hpp) over createStringResonatorDSP; the ramp duration is at address 2.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWStringResonatorTraits {
    static constexpr std::uint32_t subType = platform::fourCC("stre");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"fundamentalFrequency", "Fundamental Frequency (Hz)", 12.0, 10000.0, platform::ParameterUnit::Hertz, 100.0},
        {"feedback", "Feedback (%)", 0.0, 1.0, platform::ParameterUnit::Generic, 0.95},
    }};
    static constexpr tw::EffectLogSite logSite{"TWStringResonator.cpp", "init(_:fundamentalFrequency:feedback:)", 110, 100};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWStringResonatorAudioUnit, TWStringResonatorTraits)

class TWStringResonator : public TWEffectNode<TWStringResonator, TWStringResonatorAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWStringResonator> make(std::shared_ptr<TWNode> input = nullptr,
        double fundamentalFrequency = defaultFundamentalFrequency,
        double feedback = defaultFeedback);

    TW_EFFECT_PARAMETER(0, fundamentalFrequency, FundamentalFrequency)
    TW_EFFECT_PARAMETER(1, feedback, Feedback)

private:
    TWStringResonator() = default;
};
