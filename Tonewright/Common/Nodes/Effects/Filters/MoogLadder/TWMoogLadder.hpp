#pragma once
// Resonant low-pass ladder filter node: cutoff frequency and resonance.
// The effect node recipe (TWEffectNode.hpp) over createMoogLadderDSP; the ramp duration is at address 2.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWMoogLadderTraits {
    static constexpr std::uint32_t subType = platform::fourCC("mgld");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"cutoffFrequency", "Cutoff Frequency (Hz)", 12.0, 22050.0, platform::ParameterUnit::Hertz, 1000.0},
        {"resonance", "Resonance (%)", 0.0, 2.0, platform::ParameterUnit::Percent, 0.5},
    }};
    static constexpr tw::EffectLogSite logSite{"TWMoogLadder.cpp", "init(_:cutoffFrequency:resonance:)", 109, 99};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWMoogLadderAudioUnit, TWMoogLadderTraits)

class TWMoogLadder : public TWEffectNode<TWMoogLadder, TWMoogLadderAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWMoogLadder> make(std::shared_ptr<TWNode> input = nullptr,
        double cutoffFrequency = defaultCutoffFrequency,
        double resonance = defaultResonance);

    TW_EFFECT_PARAMETER(0, cutoffFrequency, CutoffFrequency)
    TW_EFFECT_PARAMETER(1, resonance, Resonance)

    /// Presets: each sets the properties through their setters, in order.
    void presetFogMoogLadder();
    void presetDullNoiseMoogLadder();
    /// Logs the current values as the source of a new preset, one line per log call.
    void printCurrentValuesAsPreset() const;

private:
    TWMoogLadder() = default;
};
