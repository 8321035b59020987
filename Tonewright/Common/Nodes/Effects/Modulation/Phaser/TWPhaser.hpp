/*
 * Describes a phaser to the shared effect recipe at compile time. The traits type carries the
 * subtype, parameter table, log site and kernel factory; the audio unit type is made from the
 * traits, and the node class from that unit. Table order, accessor indices and the argument order
 * of make() must agree, because a value finds its kernel parameter by number and not by name.
 */
#pragma once
// Notch phaser node over createPhaserDSP: the effect node recipe (TWEffectNode.hpp) with nine
// parameters at addresses 0 to 8 and the ramp duration at 9. The kernel clamps to the ranges.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWPhaserTraits {
    static constexpr std::uint32_t subType = platform::fourCC("phas");
    // A row's index is its address; the numbers are minimum, maximum and, after the unit, the
    // default. The ninth row, lfoBPM, is thus address 8, with range 24 to 360 and default 30.
    // Inserting a row shifts the address of every later one.
    static constexpr std::array<TWEffectParameter, 9> parameters{{
        {"notchMinimumFrequency", "Notch Minimum Frequency", 20, 5000, platform::ParameterUnit::Hertz, 100},
        {"notchMaximumFrequency", "Notch Maximum Frequency", 20, 10000, platform::ParameterUnit::Hertz, 800},
        {"notchWidth", "Between 10 and 5000", 10, 5000, platform::ParameterUnit::Hertz, 1000},
        {"notchFrequency", "Between 1.1 and 4", 1.1, 4, platform::ParameterUnit::Hertz, 1.5},
        {"vibratoMode", "Direct or Vibrato (default)", 0, 1, platform::ParameterUnit::Generic, 1},
        {"depth", "Between 0 and 1", 0, 1, platform::ParameterUnit::Generic, 1},
        {"feedback", "Between 0 and 1", 0, 1, platform::ParameterUnit::Generic, 0},
        {"inverted", "1 or 0", 0, 1, platform::ParameterUnit::Generic, 0},
        {"lfoBPM", "Between 24 and 360", 24, 360, platform::ParameterUnit::Generic, 30},
    }};
    static constexpr tw::EffectLogSite logSite{
        "TWPhaser.cpp",
        "init(_:notchMinimumFrequency:notchMaximumFrequency:notchWidth:notchFrequency:vibratoMode:depth:feedback:"
        "inverted:lfoBPM:)",
        267, 257};
    // Only declared here, so that users of the node need not include the kernel header.
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWPhaserAudioUnit, TWPhaserTraits)

class TWPhaser : public TWEffectNode<TWPhaser, TWPhaserAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWPhaser> make(std::shared_ptr<TWNode> input = nullptr,
                                          double notchMinimumFrequency = defaultNotchMinimumFrequency,
                                          double notchMaximumFrequency = defaultNotchMaximumFrequency,
                                          double notchWidth = defaultNotchWidth,
                                          double notchFrequency = defaultNotchFrequency,
                                          double vibratoMode = defaultVibratoMode, double depth = defaultDepth,
                                          double feedback = defaultFeedback, double inverted = defaultInverted,
                                          double lfoBPM = defaultLfoBPM);

    // The first argument must equal the parameter's row in the traits table: notchWidth is 2
    // because it is the third row.
    TW_EFFECT_PARAMETER(0, notchMinimumFrequency, NotchMinimumFrequency)
    TW_EFFECT_PARAMETER(1, notchMaximumFrequency, NotchMaximumFrequency)
    TW_EFFECT_PARAMETER(2, notchWidth, NotchWidth)
    TW_EFFECT_PARAMETER(3, notchFrequency, NotchFrequency)
    TW_EFFECT_PARAMETER(4, vibratoMode, VibratoMode)
    TW_EFFECT_PARAMETER(5, depth, Depth)
    TW_EFFECT_PARAMETER(6, feedback, Feedback)
    TW_EFFECT_PARAMETER(7, inverted, Inverted)
    TW_EFFECT_PARAMETER(8, lfoBPM, LfoBPM)

protected:
    // Protected, so outside code gets its nodes from make(), already shared, while subclasses can
    // still derive.
    TWPhaser() = default;
};
