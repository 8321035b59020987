#pragma once
// The mixer's sample loops, four lanes at a time. Each sample gets exactly the scalar arithmetic
// of summing into a zeroed output (`out[i] += gain * in[i]`, no contraction), so a sum does not
// depend on how it was vectorised.

#include <cstdint>

namespace platform::mixing {

/// out[i] = 0 + gain × in[i]: the first input into a channel (0 + x turns −0 into +0, as adding
/// into a zeroed buffer does).
void scaleInto(float* out, const float* in, float gain, std::uint32_t frames) noexcept;

/// out[i] += gain × in[i]: the inputs after the first.
void addScaled(float* out, const float* in, float gain, std::uint32_t frames) noexcept;

} // namespace platform::mixing
