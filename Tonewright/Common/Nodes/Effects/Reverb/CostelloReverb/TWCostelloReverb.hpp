#pragma once
// Costello reverb node: feedback and low-pass cutoff frequency. The effect node recipe
// (TWEffectNode.hpp) over createCostelloReverbDSP; the ramp duration is at address 2.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWCostelloReverbTraits {
    static constexpr std::uint32_t subType = platform::fourCC("rvsc");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"feedback", "Feedback", 0.0, 1.0, platform::ParameterUnit::Generic, 0.6},
        {"cutoffFrequency", "Cutoff Frequency", 12.0, 20000.0, platform::ParameterUnit::Hertz, 4000.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWCostelloReverb.cpp", "init(_:feedback:cutoffFrequency:)", 110, 100};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWCostelloReverbAudioUnit, TWCostelloReverbTraits)

class TWCostelloReverb : public TWEffectNode<TWCostelloReverb, TWCostelloReverbAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWCostelloReverb> make(std::shared_ptr<TWNode> input = nullptr,
                                                  double feedback = defaultFeedback,
                                                  double cutoffFrequency = defaultCutoffFrequency);

    TW_EFFECT_PARAMETER(0, feedback, Feedback)
    TW_EFFECT_PARAMETER(1, cutoffFrequency, CutoffFrequency)

    /// Presets: each sets the cutoff frequency, then the feedback, through their setters.
    void presetShortTailCostelloReverb();
    void presetLowRingingLongTailCostelloReverb();
    /// Logs the current values as the source of a new preset, one line per log call.
    void printCurrentValuesAsPreset() const;

private:
    TWCostelloReverb() = default;
};
