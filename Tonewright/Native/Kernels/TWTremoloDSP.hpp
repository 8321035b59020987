#pragma once
// The table-driven modulation kernels: the tremolo (one sp_osc drawn once per channel and frame,
// out = in × (1 − v)) and the auto-panner (one sp_osc moving one stereo sp_panst). Both read a
// wave table set from outside (setupWaveform, then setWaveformValue for each entry), which the
// oscillator takes up at the next init; until a table is bound they pass their input through.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWTremoloParameter : std::uint64_t {
    TWTremoloParameterFrequency,   ///< Hz, 10; the oscillator runs at half of it per draw
    TWTremoloParameterDepth,       ///< 1
    TWTremoloParameterRampDuration ///< seconds
};

enum TWAutoPannerParameter : std::uint64_t {
    TWAutoPannerParameterFrequency,   ///< Hz, 10
    TWAutoPannerParameterDepth,       ///< 1
    TWAutoPannerParameterRampDuration ///< seconds
};

/// Parameters have no limits; NaN and infinities are refused (the value in force stays). Every
/// output buffer is a channel; a channel without an input buffer reads silence. A product that is
/// not finite is written as 0.
class TWTremoloDSP final : public TWWaveTableDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWTremoloDSP)
};

/// Parameters have no limits; NaN and infinities are refused (the value in force stays). Stereo
/// over the first two channels; a single buffer feeds both sides and takes the left.
class TWAutoPannerDSP final : public TWWaveTableDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWAutoPannerDSP)
};

TWDSPBase* createTremoloDSP(int channelCount, double sampleRate);
TWDSPBase* createAutoPannerDSP(int channelCount, double sampleRate);
