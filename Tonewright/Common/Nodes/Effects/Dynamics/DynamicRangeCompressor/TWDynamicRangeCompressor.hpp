#pragma once
// A compressor with ratio, threshold, attack and release. The effect node recipe
// (TWEffectNode.hpp) over createDynamicRangeCompressorDSP; the ramp duration is at address 4 and
// the kernel reports its compression amount at address 5.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWDynamicRangeCompressorTraits {
    static constexpr std::uint32_t subType = platform::fourCC("cpsr");
    // The ratio carries the hertz unit.
    static constexpr std::array<TWEffectParameter, 4> parameters{{
        {"ratio", "Ratio to compress with, a value > 1 will compress", 0.01, 100.0, platform::ParameterUnit::Hertz, 1.0},
        {"threshold", "Threshold (in dB) 0 = max", -100.0, 0.0, platform::ParameterUnit::Generic, 0.0},
        {"attackDuration", "Attack duration", 0.0, 1.0, platform::ParameterUnit::Seconds, 0.1},
        {"releaseDuration", "Release duration", 0.0, 1.0, platform::ParameterUnit::Seconds, 0.1},
    }};
    static constexpr tw::EffectLogSite logSite{
        "TWDynamicRangeCompressor.cpp", "init(_:ratio:threshold:attackDuration:releaseDuration:)", 155, 145};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_EFFECT_UNIT(TWDynamicRangeCompressorAudioUnit, TWDynamicRangeCompressorTraits)

class TWDynamicRangeCompressor : public TWEffectNode<TWDynamicRangeCompressor, TWDynamicRangeCompressorAudioUnit> {
public:
    /// The kernel's read-only address of the compression amount.
    static constexpr std::uint64_t compressionAmountAddress = 5;

    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWDynamicRangeCompressor> make(std::shared_ptr<TWNode> input = nullptr,
        double ratio = defaultRatio, double threshold = defaultThreshold,
        double attackDuration = defaultAttackDuration, double releaseDuration = defaultReleaseDuration);

    TW_EFFECT_PARAMETER(0, ratio, Ratio)
    TW_EFFECT_PARAMETER(1, threshold, Threshold)
    TW_EFFECT_PARAMETER(2, attackDuration, AttackDuration)
    TW_EFFECT_PARAMETER(3, releaseDuration, ReleaseDuration)

    /// The mean |input − output| over every channel of the last buffer the kernel rendered (0
    /// before any, after one rendered stopped, and without a unit). Any thread; it may lag one
    /// buffer behind the render thread.
    float compressionAmount() const;

protected:
    TWDynamicRangeCompressor() = default;
};
