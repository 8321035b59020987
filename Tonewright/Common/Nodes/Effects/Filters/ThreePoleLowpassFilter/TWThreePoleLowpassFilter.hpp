/*
 * Declares the three-pole low-pass filter's parameter table, the audio unit type made from it and
 * the node class over that unit. The order is distortion, cutoff, resonance, in the table as in
 * make() and the property indices, so positional arguments cannot be carried over from the ladder
 * filter, whose cutoff comes first.
 */
#pragma once
// 18 dB per octave low-pass filter node with distortion (distortion at address 0).
// The effect node recipe (TWEffectNode.hpp) over createThreePoleLowpassFilterDSP; the ramp duration is at address 3.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWThreePoleLowpassFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("lp18");
    // Rows marked Percent run from 0 to 2, not 0 to 100: the resonance default is 0.5 on that
    // scale.
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"distortion", "Distortion (%)", 0.0, 2.0, platform::ParameterUnit::Percent, 0.5},
        {"cutoffFrequency", "Cutoff Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 1500.0},
        {"resonance", "Resonance (%)", 0.0, 2.0, platform::ParameterUnit::Percent, 0.5},
    }};
    static constexpr tw::EffectLogSite logSite{"TWThreePoleLowpassFilter.cpp", "init(_:distortion:cutoffFrequency:resonance:)", 128, 118};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWThreePoleLowpassFilterAudioUnit, TWThreePoleLowpassFilterTraits)

class TWThreePoleLowpassFilter : public TWEffectNode<TWThreePoleLowpassFilter, TWThreePoleLowpassFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWThreePoleLowpassFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double distortion = defaultDistortion,
        double cutoffFrequency = defaultCutoffFrequency,
        double resonance = defaultResonance);

    // Each index has to equal the row of the same name in the traits table.
    TW_EFFECT_PARAMETER(0, distortion, Distortion)
    TW_EFFECT_PARAMETER(1, cutoffFrequency, CutoffFrequency)
    TW_EFFECT_PARAMETER(2, resonance, Resonance)

private:
    TWThreePoleLowpassFilter() = default;
};
