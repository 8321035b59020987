/*
 * Checks the in-place real, inverse real and complex transforms of sp_fft against a direct sum,
 * known spectra and a round trip. An Fft object owns the tables for one order and serves
 * power-of-two lengths up to 2^order. The real spectrum is packed into N floats: element 0 is
 * X[0], element 1 is X[N/2], and the real and imaginary parts of bin k follow at 2k and 2k + 1.
 * The complex transform keeps all N bins as interleaved pairs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "SpTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_fft.h"

namespace {

using kxtest::kTwoPi;

struct Fft {
    sp_fft f{};
    // A fatal assertion cannot be used in a constructor, so a failed init is reported here and the
    // test carries on.
    explicit Fft(int M) { EXPECT_EQ(sp_fft_init(&f, M), 1); }
    ~Fft() { sp_fft_destroy(&f); }
};

// Gives the smallest m with 2^m at least n: 8 gives 3, and 1 gives 0.
int orderOf(int n) {
    int m = 0;
    while ((1 << m) < n) ++m;
    return m;
}

std::vector<float> randomSignal(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto& v : x) v = dist(gen);
    return x;
}

std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        // Taking k * j modulo n keeps the angle within one turn, where it loses less precision;
        // the result is the same because the exponential repeats every n steps. The negative sign
        // fixes the forward direction. The cost grows with the square of n, which matters when
        // choosing test lengths.
        for (size_t j = 0; j < n; ++j) out[k] += x[j] * std::polar(1.0, -kTwoPi * double(k * j % n) / double(n));
    }
    return out;
}

// A length the record cannot take (below 1, or above 2^order) leaves the buffer untouched.
TEST(SpFft, LengthsOutsideTheRecordLeaveTheBufferUntouched) {
    // Order 5 takes lengths up to 32, so 64 is the first power of two that must be turned away.
    Fft fft(5);
    const std::vector<float> original = randomSignal(256, 7);
    const int lengths[] = {0, -1, -8, std::numeric_limits<int>::min(), 64, 128, 1 << 20,
                           std::numeric_limits<int>::max()};
    using Transform = void (*)(sp_fft*, float*, int);
    const std::pair<const char*, Transform> transforms[] = {
        {"sp_fftr", sp_fftr}, {"sp_ifftr", sp_ifftr}, {"sp_fft_cpx", sp_fft_cpx}};
    for (const auto& [name, transform] : transforms) {
        for (const int n : lengths) {
            std::vector<float> buf = original;
            transform(&fft.f, buf.data(), n);
            EXPECT_EQ(buf, original) << name << " with N = " << n;
        }
    }
}

} // namespace

TEST(SpFft, InitBuildsQuarterCosineAndBitReversalTables) {
    Fft fft(10);
    const float* c = fft.f.cos_table;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], 1.0f);
    // The end of the quarter wave must be exactly zero, whereas a cosine computed at a rounded
    // pi/2 leaves a tiny remainder.
    EXPECT_EQ(c[256], 0.0f);
    for (int i = 1; i < 256; ++i) EXPECT_NEAR(c[i], std::cos(kTwoPi * i / 1024), 1e-7) << i;
    EXPECT_FLOAT_EQ(c[128], float(std::sqrt(0.5)));

    // Order 10: 16 entries reversing 4 bits; the real table is of order 9: 8 entries, 3 bits.
    EXPECT_EQ(sp_fft_bitrev_size(10), 16);
    EXPECT_EQ(sp_fft_bitrev_size(9), 8);
    const int16_t complex10[] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    const int16_t real9[] = {0, 4, 2, 6, 1, 5, 3, 7};
    // For example, index 1 is 0001 in four bits and maps to 1000, which is 8; in the three-bit
    // table it maps to 4.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fft.f.bitrev_complex[i], complex10[i]) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fft.f.bitrev_real[i], real9[i]) << i;

    // The size is 2 to the power K / 2 - 1 in integer division, and never below 1: K = 13 gives
    // 2^5 = 32 and K = 14 gives 2^6 = 64.
    const struct {
        int K, size;
    } sizes[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 4}, {13, 32}, {14, 64}};
    for (const auto& s : sizes) {
        EXPECT_EQ(sp_fft_bitrev_size(s.K), s.size) << s.K;
        // Starting from -1, which is no valid index, makes an entry that was never written fail
        // the permutation check.
        std::vector<int16_t> t(size_t(s.size), -1);
        sp_fft_bitrev_fill(t.data(), s.K);
        // Each table is a permutation of its indices.
        std::vector<int16_t> sorted = t;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < s.size; ++i) EXPECT_EQ(sorted[size_t(i)], i) << s.K;
    }
}

TEST(SpFft, InitRefusesOrdersBelowThree) {
    for (int M : {2, 1, 0, -1}) {
        sp_fft f;
        EXPECT_EQ(sp_fft_init(&f, M), 0) << M;
        EXPECT_EQ(f.cos_table, nullptr);
        EXPECT_EQ(f.bitrev_complex, nullptr);
        EXPECT_EQ(f.bitrev_real, nullptr);
        // A refused init leaves all three pointers null, and destroy must accept such a record.
        sp_fft_destroy(&f);
    }
    Fft smallest(3);
    EXPECT_EQ(smallest.f.cos_table[0], 1.0f);
    EXPECT_NEAR(smallest.f.cos_table[1], std::sqrt(0.5), 1e-7);
    EXPECT_EQ(smallest.f.cos_table[2], 0.0f);
}

TEST(SpFft, RealTransformOfImpulseAndConstant) {
    for (int n = 2; n <= 8192; n *= 2) {
        SCOPED_TRACE(n);
        // Orders below 3 are refused, so lengths 2 and 4 run on a record of order 3.
        Fft fft(std::max(3, orderOf(n)));
        std::vector<float> x(size_t(n), 0.0f);
        x[0] = 1.0f;
        sp_fftr(&fft.f, x.data(), n);
        // An impulse has the value 1 in each bin, so the even elements are 1 and the imaginary
        // parts are 0. Element 1 is checked apart because it holds a real value, not the imaginary
        // part of bin 0.
        for (int i = 0; i < n; i += 2) {
            ASSERT_NEAR(x[size_t(i)], 1.0f, 1e-6) << i;
            if (i > 0) {
                ASSERT_NEAR(x[size_t(i) + 1], 0.0f, 1e-6) << i;
            }
        }
        EXPECT_NEAR(x[1], 1.0f, 1e-6) << "element 1 is X[N/2]";
    }
    Fft fft(3);
    std::vector<float> ones(8, 1.0f);
    sp_fftr(&fft.f, ones.data(), 8);
    EXPECT_EQ(ones[0], 8.0f);
    for (int i = 1; i < 8; ++i) EXPECT_NEAR(ones[size_t(i)], 0.0f, 1e-6) << i;

    std::vector<float> four = {1, 2, 3, 5};
    sp_fftr(&fft.f, four.data(), 4);
    // By hand, X[0] = 11, X[2] = -3 and X[1] = -2 + 3i, stored in the order 11, -3, -2, 3. The
    // small integers make an exact comparison possible.
    EXPECT_EQ(four, (std::vector<float>{1 + 3 + 2 + 5, 1 + 3 - 2 - 5, 1 - 3, 5 - 2}));
}

TEST(SpFft, RealTransformMatchesDirectDft) {
    // One record of order 11 serves every shorter length as well.
    Fft shared(11);
    for (int n = 2; n <= 2048; n *= 2) {
        SCOPED_TRACE(n);
        const auto x = randomSignal(n, unsigned(n));
        std::vector<std::complex<double>> cx(x.begin(), x.end());
        const auto ref = dft(cx);
        auto y = x;
        sp_fftr(&shared.f, y.data(), n);
        // The tolerance grows with n because the bins sum more terms and gather more rounding
        // error.
        const double tol = 2e-6 * n;
        EXPECT_NEAR(y[0], ref[0].real(), tol);
        EXPECT_NEAR(y[1], ref[size_t(n / 2)].real(), tol);
        for (int k = 1; k < n / 2; ++k) {
            ASSERT_NEAR(y[2 * size_t(k)], ref[size_t(k)].real(), tol) << k;
            ASSERT_NEAR(y[2 * size_t(k) + 1], ref[size_t(k)].imag(), tol) << k;
        }
        Fft own(std::max(3, orderOf(n)));
        auto a = x, b = x;
        sp_fftr(&own.f, a.data(), n);
        // The same signal goes through a record of just sufficient order and through the larger
        // shared one, so an error in stepping through a longer table would show as a difference.
        sp_fftr(&shared.f, b.data(), n);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(a[size_t(i)], b[size_t(i)], 1e-6 * n) << i;
    }
}

TEST(SpFft, InverseUndoesForward) {
    for (int n = 2; n <= 8192; n *= 2) {
        SCOPED_TRACE(n);
        Fft fft(std::max(3, orderOf(n)));
        const auto x = randomSignal(n, 77u + unsigned(n));
        auto y = x;
        sp_fftr(&fft.f, y.data(), n);
        // The inverse includes the division by N, so the round trip gives back the signal without
        // any scaling by the caller.
        sp_ifftr(&fft.f, y.data(), n);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(y[size_t(i)], x[size_t(i)], 2e-6 * (orderOf(n) + 1)) << i;
    }
    // A packed spectrum with only X[N/2] set is an alternating signal.
    Fft fft(4);
    std::vector<float> s(16, 0.0f);
    // Dividing by 16 turns this value into amplitude 1, and bin N/2 changes sign at every sample:
    // 1, -1, 1 and so on.
    s[1] = 16.0f;
    sp_ifftr(&fft.f, s.data(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(s[size_t(i)], i % 2 ? -1.0f : 1.0f, 1e-6) << i;
}

TEST(SpFft, ComplexTransformSignAndDft) {
    for (int n = 2; n <= 1024; n *= 2) {
        SCOPED_TRACE(n);
        Fft fft(std::max(3, orderOf(n)));
        std::vector<float> z(2 * size_t(n));
        for (int j = 0; j < n; ++j) {
            // One positive turn over n samples must land in bin 1 with the value n. With the
            // opposite sign in the transform it would land in bin n - 1, a difference that shows
            // from n = 4 upwards.
            z[2 * size_t(j)] = float(std::cos(kTwoPi * j / n));
            z[2 * size_t(j) + 1] = float(std::sin(kTwoPi * j / n));
        }
        sp_fft_cpx(&fft.f, z.data(), n);
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(z[2 * size_t(k)], k == 1 ? n : 0, 2e-6 * n) << k;
            ASSERT_NEAR(z[2 * size_t(k) + 1], 0, 2e-6 * n) << k;
        }

        const auto re = randomSignal(n, 5u), im = randomSignal(n, 6u);
        std::vector<std::complex<double>> cx(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            // The same samples go into the reference input and the interleaved buffer, overwriting
            // the first result in z.
            cx[size_t(j)] = {re[size_t(j)], im[size_t(j)]};
            z[2 * size_t(j)] = re[size_t(j)];
            z[2 * size_t(j) + 1] = im[size_t(j)];
        }
        const auto ref = dft(cx);
        sp_fft_cpx(&fft.f, z.data(), n);
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(z[2 * size_t(k)], ref[size_t(k)].real(), 2e-6 * n) << k;
            ASSERT_NEAR(z[2 * size_t(k) + 1], ref[size_t(k)].imag(), 2e-6 * n) << k;
        }
    }
}
