/*
 * Measures levels and frequencies in rendered audio by two routes. One frequency is read by
 * correlating the samples with a complex exponential; a whole spectrum comes from a KISS FFT real
 * transform. peakFrequency goes through magnitudeSpectrum, which builds a MagnitudeSpectrum for a
 * single use. Callers with many blocks of one size keep a MagnitudeSpectrum, whose window, FFT
 * configuration and buffers are reused from call to call.
 */
#include "tests/support/Spectrum.hpp"

#include <kiss_fftr.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace kxtest {

namespace {

// Divides by n, not n - 1, so the window would return to zero at i = n, one past the end. For n =
// 4 the weights are 0, 0.5, 1, 0.5.
double hann(std::size_t i, std::size_t n) {
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
}

} // namespace

double toneAmplitude(const std::vector<float>& samples, double sampleRate, double frequency, std::size_t begin,
                     std::size_t end) {
    if (end == 0 || end > samples.size()) end = samples.size();
    if (begin >= end) return 0;
    const std::size_t n = end - begin;
    const double w = 2 * std::numbers::pi * frequency / sampleRate;
    std::complex<double> sum = 0;
    double windowSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double h = hann(i, n);
        // The phase counts from `begin`, not from the first sample; that turns the sum but leaves
        // its magnitude alone.
        sum += h * static_cast<double>(samples[begin + i]) * std::polar(1.0, -w * static_cast<double>(i));
        windowSum += h;
    }
    // A real sine puts half its amplitude at the negative frequency, hence the 2; dividing by the
    // window's sum undoes its weighting.
    return 2 * std::abs(sum) / windowSum;
}

double cycleHarmonic(const float* cycle, std::size_t length, int harmonic) {
    if (length == 0) return 0;
    const double size = static_cast<double>(length);
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum += static_cast<double>(cycle[i]) *
               std::polar(1.0, -2 * std::numbers::pi * harmonic * static_cast<double>(i) / size);
    }
    return 2.0 * std::abs(sum) / size;
}

double decibels(double amplitude, double reference) {
    if (amplitude <= 0 || reference <= 0) return -300;
    return std::max(-300.0, 20 * std::log10(amplitude / reference));
}

std::vector<double> magnitudeSpectrum(const std::vector<float>& samples, std::size_t n) {
    // n & (n - 1) clears the lowest set bit, so it is zero for a power of two: 8 & 7 is 0, 6 & 5
    // is 4. The size is checked here because the transform gets a bare pointer.
    if (n < 2 || (n & (n - 1)) != 0 || n > samples.size())
        throw std::invalid_argument("magnitudeSpectrum: n must be a power of two within the samples");
    MagnitudeSpectrum spectrum(n);
    return spectrum(samples.data());
}

struct MagnitudeSpectrum::Transform {
    std::size_t n;
    kiss_fftr_cfg config;
    std::vector<double> window;
    double windowSum = 0;
    std::vector<float> windowed;
    std::vector<kiss_fft_cpx> bins;
    std::vector<double> magnitudes;

    // n real samples give n/2 + 1 bins, so 1024 samples need 513. The 0 asks for the forward
    // transform.
    explicit Transform(std::size_t size)
        : n(size), config(kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr)), window(size),
          windowed(size), bins(size / 2 + 1), magnitudes(size / 2 + 1) {
        for (std::size_t i = 0; i < n; ++i) {
            window[i] = hann(i, n);
            windowSum += window[i];
        }
    }
    ~Transform() { kiss_fftr_free(config); }
};

MagnitudeSpectrum::MagnitudeSpectrum(std::size_t n) {
    if (n < 2 || (n & (n - 1)) != 0) throw std::invalid_argument("MagnitudeSpectrum: n must be a power of two");
    transform_ = std::make_unique<Transform>(n);
}

// Defined where Transform is complete, which unique_ptr needs in order to delete it.
MagnitudeSpectrum::~MagnitudeSpectrum() = default;

// The returned reference stays valid while the object lives, but the next call overwrites its
// values.
const std::vector<double>& MagnitudeSpectrum::operator()(const float* samples) {
    Transform& t = *transform_;
    for (std::size_t i = 0; i < t.n; ++i) t.windowed[i] = static_cast<float>(t.window[i] * samples[i]);
    kiss_fftr(t.config, t.windowed.data(), t.bins.data());
    for (std::size_t k = 0; k < t.bins.size(); ++k)
        t.magnitudes[k] = 2 * std::hypot(t.bins[k].r, t.bins[k].i) / t.windowSum;
    return t.magnitudes;
}

// begin + n must lie within `samples`: the copy is made before magnitudeSpectrum checks n.
double peakFrequency(const std::vector<float>& samples, std::size_t begin, std::size_t n, double sampleRate) {
    const std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                                  samples.begin() + static_cast<std::ptrdiff_t>(begin + n));
    const std::vector<double> magnitudes = magnitudeSpectrum(part, n);
    // The first and last bins are passed over so that the peak has a neighbour on both sides; this
    // needs n of at least 4.
    std::size_t peak = 1;
    for (std::size_t k = 2; k + 1 < magnitudes.size(); ++k)
        if (magnitudes[k] > magnitudes[peak]) peak = k;
    const double a = std::log(magnitudes[peak - 1]), b = std::log(magnitudes[peak]), c = std::log(magnitudes[peak + 1]);
    // Vertex of the parabola through the three points, in bins from the peak. With a = 1, b = 3, c
    // = 2 it is about 0.17, towards the larger neighbour.
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return (static_cast<double>(peak) + offset) * sampleRate / static_cast<double>(n);
}

} // namespace kxtest
