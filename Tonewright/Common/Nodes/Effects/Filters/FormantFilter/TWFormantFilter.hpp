/*
 * Declares the formant filter in three layers: traits holding the parameter table, an audio unit
 * type made from them, and a node whose make and accessors work on that unit's parameters by
 * index.
 */
#pragma once
// Formant filter node: centre frequency, impulse-response attack and decay times.
// The effect node recipe (TWEffectNode.hpp) over createFormantFilterDSP; the ramp duration is at address 3.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWFormantFilterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("fofi");
    // Both times are in seconds, not milliseconds: the defaults 0.007 and 0.04 are 7 ms and 40 ms,
    // and the upper limit 0.1 is 100 ms.
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"centerFrequency", "Center Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 1000.0},
        {"attackDuration", "Impulse response attack time (Seconds)", 0.0, 0.1, platform::ParameterUnit::Seconds, 0.007},
        {"decayDuration", "Impulse reponse decay time (Seconds)", 0.0, 0.1, platform::ParameterUnit::Seconds, 0.04},
    }};
    static constexpr tw::EffectLogSite logSite{"TWFormantFilter.cpp", "init(_:centerFrequency:attackDuration:decayDuration:)", 130, 120};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWFormantFilterAudioUnit, TWFormantFilterTraits)

class TWFormantFilter : public TWEffectNode<TWFormantFilter, TWFormantFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWFormantFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double centerFrequency = defaultCenterFrequency,
        double attackDuration = defaultAttackDuration,
        double decayDuration = defaultDecayDuration);

    // The index must match the row of the same name in the traits' table. With the wrong index the
    // accessor would still compile but address another parameter.
    TW_EFFECT_PARAMETER(0, centerFrequency, CenterFrequency)
    TW_EFFECT_PARAMETER(1, attackDuration, AttackDuration)
    TW_EFFECT_PARAMETER(2, decayDuration, DecayDuration)

private:
    TWFormantFilter() = default;
};
