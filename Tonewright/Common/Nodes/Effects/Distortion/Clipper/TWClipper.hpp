#pragma once
// Clips the signal at a limit with a sine-shaped knee. The effect node recipe (TWEffectNode.hpp)
// over createClipperDSP; the ramp duration is at address 1.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWClipperTraits {
    static constexpr std::uint32_t subType = platform::fourCC("clip");
    static constexpr std::array<TWEffectParameter, 1> parameters{{
        {"limit", "Threshold", 0.0, 1.0, platform::ParameterUnit::Generic, 1.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWClipper.cpp", "init(_:limit:)", 83, 73};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWClipperAudioUnit, TWClipperTraits)

class TWClipper : public TWEffectNode<TWClipper, TWClipperAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWClipper> make(std::shared_ptr<TWNode> input = nullptr, double limit = defaultLimit);

    TW_EFFECT_PARAMETER(0, limit, Limit)

protected:
    TWClipper() = default;
};
