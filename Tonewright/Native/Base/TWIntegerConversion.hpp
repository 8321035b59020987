#pragma once
// Float to integer conversions for values from outside, defined for every input.

#include <cstdint>

namespace tw {

/// The value truncated toward zero; `fallback` when that does not fit 32 bits (and for NaN).
constexpr std::int32_t truncateToInt32Or(float value, std::int32_t fallback) noexcept {
    return value >= -2147483648.0F && value < 2147483648.0F ? static_cast<std::int32_t>(value) : fallback;
}

/// A sample rate as the module library's integer context holds it: truncated, at least 1 (NaN
/// too), at most the largest 32-bit integer.
constexpr std::int32_t contextSampleRate(double rate) noexcept {
    return rate >= 1 ? (rate < 2147483647.0 ? static_cast<std::int32_t>(rate) : 2147483647) : 1;
}

} // namespace tw
