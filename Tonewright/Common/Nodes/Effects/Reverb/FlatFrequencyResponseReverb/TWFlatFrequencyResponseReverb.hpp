#pragma once
// All-pass (flat frequency response) reverb node: reverb duration, with a loop duration fixed
// when it is built. The effect node recipe (TWEffectNode.hpp) over
// createFlatFrequencyResponseReverbDSP; the ramp duration is at address 1. The kernel limits the
// reverb duration to 0 … 10 s.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWFlatFrequencyResponseReverbTraits {
    static constexpr std::uint32_t subType = platform::fourCC("alps");
    static constexpr std::array<TWEffectParameter, 1> parameters{{
        {"reverbDuration", "Reverb Duration (Seconds)", 0.0, 10.0, platform::ParameterUnit::Seconds, 0.5},
    }};
    static constexpr tw::EffectLogSite logSite{"TWFlatFrequencyResponseReverb.cpp", "init(_:reverbDuration:loopDuration:)", 95, 83};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWFlatFrequencyResponseReverbAudioUnit, TWFlatFrequencyResponseReverbTraits)

class TWFlatFrequencyResponseReverb : public TWEffectNode<TWFlatFrequencyResponseReverb, TWFlatFrequencyResponseReverbAudioUnit> {
public:
    static constexpr double defaultLoopDuration = 0.1;

    /// The recipe's initializer (TWEffectNode::build). Once the unit is there and the input
    /// connected, and before the reverb duration is sent, the unit's kernel takes the loop
    /// duration (seconds), in force from its next initialisation (the render resources'
    /// allocation).
    static std::shared_ptr<TWFlatFrequencyResponseReverb> make(std::shared_ptr<TWNode> input = nullptr,
                                    double reverbDuration = defaultReverbDuration,
                                    double loopDuration = defaultLoopDuration);

    TW_EFFECT_PARAMETER(0, reverbDuration, ReverbDuration)

    /// Called by the recipe when the unit has been instantiated and the input connected.
    void unitInstantiated();

private:
    TWFlatFrequencyResponseReverb() = default;

    double loopDuration_ = defaultLoopDuration;
};
