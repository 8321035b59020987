/*
 * Defines the resonant filter as three layers: a traits struct with the parameter table, an audio
 * unit type made from it, and the node class callers use. Row 0 is the frequency and row 1 the
 * bandwidth, and the node's property indices follow that.
 */
#pragma once
// Second-order resonant band-pass filter node.
// The effect node recipe (TWEffectNode.hpp) over createResonantFilterDSP; the ramp duration is at address 2.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWResonantFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("resn");
    // Columns are identifier, display name, minimum, maximum, unit and default: bandwidth spans 0
    // to 10000 Hz and starts at 1000.
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"frequency", "Center frequency of the filter, or frequency position of the peak response.", 100.0, 20000.0, platform::ParameterUnit::Hertz, 4000.0},
        {"bandwidth", "Bandwidth of the filter.", 0.0, 10000.0, platform::ParameterUnit::Hertz, 1000.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWResonantFilter.cpp", "init(_:frequency:bandwidth:)", 106, 96};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

// Must precede the node class, which names this unit type as a template argument.
TW_EFFECT_UNIT(TWResonantFilterAudioUnit, TWResonantFilterTraits)

class TWResonantFilter : public TWEffectNode<TWResonantFilter, TWResonantFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWResonantFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double frequency = defaultFrequency,
        double bandwidth = defaultBandwidth);

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, bandwidth, Bandwidth)

private:
    TWResonantFilter() = default;
};
