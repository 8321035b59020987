#pragma once
// Second-order Butterworth band-pass filter node: centre frequency and bandwidth in hertz.
// The effect node recipe (TWEffectNode.hpp) over createBandPassButterworthFilterDSP; the ramp duration is at address 2.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWBandPassButterworthFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("btbp");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"centerFrequency", "Center Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 2000.0},
        {"bandwidth", "Bandwidth (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, 100.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWBandPassButterworthFilter.cpp", "init(_:centerFrequency:bandwidth:)", 106, 96};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWBandPassButterworthFilterAudioUnit, TWBandPassButterworthFilterTraits)

class TWBandPassButterworthFilter : public TWEffectNode<TWBandPassButterworthFilter, TWBandPassButterworthFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWBandPassButterworthFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double centerFrequency = defaultCenterFrequency,
        double bandwidth = defaultBandwidth);

    TW_EFFECT_PARAMETER(0, centerFrequency, CenterFrequency)
    TW_EFFECT_PARAMETER(1, bandwidth, Bandwidth)

private:
    TWBandPassButterworthFilter() = default;
};
