#pragma once
// The bounds the delay-line units (distortion comb, delay, reverbs) put on their memory: a rate
// above 384 kHz, or lines that would take more than 512 MB over all channels, are refused at
// allocation with -10868 (the unit stays unallocated) instead of exhausting memory.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform::EffectLineLimits {

inline constexpr double kHighestRate = 384000;
inline constexpr double kMostBytes = 512.0 * 1024 * 1024;

/// Throws platform::Error (FormatNotSupported) unless `linesPerChannel` lines of `seconds` each,
/// in powers of two of floats, fit the bounds for this rate and channel count.
inline void check(double sampleRate, std::uint32_t channels, double seconds, std::uint32_t linesPerChannel) {
    const double frames = std::exp2(std::ceil(std::log2(seconds * sampleRate + 8)));
    const double bytes = frames * sizeof(float) * linesPerChannel * channels;
    if (!(sampleRate <= kHighestRate) || !(bytes <= kMostBytes)) {
        throw Error::osStatus(AudioUnitStatus::FormatNotSupported);
    }
}

} // namespace platform::EffectLineLimits
