#pragma once
// First-order low-pass filter node set by its half-power point.
// The effect node recipe (TWEffectNode.hpp) over createToneFilterDSP; the ramp duration is at address 1.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWToneFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("tone");
    static constexpr std::array<TWEffectParameter, 1> parameters{{
        {"halfPowerPoint", "Half-Power Point (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 1000.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWToneFilter.cpp", "init(_:halfPowerPoint:)", 82, 72};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWToneFilterAudioUnit, TWToneFilterTraits)

class TWToneFilter : public TWEffectNode<TWToneFilter, TWToneFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWToneFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double halfPowerPoint = defaultHalfPowerPoint);

    TW_EFFECT_PARAMETER(0, halfPowerPoint, HalfPowerPoint)

private:
    TWToneFilter() = default;
};
