#pragma once
// Stereo gain stage: a left and a right gain, ramped in the kernel over `rampDuration` along the
// curve `rampType` chooses. The effect node recipe (TWEffectNode.hpp) over createBoosterDSP:
// addresses 0 and 1 the gains, 2 the ramp duration, 3 the ramp type.
//
// `gain` sets both sides: it holds the value last given to the initializer or to `gain`, and a
// write stores into `leftGain` and `rightGain` as well.

#include <atomic>
#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWBoosterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("bstr");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"leftGain", "Left Boosting Amount", 0.0, 2.0, platform::ParameterUnit::LinearGain, 1.0},
        {"rightGain", "Right Boosting Amount", 0.0, 2.0, platform::ParameterUnit::LinearGain, 1.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWBooster.cpp", "init(_:gain:)", 120, 109};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

class TWBoosterAudioUnit : public TWEffectAudioUnit<TWBoosterTraits> {
public:
    using TWEffectAudioUnit<TWBoosterTraits>::TWEffectAudioUnit;

    static constexpr std::uint64_t rampTypeAddress = 3;

    /// Stored only; the kernel holds the gains in force.
    double leftGain = 1.0;
    double rightGain = 1.0;
    /// The raw ramp type as the node last set it.
    int rampType = 0;
};

class TWBooster : public TWEffectNode<TWBooster, TWBoosterAudioUnit> {
public:
    /// The recipe's initializer: both gains (and `gain`) take the argument, then the kernel gets
    /// them, the ramp duration and the ramp type. A NaN gain keeps 1.
    static std::shared_ptr<TWBooster> make(std::shared_ptr<TWNode> input = nullptr, double gain = 1.0);

    TW_EFFECT_PARAMETER(0, leftGain, LeftGain)
    TW_EFFECT_PARAMETER(1, rightGain, RightGain)

    double gain() const { return gain_.load(std::memory_order_relaxed); }
    /// An equal value does nothing; otherwise both sides take it by the setter rule and `gain`
    /// stores it. NaN is refused.
    void setGain(double value);
    /// 20 · log10(gain); setting it sets `gain` to 10^(dB / 20).
    double dB() const;
    void setDB(double value);

    TWSettings::RampType rampType() const { return rampType_; }
    /// Always reaches the unit (stored there and sent to address 3), equal or not.
    void setRampType(TWSettings::RampType type);

private:
    TWBooster() = default;

    std::atomic<double> gain_{1.0};
    TWSettings::RampType rampType_ = TWSettings::RampType::linear;
};
