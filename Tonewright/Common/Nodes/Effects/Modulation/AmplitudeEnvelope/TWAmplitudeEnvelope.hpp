#pragma once
// Attack-decay-sustain-release envelope node over createAmplitudeEnvelopeDSP: the effect node
// recipe (TWEffectNode.hpp) with four parameters at addresses 0 to 3 and the ramp duration at
// 4. start() opens the envelope's gate and stop() closes it: the input is always multiplied by
// the envelope, so a stopped node fades out over the release and then stays silent. A freshly
// built node is started but its gate is closed (silent until start()). The kernel does not
// clamp (a negative duration acts as 0).

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWAmplitudeEnvelopeTraits {
    static constexpr std::uint32_t subType = platform::fourCC("adsr");
    static constexpr std::array<TWEffectParameter, 4> parameters{{
        {"attackDuration", "Attack time", 0, 99, platform::ParameterUnit::Seconds, 0.1},
        {"decayDuration", "Decay time", 0, 99, platform::ParameterUnit::Seconds, 0.1},
        {"sustainLevel", "Sustain Level", 0, 99, platform::ParameterUnit::Generic, 1},
        {"releaseDuration", "Release time", 0, 99, platform::ParameterUnit::Seconds, 0.1},
    }};
    static constexpr tw::EffectLogSite logSite{
        "TWAmplitudeEnvelope.cpp", "init(_:attackDuration:decayDuration:sustainLevel:releaseDuration:)", 151, 141};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWAmplitudeEnvelopeAudioUnit, TWAmplitudeEnvelopeTraits)

class TWAmplitudeEnvelope : public TWEffectNode<TWAmplitudeEnvelope, TWAmplitudeEnvelopeAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWAmplitudeEnvelope> make(std::shared_ptr<TWNode> input = nullptr,
                                                     double attackDuration = defaultAttackDuration,
                                                     double decayDuration = defaultDecayDuration,
                                                     double sustainLevel = defaultSustainLevel,
                                                     double releaseDuration = defaultReleaseDuration);

    TW_EFFECT_PARAMETER(0, attackDuration, AttackDuration)
    TW_EFFECT_PARAMETER(1, decayDuration, DecayDuration)
    TW_EFFECT_PARAMETER(2, sustainLevel, SustainLevel)
    TW_EFFECT_PARAMETER(3, releaseDuration, ReleaseDuration)

private:
    TWAmplitudeEnvelope() = default;
};
