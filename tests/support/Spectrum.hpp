#pragma once
// Frequency-domain measurements of offline renders: the level of one frequency, and a
// Hann-windowed magnitude spectrum.

#include <cstddef>
#include <vector>

namespace kxtest {

/// Amplitude of the component at `frequency` in samples[begin, end) (end 0: to the last sample),
/// by a Hann-windowed single-bin transform scaled so that a sine of amplitude A reads A.
double toneAmplitude(const std::vector<float>& samples, double sampleRate, double frequency,
                     std::size_t begin = 0, std::size_t end = 0);

/// Amplitude of harmonic `harmonic` of one stored cycle (`length` values), by a rectangular
/// single-bin transform: a buffer holding whole cycles has no leakage, so each harmonic reads its
/// own amplitude.
double cycleHarmonic(const float* cycle, std::size_t length, int harmonic);

/// 20·log10(a / reference), with a floor of −300 dB for silence.
double decibels(double amplitude, double reference = 1.0);

/// Magnitudes of bins 0 … N/2 of the Hann-windowed transform of the first N samples (N a power
/// of two, at most samples.size()), scaled so that a sine centred on a bin reads its amplitude.
std::vector<double> magnitudeSpectrum(const std::vector<float>& samples, std::size_t n);

} // namespace kxtest
