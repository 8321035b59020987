#pragma once
// Variable delay node: delay time (changeable while it runs) and feedback. The effect node recipe
// (TWEffectNode.hpp) over createVariableDelayDSP; the ramp duration is at address 2. The kernel's
// lines always hold 10 seconds.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWVariableDelayTraits {
    static constexpr std::uint32_t subType = platform::fourCC("vdla");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"time", "Delay time (Seconds)", 0.0, 10.0, platform::ParameterUnit::Seconds, 0.0},
        {"feedback", "Feedback (%)", 0.0, 1.0, platform::ParameterUnit::Generic, 0.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWVariableDelay.cpp", "init(_:time:feedback:maximumDelayTime:)", 110,
                                               100};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWVariableDelayAudioUnit, TWVariableDelayTraits)

class TWVariableDelay : public TWEffectNode<TWVariableDelay, TWVariableDelayAudioUnit> {
public:
    static constexpr double defaultMaximumDelayTime = 5;

    /// The recipe's initializer (TWEffectNode::build). `maximumDelayTime` has no effect.
    static std::shared_ptr<TWVariableDelay> make(std::shared_ptr<TWNode> input = nullptr, double time = defaultTime,
                                                 double feedback = defaultFeedback,
                                                 double maximumDelayTime = defaultMaximumDelayTime);

    TW_EFFECT_PARAMETER(0, time, Time)
    TW_EFFECT_PARAMETER(1, feedback, Feedback)

    /// Empties the delay lines; nothing without a unit.
    void clear();

private:
    TWVariableDelay() = default;
};
