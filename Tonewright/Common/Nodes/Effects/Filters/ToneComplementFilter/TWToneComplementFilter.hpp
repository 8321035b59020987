#pragma once
// First-order high-pass complement of the tone filter node.
// The effect node recipe (TWEffectNode.hpp) over createToneComplementFilterDSP; the ramp duration is at address 1.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWToneComplementFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("aton");
    static constexpr std::array<TWEffectParameter, 1> parameters{{
        {"halfPowerPoint", "Half-Power Point (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 1000.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWToneComplementFilter.cpp", "init(_:halfPowerPoint:)", 82, 72};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWToneComplementFilterAudioUnit, TWToneComplementFilterTraits)

class TWToneComplementFilter : public TWEffectNode<TWToneComplementFilter, TWToneComplementFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWToneComplementFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double halfPowerPoint = defaultHalfPowerPoint);

    TW_EFFECT_PARAMETER(0, halfPowerPoint, HalfPowerPoint)

private:
    TWToneComplementFilter() = default;
};
