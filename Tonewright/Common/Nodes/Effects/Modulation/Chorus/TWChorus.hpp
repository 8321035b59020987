#pragma once
// Chorus node over the modulated-delay kernel in chorus mode (createChorusDSP): the effect node
// recipe (TWEffectNode.hpp) with frequency, depth, feedback and dry/wet mix at addresses 0 to 3,
// the ramp duration at 4 and an integer chorus mode at 5, after the ramp duration. Nothing is
// clamped by the node or the kernel; the kernel truncates the mode and treats all but 1, 2 and 3
// as 0.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWChorusTraits {
    static constexpr std::uint32_t subType = platform::fourCC("chrs");
    // Bounds and defaults are single-precision constants widened to double.
    static constexpr std::array<TWEffectParameter, 4> parameters{{
        {"frequency", "Frequency (Hz)", double(0.1F), double(10.0F), platform::ParameterUnit::Hertz, double(1.0F)},
        {"depth", "Depth 0-1", double(0.0F), double(1.0F), platform::ParameterUnit::Generic, double(0.25F)},
        {"feedback", "Feedback 0-1", double(0.0F), double(0.95F), platform::ParameterUnit::Generic, double(0.0F)},
        {"dryWetMix", "Dry Wet Mix 0-1", double(0.0F), double(1.0F), platform::ParameterUnit::Generic, double(0.25F)},
    }};
    static constexpr std::uint64_t chorusModeAddress = 5;
    static constexpr tw::EffectLogSite logSite{"TWChorus.cpp", "init(_:frequency:depth:feedback:dryWetMix:chorusMode:)",
                                               156, 146};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

/// The recipe's tree plus "chorusMode" (0 … 3, indexed) at address 5, last among the children.
class TWChorusAudioUnit : public TWEffectAudioUnit<TWChorusTraits> {
public:
    using TWEffectAudioUnit<TWChorusTraits>::TWEffectAudioUnit;

protected:
    void initializeUnit() override;
};

class TWChorus : public TWEffectNode<TWChorus, TWChorusAudioUnit> {
public:
    static constexpr int defaultChorusMode = 0;

    /// The recipe's initializer (TWEffectNode::build); then the chorus mode goes to address 5.
    static std::shared_ptr<TWChorus> make(std::shared_ptr<TWNode> input = nullptr, double frequency = defaultFrequency,
                                          double depth = defaultDepth, double feedback = defaultFeedback,
                                          double dryWetMix = defaultDryWetMix, int chorusMode = defaultChorusMode);

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, depth, Depth)
    TW_EFFECT_PARAMETER(2, feedback, Feedback)
    TW_EFFECT_PARAMETER(3, dryWetMix, DryWetMix)

    int chorusMode() const { return chorusMode_; }
    /// The setter rule with integers, at address 5.
    void setChorusMode(int mode);
    const std::shared_ptr<platform::Parameter>& chorusModeParameter() const { return chorusModeParameter_; }

protected:
    TWChorus() = default;
    /// make() on a node of a derived class.
    static void initialize(const std::shared_ptr<TWChorus>& node, const std::shared_ptr<TWNode>& input, double frequency,
                           double depth, double feedback, double dryWetMix, int chorusMode);

private:

    int chorusMode_ = defaultChorusMode;
    std::shared_ptr<platform::Parameter> chorusModeParameter_;
};
