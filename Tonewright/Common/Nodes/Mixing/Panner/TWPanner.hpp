#pragma once
// Stereo panner node over createPannerDSP (equal power over the first two channels). The effect
// node recipe (TWEffectNode.hpp) with pan at address 0 and the ramp duration at 1. Neither node
// nor kernel clamps the pan: a value outside −1 … 1 is stored and forwarded as it is.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWPannerTraits {
    static constexpr std::uint32_t subType = platform::fourCC("pan2");
    static constexpr std::array<TWEffectParameter, 1> parameters{{
        {"pan", "Panning. A value of -1 is hard left, and a value of 1 is hard right, and 0 is center.", -1.0, 1.0,
         platform::ParameterUnit::Generic, 0.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWPanner.cpp", "init(_:pan:)", 82, 72};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWPannerAudioUnit, TWPannerTraits)

class TWPanner : public TWEffectNode<TWPanner, TWPannerAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWPanner> make(std::shared_ptr<TWNode> input = nullptr, double pan = defaultPan);

    TW_EFFECT_PARAMETER(0, pan, Pan)

private:
    TWPanner() = default;
};
