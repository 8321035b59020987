#pragma once
// Pitch shifter node over createPitchShifterDSP (a delay-line shifter per channel): shift in
// semitones, window size and crossfade in samples. The effect node recipe (TWEffectNode.hpp) with
// shift, windowSize and crossfade at addresses 0 to 2 and the ramp duration at 3. The window and
// crossfade carry the hertz unit although they count samples. The kernel clamps each value to its
// tree range (shift −24 … 24, the others 0 … 10000); the node keeps what was set.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWPitchShifterTraits {
    static constexpr std::uint32_t subType = platform::fourCC("pshf");
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"shift", "Pitch shift (in semitones)", -24.0, 24.0, platform::ParameterUnit::RelativeSemiTones, 0.0},
        {"windowSize", "Window size (in samples)", 0.0, 10000.0, platform::ParameterUnit::Hertz, 1024.0},
        {"crossfade", "Crossfade (in samples)", 0.0, 10000.0, platform::ParameterUnit::Hertz, 512.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWPitchShifter.cpp", "init(_:shift:windowSize:crossfade:)", 128, 118};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWPitchShifterAudioUnit, TWPitchShifterTraits)

class TWPitchShifter : public TWEffectNode<TWPitchShifter, TWPitchShifterAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWPitchShifter> make(std::shared_ptr<TWNode> input = nullptr, double shift = defaultShift,
                                                double windowSize = defaultWindowSize,
                                                double crossfade = defaultCrossfade);

    TW_EFFECT_PARAMETER(0, shift, Shift)
    TW_EFFECT_PARAMETER(1, windowSize, WindowSize)
    TW_EFFECT_PARAMETER(2, crossfade, Crossfade)

private:
    TWPitchShifter() = default;
};
