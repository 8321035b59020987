#pragma once
// Band-limited oscillator waves: whole cycles of sine, triangle, square, saw and a quarter
// pulse, summed from their Fourier series up to a highest partial.

#include <array>
#include <cstddef>

#include "tools/soundsets/SampleShaping.hpp"

namespace soundsets {

enum class Wave { sine, triangle, square, saw, pulse };
constexpr std::size_t kWaveCount = 5;

const char* waveName(Wave wave);

/// Every wave as a table of whole cycles that loops seamlessly and, played at `rate`, sounds at
/// `frequency` (within a hundredth of a cent), with the partials below `partialLimit` times
/// the fundamental. Peaks of the ideal waves are 0.5.
std::array<Samples, kWaveCount> makeWaveTables(double frequency, double rate, double partialLimit);

} // namespace soundsets
