#pragma once
// Narrows the stereo image by mixing each of the two channels with the other by an amount. The
// effect node recipe (TWEffectNode.hpp) over createStereoFieldLimiterDSP; the ramp duration is at
// address 1.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWStereoFieldLimiterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("sflm");
    static constexpr std::array<TWEffectParameter, 1> parameters{{
        {"amount", "Limiting amount", 0.0, 1.0, platform::ParameterUnit::Generic, 1.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWStereoFieldLimiter.cpp", "init(_:amount:)", 75, 64};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWStereoFieldLimiterAudioUnit, TWStereoFieldLimiterTraits)

class TWStereoFieldLimiter : public TWEffectNode<TWStereoFieldLimiter, TWStereoFieldLimiterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWStereoFieldLimiter> make(std::shared_ptr<TWNode> input = nullptr, double amount = 1.0);

    double amount() const { return value(0); }
    void setAmount(double newValue) { setValue(0, newValue); }
    const std::shared_ptr<platform::Parameter>& amountParameter() const { return parameter(0); }

protected:
    TWStereoFieldLimiter() = default;
};
