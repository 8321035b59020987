#pragma once
// Automatic wah node: wah amount, dry/wet mix (a fraction) and overall level.
// The effect node recipe (TWEffectNode.hpp) over createAutoWahDSP; the ramp duration is at address 3.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWAutoWahTraits {
    static constexpr std::uint32_t subType = platform::fourCC("awah");
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"wah", "Wah Amount", 0.0, 1.0, platform::ParameterUnit::Generic, 0.0},
        {"mix", "Dry/Wet Mix", 0.0, 1.0, platform::ParameterUnit::Percent, 1.0},
        {"amplitude", "Overall level", 0.0, 1.0, platform::ParameterUnit::Generic, 0.1},
    }};
    static constexpr tw::EffectLogSite logSite{"TWAutoWah.cpp", "init(_:wah:mix:amplitude:)", 125, 115};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWAutoWahAudioUnit, TWAutoWahTraits)

class TWAutoWah : public TWEffectNode<TWAutoWah, TWAutoWahAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWAutoWah> make(std::shared_ptr<TWNode> input = nullptr,
        double wah = defaultWah,
        double mix = defaultMix,
        double amplitude = defaultAmplitude);

    TW_EFFECT_PARAMETER(0, wah, Wah)
    TW_EFFECT_PARAMETER(1, mix, Mix)
    TW_EFFECT_PARAMETER(2, amplitude, Amplitude)

private:
    TWAutoWah() = default;
};
