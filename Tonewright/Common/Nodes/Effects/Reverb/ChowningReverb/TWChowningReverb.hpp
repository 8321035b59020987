#pragma once
// Chowning reverb node: a reverb without parameters. The effect node recipe (TWEffectNode.hpp)
// over createChowningReverbDSP with an empty tree; the ramp duration is at address 0, where the
// kernel ignores it.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWChowningReverbTraits {
    static constexpr std::uint32_t subType = platform::fourCC("jcrv");
    static constexpr std::array<TWEffectParameter, 0> parameters{};
    /// No "Parameter Tree Failed" line: the initializer never looks at the tree.
    static constexpr tw::EffectLogSite logSite{"TWChowningReverb.cpp", "init(_:)", 0, 51};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWChowningReverbAudioUnit, TWChowningReverbTraits)

class TWChowningReverb : public TWEffectNode<TWChowningReverb, TWChowningReverbAudioUnit> {
public:
    /// Registers and instantiates the unit and connects the input, if any; sends nothing.
    static std::shared_ptr<TWChowningReverb> make(std::shared_ptr<TWNode> input = nullptr);

private:
    TWChowningReverb() = default;
};
