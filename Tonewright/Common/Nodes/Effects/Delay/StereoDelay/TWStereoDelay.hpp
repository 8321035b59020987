#pragma once
// Stereo delay node: delay time, feedback, dry/wet mix and a ping-pong switch. The effect node
// recipe (TWEffectNode.hpp) over createStereoDelayDSP; the ramp duration is at address 4. The
// switch's tree parameter cannot ramp, and the node keeps it as a Bool (sent as 1.0 or 0.0).

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWStereoDelayTraits {
    static constexpr std::uint32_t subType = platform::fourCC("sdly");
    static constexpr std::array<TWEffectParameter, 4> parameters{{
        {"time", "Delay time (Seconds)", 0.0, 2.0, platform::ParameterUnit::Seconds, 0.0},
        {"feedback", "Feedback (%)", 0.0, 1.0, platform::ParameterUnit::Generic, 0.0},
        {"dryWetMix", "Dry-Wet Mix", 0.0, 1.0, platform::ParameterUnit::Generic, 0.5},
        {"pingPong", "Ping-Pong Mode", 0.0, 1.0, platform::ParameterUnit::Boolean, 0.0},
    }};
    static constexpr std::uint64_t pingPongAddress = 3;
    /// Readable and writable, without the can-ramp flag.
    static constexpr std::uint32_t pingPongFlags = 0xC0000000u;
    static constexpr tw::EffectLogSite logSite{"TWStereoDelay.cpp",
                                               "init(_:maximumDelayTime:time:feedback:dryWetMix:pingPong:)", 145, 135};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

class TWStereoDelayAudioUnit : public TWEffectAudioUnit<TWStereoDelayTraits> {
public:
    using TWEffectAudioUnit<TWStereoDelayTraits>::TWEffectAudioUnit;

protected:
    /// The recipe's tree, with the ping-pong switch made without the can-ramp flag.
    void initializeUnit() override;
};

class TWStereoDelay : public TWEffectNode<TWStereoDelay, TWStereoDelayAudioUnit> {
public:
    static constexpr bool defaultPingPong = false;

    /// The recipe's initializer (TWEffectNode::build). `maximumDelayTime` has no effect: the
    /// kernel's delay holds 2 seconds.
    static std::shared_ptr<TWStereoDelay> make(std::shared_ptr<TWNode> input = nullptr, double maximumDelayTime = 2,
                                               double time = defaultTime, double feedback = defaultFeedback,
                                               double dryWetMix = defaultDryWetMix, bool pingPong = defaultPingPong);

    TW_EFFECT_PARAMETER(0, time, Time)
    TW_EFFECT_PARAMETER(1, feedback, Feedback)
    TW_EFFECT_PARAMETER(2, dryWetMix, DryWetMix)

    bool pingPong() const { return value(Traits::pingPongAddress) != 0; }
    /// The setter rule, 1.0 for true and 0.0 for false.
    void setPingPong(bool on) { setValue(Traits::pingPongAddress, on ? 1.0 : 0.0); }
    const std::shared_ptr<platform::Parameter>& pingPongParameter() const {
        return parameter(Traits::pingPongAddress);
    }

    /// Zeroes the delay memory; nothing without a unit.
    void clear();

protected:
    TWStereoDelay() = default;
};
