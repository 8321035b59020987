#pragma once
// Tremolo node over createTremoloDSP: the gain follows a low-frequency oscillator reading the
// table given when it is built (out = in × (1 − depth × oscillator)); with two channels the gain
// sweeps at the frequency value. The node keeps no reference to its table.
// The effect node recipe (TWEffectNode.hpp) with frequency and depth at addresses 0 and 1 and the
// ramp duration at 2; the table is loaded into the kernel (setupWaveform with its count, then
// each value in index order) before the node is returned. An empty table leaves the kernel
// without one: it passes its input through. The kernel does not clamp.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

class TWTable;

struct TWTremoloTraits {
    static constexpr std::uint32_t subType = platform::fourCC("trem");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"frequency", "Frequency (Hz)", 0, 100, platform::ParameterUnit::Hertz, 10},
        {"depth", "Depth", 0, 1, platform::ParameterUnit::Generic, 1},
    }};
    static constexpr tw::EffectLogSite logSite{"TWTremolo.cpp", "init(_:frequency:depth:waveform:)", 111, 97};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWTremoloAudioUnit, TWTremoloTraits)

class TWTremolo : public TWEffectNode<TWTremolo, TWTremoloAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build), then the table's loading. Without a table
    /// a fresh 4096-value positive sine is used.
    static std::shared_ptr<TWTremolo> make(std::shared_ptr<TWNode> input = nullptr, double frequency = defaultFrequency,
                                          double depth = defaultDepth, std::shared_ptr<TWTable> waveform = nullptr);

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, depth, Depth)

protected:
    TWTremolo() = default;
    /// make() on a node of a derived class.
    static void initialize(const std::shared_ptr<TWTremolo>& node, const std::shared_ptr<TWNode>& input, double frequency,
                           double depth, std::shared_ptr<TWTable> waveform);
};
