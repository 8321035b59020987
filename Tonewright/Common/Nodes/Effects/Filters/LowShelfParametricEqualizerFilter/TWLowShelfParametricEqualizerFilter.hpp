/*
 * Declares the low-shelf node from a traits table, a unit type generated from it and a node class
 * over both. The table, the accessors and the list passed to build share one numbering, so they
 * have to change together.
 */
#pragma once
// Low-shelf section of the parametric equaliser as a node.
// The effect node recipe (TWEffectNode.hpp) over createLowShelfParametricEqualizerFilterDSP; the ramp duration is at address 3.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWLowShelfParametricEqualizerFilterTraits {
    // Differs from the high shelf's "peq2" so that the two equaliser sections register as separate
    // units.
    static constexpr std::uint32_t subType = platform::fourCC("peq1");
    // The default q of 0.707 is about 1/√2. The three rows take indices 0 to 2, and the ramp
    // duration follows at 3.
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"cornerFrequency", "Corner Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 1000.0},
        {"gain", "Gain", 0.0, 10.0, platform::ParameterUnit::Generic, 1.0},
        {"q", "Q", 0.0, 2.0, platform::ParameterUnit::Generic, 0.707},
    }};
    static constexpr tw::EffectLogSite logSite{"TWLowShelfParametricEqualizerFilter.cpp", "init(_:cornerFrequency:gain:q:)", 128, 118};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWLowShelfParametricEqualizerFilterAudioUnit, TWLowShelfParametricEqualizerFilterTraits)

class TWLowShelfParametricEqualizerFilter : public TWEffectNode<TWLowShelfParametricEqualizerFilter, TWLowShelfParametricEqualizerFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWLowShelfParametricEqualizerFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double cornerFrequency = defaultCornerFrequency,
        double gain = defaultGain,
        double q = defaultQ);

    TW_EFFECT_PARAMETER(0, cornerFrequency, CornerFrequency)
    TW_EFFECT_PARAMETER(1, gain, Gain)
    TW_EFFECT_PARAMETER(2, q, Q)

private:
    TWLowShelfParametricEqualizerFilter() = default;
};
