/*
 * Declares the low-pass node through its traits. Their table supplies the names, ranges and
 * defaults, the generated unit type carries them, and the node exposes each row as a typed
 * accessor and as an argument of make.
 */
#pragma once
// Korg-35 style low-pass filter node with saturation.
// The effect node recipe (TWEffectNode.hpp) over createKorgLowPassFilterDSP; the ramp duration is at address 3.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWKorgLowPassFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("klpf");
    // Each row gives the identifier, display name, minimum, maximum, unit and default. Unlike the
    // Butterworth filters, whose cutoff starts at 12 Hz, this one allows a cutoff of 0.
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"cutoffFrequency", "Filter cutoff", 0.0, 22050.0, platform::ParameterUnit::Hertz, 1000.0},
        {"resonance", "Filter resonance (should be between 0-2)", 0.0, 2.0, platform::ParameterUnit::Generic, 1.0},
        {"saturation", "Filter saturation.", 0.0, 10.0, platform::ParameterUnit::Generic, 0.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWKorgLowPassFilter.cpp", "init(_:cutoffFrequency:resonance:saturation:)", 128, 118};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

// Generates the unit type from the traits, so a change to the table needs no second edit here.
TW_EFFECT_UNIT(TWKorgLowPassFilterAudioUnit, TWKorgLowPassFilterTraits)

class TWKorgLowPassFilter : public TWEffectNode<TWKorgLowPassFilter, TWKorgLowPassFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWKorgLowPassFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double cutoffFrequency = defaultCutoffFrequency,
        double resonance = defaultResonance,
        double saturation = defaultSaturation);

    TW_EFFECT_PARAMETER(0, cutoffFrequency, CutoffFrequency)
    TW_EFFECT_PARAMETER(1, resonance, Resonance)
    TW_EFFECT_PARAMETER(2, saturation, Saturation)

private:
    TWKorgLowPassFilter() = default;
};
