/*
 * Declares the resonance node: traits with two parameters, a unit type made from them, and a node
 * that builds itself through make and reaches each parameter by index.
 */
#pragma once
// Modal resonance filter node: resonant frequency and quality factor.
// The effect node recipe (TWEffectNode.hpp) over createModalResonanceFilterDSP; the ramp duration is at address 2.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWModalResonanceFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("modf");
    // With the defaults, build receives {500, 50}: 500 Hz for index 0 and a unitless 50 for index
    // 1. The ramp duration takes the next address, 2.
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"frequency", "Resonant Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 500.0},
        {"qualityFactor", "Quality Factor", 0.0, 100.0, platform::ParameterUnit::Generic, 50.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWModalResonanceFilter.cpp", "init(_:frequency:qualityFactor:)", 107, 97};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWModalResonanceFilterAudioUnit, TWModalResonanceFilterTraits)

class TWModalResonanceFilter : public TWEffectNode<TWModalResonanceFilter, TWModalResonanceFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWModalResonanceFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double frequency = defaultFrequency,
        double qualityFactor = defaultQualityFactor);

    // These indices repeat the row order above, so reordering the table means renumbering here and
    // in make's value list.
    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, qualityFactor, QualityFactor)

private:
    TWModalResonanceFilter() = default;
};
