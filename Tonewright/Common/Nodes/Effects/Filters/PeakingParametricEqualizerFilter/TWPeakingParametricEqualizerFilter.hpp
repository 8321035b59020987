/*
 * Describes the peaking filter's parameters in a traits struct, makes an audio unit type from it
 * and wraps that unit in a node class. The traits table, the property indices and the value list
 * in make() share one order, so a change to one has to be made in all three.
 */
#pragma once
// Peaking section of the parametric equaliser as a node.
// The effect node recipe (TWEffectNode.hpp) over createPeakingParametricEqualizerFilterDSP; the ramp duration is at address 3.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWPeakingParametricEqualizerFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("peq0");
    // Columns are identifier, display name, minimum, maximum, unit and default: gain runs from 0
    // to 10 and starts at 1.
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"centerFrequency", "Center Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 1000.0},
        {"gain", "Gain", 0.0, 10.0, platform::ParameterUnit::Generic, 1.0},
        {"q", "Q", 0.0, 2.0, platform::ParameterUnit::Generic, 0.707},
    }};
    static constexpr tw::EffectLogSite logSite{"TWPeakingParametricEqualizerFilter.cpp", "init(_:centerFrequency:gain:q:)", 128, 118};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWPeakingParametricEqualizerFilterAudioUnit, TWPeakingParametricEqualizerFilterTraits)

class TWPeakingParametricEqualizerFilter : public TWEffectNode<TWPeakingParametricEqualizerFilter, TWPeakingParametricEqualizerFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWPeakingParametricEqualizerFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double centerFrequency = defaultCenterFrequency,
        double gain = defaultGain,
        double q = defaultQ);

    // Each index is the parameter's row in the traits table.
    TW_EFFECT_PARAMETER(0, centerFrequency, CenterFrequency)
    TW_EFFECT_PARAMETER(1, gain, Gain)
    TW_EFFECT_PARAMETER(2, q, Q)

private:
    // Private, so outside code obtains nodes through make(), which also runs build().
    TWPeakingParametricEqualizerFilter() = default;
};
