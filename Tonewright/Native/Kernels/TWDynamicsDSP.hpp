#pragma once
// The dynamics kernels of the effect nodes: the dynamic-range compressor and the clipper (one
// module instance per channel, clamped parameters ramped and stepped every 8 frames, the ramp
// duration at the address after the last parameter, input copied while stopped) and the
// stereo-field limiter, which mixes the first two channels into each other without a module.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWDynamicRangeCompressorParameter : std::uint64_t {
    TWDynamicRangeCompressorParameterRatio,            ///< 0.01 … 100, 1
    TWDynamicRangeCompressorParameterThreshold,        ///< −100 … 0 dB, 0
    TWDynamicRangeCompressorParameterAttackDuration,   ///< 0 … 1 s, 0.1
    TWDynamicRangeCompressorParameterReleaseDuration,  ///< 0 … 1 s, 0.1
    TWDynamicRangeCompressorParameterRampDuration,     ///< seconds
    TWDynamicRangeCompressorParameterCompressionAmount ///< read only
};

enum TWClipperParameter : std::uint64_t {
    TWClipperParameterLimit,       ///< 0 … 1, 1
    TWClipperParameterRampDuration ///< seconds
};

enum TWStereoFieldLimiterParameter : std::uint64_t {
    TWStereoFieldLimiterParameterAmount,      ///< 1, stored as given (NaN and infinities refused)
    TWStereoFieldLimiterParameterRampDuration ///< seconds
};

/// sp_compressor through its control cells: ratio, threshold, attack and release. Address 5
/// reads the mean |input − output| over every frame and channel of the last process call (0
/// after init and for a call made while stopped); the render thread publishes it atomically.
class TWDynamicRangeCompressorDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWDynamicRangeCompressorDSP)
};

/// sp_clip: limit.
class TWClipperDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWClipperDSP)
};

/// With a = amount: left′ = l·(1 − a/2) + r·a/2 and right′ = r·(1 − a/2) + l·a/2 on the first
/// two channels; further channels, a single channel and every channel while stopped pass through.
class TWStereoFieldLimiterDSP final : public TWDSPBase {
public:
    TWStereoFieldLimiterDSP();
    ~TWStereoFieldLimiterDSP() override;
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createDynamicRangeCompressorDSP(int channelCount, double sampleRate);
TWDSPBase* createClipperDSP(int channelCount, double sampleRate);
TWDSPBase* createStereoFieldLimiterDSP(int channelCount, double sampleRate);
