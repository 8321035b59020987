#pragma once
// The node kernels' ramp duration: seconds set on the ramp-duration address become a count of
// samples, trunc(float(trunc(sampleRate)) × seconds) in single precision, and read back in whole
// seconds.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tw {

/// The ramp duration in samples, saturated to the 32-bit range of a kernel's ramp duration (an
/// infinite or huge number of seconds gives the longest ramp). Nothing when the product is not a
/// number (NaN seconds): the caller keeps the duration it has.
inline std::optional<std::int64_t> rampDurationSamples(double sampleRate, float seconds) noexcept {
    const float samples = static_cast<float>(std::trunc(sampleRate)) * seconds;
    if (std::isnan(samples)) return std::nullopt;
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    const double clamped = std::fmin(std::fmax(std::trunc(static_cast<double>(samples)), lowest), highest);
    return static_cast<std::int64_t>(clamped);
}

/// A ramp duration of `samples` read back in whole seconds at the rate's whole part. A rate below
/// 1, not a number or beyond the integer range reads 0.
inline float rampDurationSeconds(std::int64_t samples, double sampleRate) noexcept {
    const double whole = std::trunc(sampleRate);
    if (!(std::fabs(whole) < 4e18)) return 0;
    const auto rate = static_cast<std::int64_t>(whole);
    if (rate == 0) return 0;
    return static_cast<float>(samples / rate);
}

} // namespace tw
