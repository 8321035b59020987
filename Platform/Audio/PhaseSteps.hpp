#pragma once
// Many steps of a phase accumulator at once, each sum rounded to float exactly as the one-step
// loop `p = p + s` rounds it.
//
// Within a binade [2^e, 2^(e+1)) the floats lie on a grid of g = 2^(e-23), so when p lies there and
// so does p + s, the rounded sum is p + round(s / g)·g: the same increment at every step, unless
// s / g falls half-way between two whole numbers (a tie, rounded to even by p's last bit). Steps
// whose sums stay in p's binade are therefore taken together; a step that leaves it, a tie, or a
// phase that is not a positive normal float below 1 are left to the caller's own step.

#include <bit>
#include <cmath>
#include <cstdint>

namespace platform {

/// Takes up to `steps` steps of p = p + s (rounded to float) while every sum stays below 1 and in
/// the binade of the phase it starts from, as far as they can be taken together. Returns how many
/// were taken (0: the caller takes the next step itself); `phase` holds the phase after them,
/// bit for bit what as many one-step additions give.
inline std::uint32_t addSteps(float& phase, float step, std::uint32_t steps) noexcept {
    const float p = phase;
    if (steps == 0 || !(p > 0.0f && p < 1.0f && step > 0.0f) || !std::isnormal(p) || !std::isfinite(step)) return 0;
    const auto bits = std::bit_cast<std::uint32_t>(p);
    const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127; // p in [2^e, 2^(e+1))
    const double grid = std::ldexp(1.0, exponent - 23);
    const double units = static_cast<double>(step) / grid; // exact: a power-of-two scale
    if (units >= 0x1p24) return 0;                         // the sum leaves the binade at once
    const double whole = std::floor(units);
    if (units - whole == 0.5) return 0;                    // a tie
    const double increment = std::nearbyint(units);        // in grid units
    const double start = static_cast<double>(p) / grid;    // a whole number in [2^23, 2^24)
    if (increment == 0) {
        // Below half a grid step: every sum rounds back to p.
        return steps;
    }
    // Step j (from 0) adds to start + j·increment the exact sum start + j·increment + units, which
    // rounds within the binade while it is below 2^24 − 1/2.
    const double room = (0x1p24 - 0.5 - units - start) / increment;
    if (room < 0) return 0;
    const double most = std::floor(room) + 1; // steps j = 0 … floor(room) stay in the binade
    const auto taken = static_cast<std::uint32_t>(std::min<double>(most, steps));
    phase = static_cast<float>((start + static_cast<double>(taken) * increment) * grid);
    return taken;
}

/// Takes `steps` steps of the walk `if (p >= 1) p -= floor(p); p += s` (each sum rounded to float)
/// for a step s in [1/2, 1], in whole units of 2^-24: every phase it meets is a multiple of 2^-24
/// (a sum of at least 1/2), a sum below 1 is exact, and one of at least 1 rounds to an even number
/// of units, half-way to even. False, the phase untouched, when the step is outside [1/2, 1] or the
/// phase is not such a multiple in [0, 4).
inline bool wrapThenAddSteps(float& phase, float step, std::uint32_t steps) noexcept {
    constexpr double unit = 0x1p24;
    if (!(step >= 0.5f && step <= 1.0f) || !(phase >= 0.0f && phase < 4.0f)) return false;
    const double scaled = static_cast<double>(phase) * unit;
    if (scaled != std::floor(scaled)) return false;
    auto p = static_cast<std::uint32_t>(scaled);
    const auto s = static_cast<std::uint32_t>(static_cast<double>(step) * unit); // exact: s is on the grid
    constexpr std::uint32_t one = 1u << 24;
    for (std::uint32_t k = 0; k < steps; ++k) {
        const std::uint32_t x = (p & (one - 1)) + s;
        const std::uint32_t half = x >> 1;
        p = x < one ? x : (half + (x & half & 1u)) << 1;
    }
    phase = static_cast<float>(static_cast<double>(p) / unit);
    return true;
}

} // namespace platform
