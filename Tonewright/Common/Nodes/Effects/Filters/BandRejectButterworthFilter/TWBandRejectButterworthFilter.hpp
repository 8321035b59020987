/*
 * Describes the band-reject filter as data and leaves the behaviour to the shared recipe. The
 * traits feed the audio unit type, the unit type feeds the node template, and the node's accessors
 * reach the parameters by their index in the traits' table.
 */
#pragma once
// Second-order Butterworth band-reject filter node: centre frequency and bandwidth in hertz.
// The effect node recipe (TWEffectNode.hpp) over createBandRejectButterworthFilterDSP; the ramp duration is at address 2.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWBandRejectButterworthFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("btbr");
    // A row's position is its parameter index: centerFrequency is 0 and bandwidth 1, which puts
    // the ramp duration next, at 2. Adding a row moves that address too.
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"centerFrequency", "Center Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 3000.0},
        {"bandwidth", "Bandwidth (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, 2000.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWBandRejectButterworthFilter.cpp", "init(_:centerFrequency:bandwidth:)", 106, 96};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

// Has to precede the node class, which names this unit type as a template argument.
TW_EFFECT_UNIT(TWBandRejectButterworthFilterAudioUnit, TWBandRejectButterworthFilterTraits)

class TWBandRejectButterworthFilter : public TWEffectNode<TWBandRejectButterworthFilter, TWBandRejectButterworthFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWBandRejectButterworthFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double centerFrequency = defaultCenterFrequency,
        double bandwidth = defaultBandwidth);

    TW_EFFECT_PARAMETER(0, centerFrequency, CenterFrequency)
    TW_EFFECT_PARAMETER(1, bandwidth, Bandwidth)

private:
    TWBandRejectButterworthFilter() = default;
};
