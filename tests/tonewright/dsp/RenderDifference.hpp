#pragma once
// How far a kernel's render is from the expected one, for modules whose block paths agree with
// their one-sample computes to the rounding rather than bit for bit.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kxtest {

/// The largest difference between two renders in dB of the expected one's largest magnitude; 0
/// when their lengths differ.
inline double worstDifferenceDb(const std::vector<float>& out, const std::vector<float>& expected) {
    if (out.size() != expected.size()) return 0.0;
    double worst = 0, peak = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        worst = std::max(worst, std::fabs(double(out[i]) - double(expected[i])));
        peak = std::max(peak, std::fabs(double(expected[i])));
    }
    return 20.0 * std::log10(std::max(worst, 1e-300) / std::max(peak, 1e-300));
}

} // namespace kxtest
