#pragma once
// The bounds the delay-line units (distortion comb, delay, reverbs) put on their memory: a rate
// above 384 kHz, or lines that would take more than 512 MB over all channels, are refused at
// allocation with -10868 (the unit stays unallocated) instead of exhausting memory; and the bound
// on the samples their loops and shapers take in.

#include <algorithm>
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

/// 120 dB above full scale: no loop or shaper of these units overflows a float from input
/// held within it.
inline constexpr float kLoudestInput = 1e6f;

/// An input sample as the units process it (dry path included): NaN and infinities as silence,
/// finite values held within ±kLoudestInput.
inline float boundedInput(float sample) noexcept {
    return std::isfinite(sample) ? std::clamp(sample, -kLoudestInput, kLoudestInput) : 0.0f;
}

} // namespace platform::EffectLineLimits
