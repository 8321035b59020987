#pragma once
// Comb-filter reverb node: reverb duration, with a loop duration fixed when it is built. The
// effect node recipe (TWEffectNode.hpp) over createCombFilterReverbDSP; the ramp duration is at
// address 1. The kernel keeps any reverb duration, negative ones included.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWCombFilterReverbTraits {
    static constexpr std::uint32_t subType = platform::fourCC("comb");
    static constexpr std::array<TWEffectParameter, 1> parameters{{
        {"reverbDuration", "Reverb Duration (Seconds)", 0.0, 10.0, platform::ParameterUnit::Seconds, 1.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWCombFilterReverb.cpp", "init(_:reverbDuration:loopDuration:)", 92, 81};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWCombFilterReverbAudioUnit, TWCombFilterReverbTraits)

class TWCombFilterReverb : public TWEffectNode<TWCombFilterReverb, TWCombFilterReverbAudioUnit> {
public:
    static constexpr double defaultLoopDuration = 0.1;

    /// The recipe's initializer (TWEffectNode::build). Once the unit is there and the input
    /// connected, and before the reverb duration is sent, the unit's kernel takes the loop
    /// duration (seconds), in force from its next initialisation (the render resources'
    /// allocation).
    static std::shared_ptr<TWCombFilterReverb> make(std::shared_ptr<TWNode> input = nullptr,
                                    double reverbDuration = defaultReverbDuration,
                                    double loopDuration = defaultLoopDuration);

    TW_EFFECT_PARAMETER(0, reverbDuration, ReverbDuration)

    /// Called by the recipe when the unit has been instantiated and the input connected.
    void unitInstantiated();

private:
    TWCombFilterReverb() = default;

    double loopDuration_ = defaultLoopDuration;
};
