/*
 * Declares the TB-303 style filter's parameter table, the audio unit type based on it and the node
 * class that exposes each row as a property. A value's position is its address throughout: in the
 * table, in the property indices and in the list make() passes to build(). Inserting a row
 * therefore shifts the later indices and also the ramp duration's address.
 */
#pragma once
// TB-303 style voltage-controlled filter node with distortion and resonance asymmetry.
// The effect node recipe (TWEffectNode.hpp) over createRolandTB303FilterDSP; the ramp duration is at address 4.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWRolandTB303FilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("tb3f");
    // Columns are identifier, display name, minimum, maximum, unit and default: distortion runs
    // from 0 to 4 and starts at 2.
    static constexpr std::array<TWEffectParameter, 4> parameters{{
        {"cutoffFrequency", "Cutoff Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 500.0},
        {"resonance", "Resonance", 0.0, 2.0, platform::ParameterUnit::Generic, 0.5},
        {"distortion", "Distortion", 0.0, 4.0, platform::ParameterUnit::Generic, 2.0},
        {"resonanceAsymmetry", "Resonance Asymmetry", 0.0, 1.0, platform::ParameterUnit::Generic, 0.5},
    }};
    static constexpr tw::EffectLogSite logSite{"TWRolandTB303Filter.cpp", "init(_:cutoffFrequency:resonance:distortion:resonanceAsymmetry:)", 151, 141};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWRolandTB303FilterAudioUnit, TWRolandTB303FilterTraits)

class TWRolandTB303Filter : public TWEffectNode<TWRolandTB303Filter, TWRolandTB303FilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWRolandTB303Filter> make(std::shared_ptr<TWNode> input = nullptr,
        double cutoffFrequency = defaultCutoffFrequency,
        double resonance = defaultResonance,
        double distortion = defaultDistortion,
        double resonanceAsymmetry = defaultResonanceAsymmetry);

    // Indices 0 to 3 cover the four table rows, which leaves 4 free for the ramp duration.
    TW_EFFECT_PARAMETER(0, cutoffFrequency, CutoffFrequency)
    TW_EFFECT_PARAMETER(1, resonance, Resonance)
    TW_EFFECT_PARAMETER(2, distortion, Distortion)
    TW_EFFECT_PARAMETER(3, resonanceAsymmetry, ResonanceAsymmetry)

private:
    TWRolandTB303Filter() = default;
};
