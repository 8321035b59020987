#pragma once
// Frequency-domain measurements of offline renders: the level of one frequency, and a
// Hann-windowed magnitude spectrum.

#include <cstddef>
#include <memory>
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

/// Frequency of the strongest component of samples[begin, begin + n) (n a power of two): the
/// peak bin of the Hann-windowed spectrum, refined by a parabola through the log magnitudes of
/// its neighbours.
double peakFrequency(const std::vector<float>& samples, std::size_t begin, std::size_t n, double sampleRate);

/// magnitudeSpectrum for many transforms of one size: window and transform set up once.
class MagnitudeSpectrum {
public:
    /// n: a power of two, at least 2.
    explicit MagnitudeSpectrum(std::size_t n);
    ~MagnitudeSpectrum();
    MagnitudeSpectrum(const MagnitudeSpectrum&) = delete;
    MagnitudeSpectrum& operator=(const MagnitudeSpectrum&) = delete;

    /// Magnitudes of bins 0 … n/2 of samples[0, n), as magnitudeSpectrum gives them.
    const std::vector<double>& operator()(const float* samples);

private:
    struct Transform;
    std::unique_ptr<Transform> transform_;
};

} // namespace kxtest
