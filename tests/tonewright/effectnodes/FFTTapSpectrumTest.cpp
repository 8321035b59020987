// The FFT helper against a DFT computed here in double precision: every bin's squared magnitude
// at the scale of a packed real transform (twice the DFT) times 10 / (2n), the Nyquist term in
// bin 0, the report on the calling thread, and the sizes it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "Tonewright/Common/Taps/TWFFT.hpp"

namespace fft_tap_spectrum_test {

/// |X[k]|² · 100 / n² for k < n/2, with X[n/2]'s share added to bin 0.
std::vector<double> expectedMagnitudes(const std::vector<float>& x) {
    const std::size_t n = x.size();
    const auto bin = [&](std::size_t k) {
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < n; ++t) sum += double(x[t]) * std::polar(1.0, -2 * std::numbers::pi * double(k * t) / double(n));
        return sum * 10.0 / double(n);
    };
    std::vector<double> out(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) out[k] = std::norm(bin(k));
    out[0] += std::norm(bin(n / 2));
    return out;
}

struct Report {
    const TWFFT* fft = nullptr;
    const float* magnitudes = nullptr;
    std::uint32_t count = 0;
    int calls = 0;
    std::thread::id thread;
};

class RecordingDelegate : public TWFFTDelegate {
public:
    void updatedFFT(const TWFFT& fft, const float* magnitudes, std::uint32_t count) override {
        report = {&fft, magnitudes, count, report.calls + 1, std::this_thread::get_id()};
    }
    Report report;
};

} // namespace fft_tap_spectrum_test

using namespace fft_tap_spectrum_test;

TEST(FFTTapSpectrum, EveryBinMatchesTheScaledDFTWithTheNyquistTermInBinZero) {
    for (const std::uint32_t n : {2u, 16u, 1024u, 2048u}) {
        SCOPED_TRACE(n);
        // An offset, two off-bin sines and a Nyquist component, so that every term is present.
        std::vector<float> x(n);
        for (std::uint32_t t = 0; t < n; ++t) {
            x[t] = float(0.2 + 0.7 * std::sin(2 * std::numbers::pi * 3.3 * t / n) +
                         0.4 * std::cos(2 * std::numbers::pi * 0.37 * t + 0.5) + ((t % 2) ? -0.25 : 0.25));
        }
        RecordingDelegate delegate;
        const auto fft = TWFFT::make(n, 44100, &delegate);
        ASSERT_NE(fft, nullptr);
        EXPECT_EQ(fft->size(), n);
        EXPECT_EQ(fft->sampleRate(), 44100.0f);
        for (std::uint32_t k = 0; k < n; ++k) ASSERT_EQ(fft->output()[k], 0.0f);
        ASSERT_TRUE(fft->compute(x.data(), n));

        EXPECT_EQ(delegate.report.calls, 1);
        EXPECT_EQ(delegate.report.fft, fft.get());
        EXPECT_EQ(delegate.report.magnitudes, fft->output());
        EXPECT_EQ(delegate.report.count, n / 2);
        EXPECT_EQ(delegate.report.thread, std::this_thread::get_id());
        const auto expected = expectedMagnitudes(x);
        for (std::uint32_t k = 0; k < n / 2; ++k) {
            ASSERT_NEAR(fft->output()[k], expected[k], 1e-4 * (1 + expected[k])) << "bin " << k;
        }
        // The rest of the output is left alone.
        for (std::uint32_t k = n / 2; k < n; ++k) ASSERT_EQ(fft->output()[k], 0.0f);
    }
}

TEST(FFTTapSpectrum, WorkedValuesAtTenTwentyFourPoints) {
    // Constant 1: X[0] = n, so bin 0 reads (n · 10 / n)² = 100. A unit sine at bin 10: |X[10]| =
    // n / 2, so bin 10 reads 25, and is the peak.
    RecordingDelegate delegate;
    const auto fft = TWFFT::make(1024, 44100, &delegate);
    std::vector<float> ones(1024, 1.0f);
    ASSERT_TRUE(fft->compute(ones.data(), 1024));
    EXPECT_FLOAT_EQ(fft->output()[0], 100.0f);
    for (std::uint32_t k = 1; k < 512; ++k) ASSERT_NEAR(fft->output()[k], 0.0f, 1e-6) << k;

    std::vector<float> sine(1024);
    for (std::uint32_t t = 0; t < 1024; ++t) sine[t] = float(std::sin(2 * std::numbers::pi * 10 * 44100.0 / 1024 * t / 44100));
    ASSERT_TRUE(fft->compute(sine.data(), 1024));
    EXPECT_NEAR(fft->output()[10], 25.0f, 1e-3);
    for (std::uint32_t k = 0; k < 512; ++k) {
        if (k != 10) {
            ASSERT_LT(fft->output()[k], 1e-3f) << k;
        }
    }
    EXPECT_EQ(delegate.report.calls, 2);
}

TEST(FFTTapSpectrum, SizesAndCountsItCannotServeAreRefused) {
    RecordingDelegate delegate;
    for (const std::uint32_t refused : {0u, 1u, TWFFT::kLargestSize + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(TWFFT::make(refused, 44100, &delegate), nullptr) << refused;
    }
    // A size that is no power of two prepares the largest power of two below it.
    EXPECT_EQ(TWFFT::make(1500, 44100, &delegate)->size(), 1024u);
    EXPECT_EQ(TWFFT::make(TWFFT::kLargestSize, 44100, nullptr)->size(), TWFFT::kLargestSize);

    const auto fft = TWFFT::make(64, 44100, &delegate);
    std::vector<float> x(128, 1.0f);
    EXPECT_FALSE(fft->compute(x.data(), 32));
    EXPECT_FALSE(fft->compute(x.data(), 128));
    EXPECT_FALSE(fft->compute(nullptr, 64));
    EXPECT_EQ(delegate.report.calls, 0);
    EXPECT_EQ(fft->output()[0], 0.0f);
    // Without a delegate the spectrum is computed all the same.
    fft->setDelegate(nullptr);
    EXPECT_TRUE(fft->compute(x.data(), 64));
    EXPECT_FLOAT_EQ(fft->output()[0], 100.0f);
}
