/*
 * Declares a one-parameter filter node: the traits describe the cutoff, the unit type is generated
 * from the traits, and the node reads and writes the cutoff as parameter 0.
 */
#pragma once
// Second-order Butterworth high-pass filter node.
// The effect node recipe (TWEffectNode.hpp) over createHighPassButterworthFilterDSP; the ramp duration is at address 1.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWHighPassButterworthFilterTraits {
    // Part of the audio unit's identity, so it has to differ from the subtypes of the other
    // effects, such as "btbr" for the band-reject filter.
    static constexpr std::uint32_t subType = platform::fourCC("bthp");
    static constexpr std::array<TWEffectParameter, 1> parameters{{
        {"cutoffFrequency", "Cutoff Frequency (Hz)", 12.0, 20000.0, platform::ParameterUnit::Hertz, 500.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWHighPassButterworthFilter.cpp", "init(_:cutoffFrequency:)", 83, 73};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWHighPassButterworthFilterAudioUnit, TWHighPassButterworthFilterTraits)

class TWHighPassButterworthFilter : public TWEffectNode<TWHighPassButterworthFilter, TWHighPassButterworthFilterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWHighPassButterworthFilter> make(std::shared_ptr<TWNode> input = nullptr,
        double cutoffFrequency = defaultCutoffFrequency);

    TW_EFFECT_PARAMETER(0, cutoffFrequency, CutoffFrequency)

private:
    // Private, so callers get a node from make, already held by a shared_ptr.
    TWHighPassButterworthFilter() = default;
};
