#pragma once
// The mixer's sample loops, four lanes at a time, and the test for a silent channel every unit
// family shares. Each sample gets exactly the scalar arithmetic
// of summing into a zeroed output (`out[i] += gain * in[i]`, no contraction), so a sum does not
// depend on how it was vectorised.

#include <bit>
#include <cstdint>

namespace platform::mixing {

/// Every sample is ±0 (NaN is not): the bits but the sign, or-ed, which vectorizes where a test
/// per sample would not.
inline bool silent(const float* samples, std::uint32_t frames) noexcept {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < frames; ++i) bits |= std::bit_cast<std::uint32_t>(samples[i]) & 0x7fffffffu;
    return bits == 0;
}

/// out[i] = 0 + gain × in[i]: the first input into a channel (0 + x turns −0 into +0, as adding
/// into a zeroed buffer does).
void scaleInto(float* out, const float* in, float gain, std::uint32_t frames) noexcept;

/// out[i] += gain × in[i]: the inputs after the first.
void addScaled(float* out, const float* in, float gain, std::uint32_t frames) noexcept;

} // namespace platform::mixing
