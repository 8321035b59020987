#pragma once
// DC-blocking filter node without parameters: the effect node recipe (TWEffectNode.hpp) with an
// empty tree, no ramp duration, nothing looked up or sent while it is built.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWDCBlockTraits {
    static constexpr std::uint32_t subType = platform::fourCC("dcbk");
    static constexpr std::array<TWEffectParameter, 0> parameters{};
    static constexpr tw::EffectLogSite logSite{"TWDCBlock.cpp", "init(_:)", 0, 39};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

/// Its tree stays the base's empty one.
class TWDCBlockAudioUnit : public TWAudioUnitBase {
public:
    using TraitsType = TWDCBlockTraits;
    using TWAudioUnitBase::TWAudioUnitBase;

    TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount) override;
    bool canProcessInPlace() const override { return true; }
};

class TWDCBlock : public TWEffectNodeBase<TWDCBlock, TWDCBlockAudioUnit> {
public:
    /// Registers and instantiates the unit and connects the input (if any) to bus 0.
    static std::shared_ptr<TWDCBlock> make(std::shared_ptr<TWNode> input = nullptr);

private:
    TWDCBlock() = default;
};
