#pragma once
// High-shelf section of the parametric equaliser as a node (its frequency is "centerFrequency", shown as a corner frequency).
// The effect node recipe (TWEffectNode.hpp) over createHighShelfParametricEqualizerFilterDSP; the ramp duration is at address 3.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWHighShelfParametricEqualizerFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("peq2");
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"centerFrequency", "Corner Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 1000.0},
        {"gain", "Gain", 0.0, 10.0, platform::ParameterUnit::Generic, 1.0},
        {"q", "Q", 0.0, 2.0, platform::ParameterUnit::Generic, 0.707},
    }};
    static constexpr tw::EffectLogSite logSite{"TWHighShelfParametricEqualizerFilter.cpp", "init(_:centerFrequency:gain:q:)", 128, 118};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWHighShelfParametricEqualizerFilterAudioUnit, TWHighShelfParametricEqualizerFilterTraits)

class TWHighShelfParametricEqualizerFilter : public TWEffectNode<TWHighShelfParametricEqualizerFilter, TWHighShelfParametricEqualizerFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWHighShelfParametricEqualizerFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double centerFrequency = defaultCenterFrequency,
        double gain = defaultGain,
        double q = defaultQ);

    TW_EFFECT_PARAMETER(0, centerFrequency, CenterFrequency)
    TW_EFFECT_PARAMETER(1, gain, Gain)
    TW_EFFECT_PARAMETER(2, q, Q)

private:
    TWHighShelfParametricEqualizerFilter() = default;
};
