#pragma once
// Second-order band equaliser node: centre frequency, bandwidth in hertz and a linear gain 0 … 10.
// The effect node recipe (TWEffectNode.hpp) over createEqualizerFilterDSP; the ramp duration is at address 3.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWEqualizerFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("eqfl");
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"centerFrequency", "Center Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 1000.0},
        {"bandwidth", "Bandwidth (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, 100.0},
        {"gain", "Gain (%)", 0.0, 10.0, platform::ParameterUnit::Percent, 10.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWEqualizerFilter.cpp", "init(_:centerFrequency:bandwidth:gain:)", 131, 121};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWEqualizerFilterAudioUnit, TWEqualizerFilterTraits)

class TWEqualizerFilter : public TWEffectNode<TWEqualizerFilter, TWEqualizerFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWEqualizerFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double centerFrequency = defaultCenterFrequency,
        double bandwidth = defaultBandwidth,
        double gain = defaultGain);

    TW_EFFECT_PARAMETER(0, centerFrequency, CenterFrequency)
    TW_EFFECT_PARAMETER(1, bandwidth, Bandwidth)
    TW_EFFECT_PARAMETER(2, gain, Gain)

private:
    TWEqualizerFilter() = default;
};
