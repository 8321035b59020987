/*
 * Declares the bit crusher's parameter table, its unit type and its node, where the table's row
 * order links the three.
 */
#pragma once
// Bit-depth and sample-rate reduction. The effect node recipe (TWEffectNode.hpp) over
// createBitCrusherDSP; the ramp duration is at address 2.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWBitCrusherTraits {
    static constexpr std::uint32_t subType = platform::fourCC("btcr");
    // A row's index is its address: bitDepth is 0, sampleRate is 1. The accessors below and the
    // value list in make() rely on this order, so moving a row means changing both.
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"bitDepth", "Bit Depth", 1.0, 24.0, platform::ParameterUnit::Generic, 8.0},
        {"sampleRate", "Sample Rate (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, 10000.0},
    }};
    static constexpr tw::EffectLogSite logSite{"TWBitCrusher.cpp", "init(_:bitDepth:sampleRate:)", 104, 94};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWBitCrusherAudioUnit, TWBitCrusherTraits)

class TWBitCrusher : public TWEffectNode<TWBitCrusher, TWBitCrusherAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWBitCrusher> make(std::shared_ptr<TWNode> input = nullptr, double bitDepth = defaultBitDepth,
        double sampleRate = defaultSampleRate);

    TW_EFFECT_PARAMETER(0, bitDepth, BitDepth)
    TW_EFFECT_PARAMETER(1, sampleRate, SampleRate)

protected:
    // Not public, so that nodes come from make(), already held by a shared_ptr.
    TWBitCrusher() = default;
};
