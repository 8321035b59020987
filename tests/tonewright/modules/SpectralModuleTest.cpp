// The phase-locked vocoder and the extreme time stretch: frames, hops and read positions, and
// their output against the published frame algorithm computed here with a plain DFT in double.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_fof.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_mincer.h"
#include "Tonewright/Native/DSP/sp_paulstretch.h"
#include "Tonewright/Native/DSP/sp_time.h"
#include "tests/support/RenderGuard.hpp"

namespace spectral_module_test {

using kxtest::kModuleRate;
using kxtest::SpContext;
using cd = std::complex<double>;

constexpr double kPi = std::numbers::pi;

/// A table of `size` entries of deterministic noise in -0.5 ... 0.5 (broadband, so that every bin
/// of a frame carries energy).
class NoiseTable {
public:
    NoiseTable(sp_data* sp, std::size_t size, std::uint32_t seed = 12345) {
        sp_ftbl_create(sp, &ft_, size);
        for (std::size_t i = 0; i < size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            ft_->table[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
    }
    ~NoiseTable() { sp_ftbl_destroy(&ft_); }
    NoiseTable(const NoiseTable&) = delete;
    NoiseTable& operator=(const NoiseTable&) = delete;
    sp_ftbl* get() const { return ft_; }
    operator sp_ftbl*() const { return ft_; }
    float operator[](std::size_t i) const { return ft_->table[i]; }

private:
    sp_ftbl* ft_ = nullptr;
};

/// Bins 0 ... N/2 of a real frame.
std::vector<cd> dft(const std::vector<double>& x) {
    const std::size_t N = x.size();
    std::vector<cd> X(N / 2 + 1);
    for (std::size_t k = 0; k <= N / 2; ++k)
        for (std::size_t n = 0; n < N; ++n) X[k] += x[n] * std::polar(1.0, -2 * kPi * double(k * n % N) / double(N));
    return X;
}

/// The real frame of bins 0 ... N/2 (imaginary parts of bins 0 and N/2 ignored), unscaled.
std::vector<double> idft(const std::vector<cd>& X, std::size_t N) {
    std::vector<double> x(N);
    for (std::size_t n = 0; n < N; ++n) {
        double v = X[0].real() + X[N / 2].real() * (n % 2 ? -1.0 : 1.0);
        for (std::size_t k = 1; k < N / 2; ++k)
            v += 2 * (X[k] * std::polar(1.0, 2 * kPi * double(k * n % N) / double(N))).real();
        x[n] = v;
    }
    return x;
}

std::int64_t wrapIndex(double x, std::int64_t L) {
    const auto i = static_cast<std::int64_t>(std::trunc(x)) % L;
    return i < 0 ? i + L : i;
}

/// The vocoder's frames as the published algorithm forms them, in double; each frame is
/// overlap-added from the call on which it is made.
class ReferenceMincer {
public:
    ReferenceMincer(const sp_ftbl* table, int N) : tbl_(table), N_(N), hop_(N / 4), saved_(N / 2 + 1) {}

    /// The windowed output frame made at a hop with these fields.
    std::vector<double> frame(float time, float pitch, bool lock) {
        const auto L = static_cast<std::int64_t>(tbl_->size);
        const float hops = time * float(kModuleRate) / float(hop_);
        std::int64_t spos = static_cast<std::int64_t>(std::trunc(hops)) * hop_ % L;
        if (spos <= 0) spos += L;
        std::vector<double> front(N_), back(N_), window(N_);
        for (int i = 0; i < N_; ++i) {
            window[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / N_);
            const double pos = double(spos) + double(i) * pitch;
            const double frac = pos - std::trunc(pos);
            const auto read = [&](std::int64_t p) {
                const double a = tbl_->table[p];
                return p + 1 == L ? a : a + frac * (double(tbl_->table[p + 1]) - a);
            };
            front[i] = read(wrapIndex(pos, L)) * window[i];
            back[i] = read(wrapIndex(pos - double(hop_) * pitch, L)) * window[i];
        }
        std::vector<cd> F = dft(front), B = dft(back);
        const int half = N_ / 2;
        for (int k = 0; k <= half; ++k) B[k] = saved_[k] / (std::abs(saved_[k]) + 1e-20) * std::conj(B[k]);
        for (int k = 0; k <= half; ++k) {
            cd r = B[k];
            if (lock) {
                if (k == 0) r = B[0].real() + B[1].real();
                else if (k == half) r = B[half - 1].real() + B[half].real();
                else r = B[k - 1] + B[k] + B[k + 1];
            }
            r += 1e-15;
            F[k] *= r / std::abs(r);
            saved_[k] = F[k];
        }
        std::vector<double> x = idft(F, N_);
        for (int i = 0; i < N_; ++i) x[i] *= window[i] / N_;
        return x;
    }

private:
    const sp_ftbl* tbl_;
    int N_;
    int hop_;
    std::vector<cd> saved_;
};

struct MincerHop {
    float time;
    float pitch;
};

/// Renders `hops` hops of the module and of the reference with the fields of each hop set before
/// its first call; returns the largest difference.
double mincerAgainstReference(sp_ftbl* table, int N, bool lock, const std::vector<MincerHop>& hops) {
    SpContext sp;
    auto m = KX_OWNED(mincer);
    EXPECT_EQ(sp_mincer_init(sp, m, table, N), 1);
    m->lock = lock ? 1.0f : 0.0f;
    m->amp = 1.0f;
    ReferenceMincer ref(table, N);
    const int hop = N / 4;
    const std::size_t length = hops.size() * static_cast<std::size_t>(hop);
    std::vector<double> expected(length + static_cast<std::size_t>(N));
    std::vector<float> got(length);
    {
        const kxtest::RenderThread rendering;
        for (std::size_t h = 0; h < hops.size(); ++h) {
            m->time = hops[h].time;
            m->pitch = hops[h].pitch;
            for (int i = 0; i < hop; ++i) sp_mincer_compute(sp, m, nullptr, &got[h * hop + i]);
        }
    }
    for (std::size_t h = 0; h < hops.size(); ++h) {
        const std::vector<double> x = ref.frame(hops[h].time, hops[h].pitch, lock);
        for (int i = 0; i < N; ++i) expected[h * hop + i] += x[i] * (2.0 / 3.0);
    }
    double worst = 0;
    for (std::size_t n = 0; n < length; ++n) worst = std::max(worst, std::abs(double(got[n]) - expected[n]));
    return worst;
}

TEST(SpectralMincer, InitSetsTheWindowHopAndFirstFrame) {
    SpContext sp;
    NoiseTable table(sp, 100);
    auto m = KX_OWNED(mincer);
    ASSERT_EQ(sp_mincer_init(sp, m, table, 2048), 1);
    EXPECT_EQ(m->fft_size, 2048);
    EXPECT_EQ(m->hop, 512);
    EXPECT_EQ(m->counter, 512);
    EXPECT_EQ(m->decim, 4);
    EXPECT_EQ(m->amp, 1.0f);
    EXPECT_EQ(m->pitch, 1.0f);
    EXPECT_EQ(m->lock, 1.0f);
    EXPECT_EQ(m->time, 0.0f);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m->positions[j], j * 2048);
    EXPECT_FLOAT_EQ(m->window[0], 0.0f);
    EXPECT_FLOAT_EQ(m->window[1024], 1.0f);
    EXPECT_NEAR(m->window[512], 0.5f, 1e-6);
}

// Window 32 (hop 8) over a 37-entry table, so every frame wraps; the time moves forwards, back
// and below 0 between hops; pitch 1.25 keeps positions exact in float.
TEST(SpectralMincer, OutputFollowsThePhaseLockedFrameAlgorithm) {
    SpContext sp;
    NoiseTable table(sp, 37);
    const float h = 8.0f / kModuleRate;
    const std::vector<MincerHop> hops = {{0, 1.25f},       {h, 1.25f},       {2 * h, 1.25f}, {3 * h, 1.0f},
                                         {3 * h, 1.0f},    {10 * h, 0.75f},  {-5 * h, 1.25f}, {-5 * h, 1.25f},
                                         {20 * h, 1.25f},  {21 * h, 1.25f},  {22 * h, 1.25f}, {40 * h, 1.5f}};
    for (const bool lock : {true, false})
        EXPECT_LT(mincerAgainstReference(table, 32, lock, hops), 2e-5) << "lock " << lock;
}

// With the time held each hop reads the same stretch: the spectrum's magnitudes stay and, with
// lock 0, each bin's phase advances by the same angle every hop (its own history only).
TEST(SpectralMincer, HeldTimeFreezesMagnitudesAndAdvancesEachPhaseByItsOwnStep) {
    SpContext sp;
    NoiseTable table(sp, 4000);
    auto m = KX_OWNED(mincer);
    constexpr int N = 64;
    ASSERT_EQ(sp_mincer_init(sp, m, table, N), 1);
    m->lock = 0;
    m->time = 0.01f;
    std::vector<std::vector<cd>> spectra;
    float out = 0;
    for (int hop = 0; hop < 6; ++hop) {
        for (int i = 0; i < N / 4; ++i) sp_mincer_compute(sp, m, nullptr, &out);
        std::vector<cd> s;
        for (int k = 0; k <= N / 2; ++k) s.emplace_back(m->saved[2 * k], m->saved[2 * k + 1]);
        spectra.push_back(s);
    }
    for (int k = 1; k < N / 2; ++k) {
        const double step = std::arg(spectra[2][k] / spectra[1][k]);
        for (std::size_t j = 1; j < spectra.size(); ++j) {
            EXPECT_NEAR(std::abs(spectra[j][k]), std::abs(spectra[0][k]), 1e-4 * std::abs(spectra[0][k]) + 1e-6) << k;
            if (j >= 2) {
                EXPECT_NEAR(std::arg(spectra[j][k] / spectra[j - 1][k]), step, 1e-3) << "bin " << k << " hop " << j;
            }
        }
    }
}

TEST(SpectralMincer, WindowThatIsNoPowerOfTwoIsRefusedAndPlaysSilence) {
    SpContext sp;
    NoiseTable table(sp, 100);
    for (const int N : {0, -8, 4, 6, 1000, 2 * SP_MINCER_MAX_WINDOW, std::numeric_limits<int>::min()}) {
        auto m = KX_OWNED(mincer);
        EXPECT_EQ(sp_mincer_init(sp, m, table, N), 0) << N;
        const kxtest::RenderThread rendering;
        for (int n = 0; n < 100; ++n) {
            float out = 1;
            sp_mincer_compute(sp, m, nullptr, &out);
            ASSERT_EQ(out, 0.0f) << N;
        }
    }
    auto m = KX_OWNED(mincer);
    EXPECT_EQ(sp_mincer_init(sp, m, table, 8), 1);
}

// A NaN or huge time or pitch is read as position 0 (or far along the table) and never leaves
// the spectra non-finite: the module plays on once the field is sane again.
TEST(SpectralMincer, HostileTimeAndPitchKeepTheSpectraFinite) {
    SpContext sp;
    NoiseTable table(sp, 1000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto m = KX_OWNED(mincer);
    ASSERT_EQ(sp_mincer_init(sp, m, table, 64), 1);
    float out = 0;
    for (const float v : {nan, inf, -inf, 1e30f, -1e30f}) {
        m->time = v;
        m->pitch = v;
        for (int n = 0; n < 64; ++n) {
            sp_mincer_compute(sp, m, nullptr, &out);
            ASSERT_TRUE(std::isfinite(out)) << v;
        }
    }
    for (int k = 0; k < 66; ++k) ASSERT_TRUE(std::isfinite(m->saved[k])) << k;
    m->time = 0.001f;
    m->pitch = 1;
    double energy = 0;
    for (int n = 0; n < 256; ++n) {
        sp_mincer_compute(sp, m, nullptr, &out);
        energy += double(out) * out;
    }
    EXPECT_GT(energy, 0.1);
}

// ---- the real-transform wrapper ----

// Forward: bins 0 ... N/2 of X[k] = sum x[n] e^(-2 pi i k n / N), unscaled; inverse of those
// bins: N times the signal. Lengths whose half has factors 2, 3 and 5 run without the heap.
TEST(SpectralFftWrapper, ForwardAndInverseFollowTheDefinition) {
    for (const int N : {16, 18, 24, 30, 9600}) {
        SpContext sp;
        NoiseTable table(sp, std::size_t(N));
        FFTwrapper* w = nullptr;
        FFTwrapper_create(&w, N);
        std::vector<float> bins(static_cast<std::size_t>(N) + 2), back(static_cast<std::size_t>(N));
        {
            const kxtest::RenderThread rendering;
            FFTwrapper_forward(w, table.get()->table, bins.data());
            FFTwrapper_inverse(w, bins.data(), back.data());
        }
        if (N <= 30) {
            std::vector<double> x(table.get()->table, table.get()->table + N);
            const std::vector<cd> X = dft(x);
            for (int k = 0; k <= N / 2; ++k) {
                EXPECT_NEAR(bins[2 * k], X[k].real(), 1e-5) << N << " bin " << k;
                EXPECT_NEAR(bins[2 * k + 1], X[k].imag(), 1e-5) << N << " bin " << k;
            }
        }
        for (int n = 0; n < N; ++n) ASSERT_NEAR(back[n], double(N) * table[std::size_t(n)], 2e-4 * N) << N << " at " << n;
        FFTwrapper_destroy(&w);
    }
}

TEST(SpectralFftWrapper, FastSizeIsEvenWithAHalfOfFactorsTwoThreeAndFive) {
    const int cases[][2] = {{2, 2}, {3, 4}, {16, 16}, {17, 18}, {22, 24}, {28, 30}, {4410, 4500}, {8820, 9000},
                            {9600, 9600}, {4194304, 4194304}};
    for (const auto& c : cases) EXPECT_EQ(FFTwrapper_fast_size(c[0]), c[1]) << c[0];
}

// ---- sp_paulstretch ----

TEST(SpectralPaulstretch, TinyWindowUsesSixteenSamples) {
    SpContext sp;
    NoiseTable table(sp, 1000);
    auto p = KX_OWNED(paulstretch);
    ASSERT_EQ(sp_paulstretch_init(sp, p, table, 0.0001f, 2.0f), 1);
    EXPECT_EQ(p->window_length, 16u);
    EXPECT_EQ(p->half, 8u);
    EXPECT_EQ(p->read_step, 4.0f);
}

// The window in samples is rounded up to an even length whose half has no prime factor above 5:
// KISS FFT's real transform needs an even length, and takes scratch memory from the heap for a
// larger prime factor (which the render thread must not do).
TEST(SpectralPaulstretch, WindowLengthIsRoundedUpToAnEvenFastLength) {
    struct Case {
        int rate;
        float seconds;
        std::uint32_t samples;
    } cases[] = {{1000, 0.017f, 18}, {44100, 0.0005f, 24}, {44100, 0.1f, 4500}, {44100, 0.2f, 9000},
                 {48000, 0.2f, 9600}, {44100, 0.0001f, 16}};
    for (const Case& c : cases) {
        SpContext sp(c.rate);
        NoiseTable table(sp, 1000);
        auto p = KX_OWNED(paulstretch);
        ASSERT_EQ(sp_paulstretch_init(sp, p, table, c.seconds, 1.0f), 1);
        EXPECT_EQ(p->window_length, c.samples) << c.seconds;
        EXPECT_EQ(p->half, c.samples / 2) << c.seconds;
        const kxtest::RenderThread rendering;
        double energy = 0;
        for (std::uint32_t n = 0; n < 3 * c.samples; ++n) {
            float out = 0;
            sp_paulstretch_compute(sp, p, nullptr, &out);
            ASSERT_TRUE(std::isfinite(out));
            energy += double(out) * out;
        }
        EXPECT_GT(energy, 0.0) << c.seconds;
    }
}

// Stretch 1: every half window played, the read position moves half a window on. The frame is
// made on the first call of each half window.
TEST(SpectralPaulstretch, StretchOneAdvancesHalfAWindowPerHalfWindowPlayed) {
    SpContext sp;
    NoiseTable table(sp, 100000);
    auto p = KX_OWNED(paulstretch);
    ASSERT_EQ(sp_paulstretch_init(sp, p, table, 0.1f, 1.0f), 1);
    ASSERT_EQ(p->window_length, 4500u);
    const kxtest::RenderThread rendering;
    float out = 0;
    for (int frame = 1; frame <= 8; ++frame) {
        for (int n = 0; n < 2250; ++n) sp_paulstretch_compute(sp, p, nullptr, &out);
        EXPECT_EQ(p->read_pos, 2250.0f * frame);
        EXPECT_EQ(p->counter, 0u);
    }
}

// The read position stays within the table: (frames * step) mod L.
TEST(SpectralPaulstretch, ReadPositionWrapsAtTheTableEnd) {
    SpContext sp;
    NoiseTable table(sp, 100);
    auto p = KX_OWNED(paulstretch);
    ASSERT_EQ(sp_paulstretch_init(sp, p, table, 0.0001f, 0.5f), 1); // step 16
    float out = 0;
    for (int frame = 1; frame <= 40; ++frame) {
        for (int n = 0; n < 8; ++n) sp_paulstretch_compute(sp, p, nullptr, &out);
        EXPECT_EQ(p->read_pos, float(frame * 16 % 100)) << frame;
    }
}

/// The published frame: windowed table, magnitudes with phases drawn from the context's
/// generator, inverse transform, windowed overlap-add of two half frames.
std::vector<double> referencePaulstretch(const sp_ftbl* table, int N, float step, int samples) {
    SpContext rng;
    const int half = N / 2;
    std::vector<double> window(N), outWindow(half), previous(N, 0.0), out;
    for (int i = 0; i < N; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / (N - 1));
    for (int i = 0; i < half; ++i) outWindow[i] = 0.8535534143447876 - 0.1464465856552124 * std::cos(2 * kPi * i / half);
    float pos = 0; // the position is a float, as the module keeps it
    const auto L = static_cast<std::int64_t>(table->size);
    while (static_cast<int>(out.size()) < samples) {
        std::vector<double> frame(N);
        for (int i = 0; i < N; ++i) frame[i] = table->table[(static_cast<std::int64_t>(std::floor(pos)) + i) % L] * window[i];
        std::vector<cd> X = dft(frame);
        for (int k = 0; k < half; ++k)
            X[k] = std::polar(std::abs(X[k]), 2 * kPi * double(sp_rand(rng)) / 2147483648.0);
        const std::vector<double> x = idft(X, N);
        for (int i = 0; i < N; ++i) {
            const double a = x[i] * window[i];
            if (i < half) out.push_back((a + previous[half + i]) / N * outWindow[i]);
            previous[i] = a;
        }
        pos += step;
    }
    return out;
}

TEST(SpectralPaulstretch, OutputFollowsTheRandomPhaseFrameAlgorithm) {
    struct Case {
        float window;
        float stretch;
    } cases[] = {{0.0001f, 1.0f}, {0.0001f, 3.0f}, {0.0005f, 0.7f}};
    for (const Case& c : cases) {
        SpContext sp;
        NoiseTable table(sp, 500);
        auto p = KX_OWNED(paulstretch);
        ASSERT_EQ(sp_paulstretch_init(sp, p, table, c.window, c.stretch), 1);
        const int N = static_cast<int>(p->window_length);
        const int samples = 12 * N;
        const std::vector<double> expected = referencePaulstretch(table, N, float(N / 2) / c.stretch, samples);
        const kxtest::RenderThread rendering;
        for (int n = 0; n < samples; ++n) {
            float out = 0;
            sp_paulstretch_compute(sp, p, nullptr, &out);
            ASSERT_NEAR(out, expected[n], 2e-6) << "window " << c.window << " stretch " << c.stretch << " at " << n;
        }
    }
}

TEST(SpectralPaulstretch, StretchWithoutAFiniteStepIsRefusedAndPlaysSilence) {
    SpContext sp;
    NoiseTable table(sp, 1000);
    for (const float stretch : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        auto p = KX_OWNED(paulstretch);
        EXPECT_EQ(sp_paulstretch_init(sp, p, table, 0.01f, stretch), 0) << stretch;
        const kxtest::RenderThread rendering;
        for (int n = 0; n < 300; ++n) {
            float out = 1;
            sp_paulstretch_compute(sp, p, nullptr, &out);
            ASSERT_EQ(out, 0.0f);
        }
    }
}

// A window asking for more than the library's longest buffer is held to it; a NaN one is the
// shortest window; a read step set to NaN holds the position.
TEST(SpectralPaulstretch, HostileWindowAndStepAreHeldWithinBounds) {
    SpContext sp;
    NoiseTable table(sp, 1000);
    auto p = KX_OWNED(paulstretch);
    ASSERT_EQ(sp_paulstretch_init(sp, p, table, std::numeric_limits<float>::quiet_NaN(), 1.0f), 1);
    EXPECT_EQ(p->window_length, 16u);
    p->read_step = std::numeric_limits<float>::quiet_NaN();
    float out = 0;
    for (int n = 0; n < 64; ++n) {
        sp_paulstretch_compute(sp, p, nullptr, &out);
        ASSERT_TRUE(std::isfinite(out));
    }
    EXPECT_EQ(p->read_pos, 0.0f);
    ASSERT_EQ(sp_paulstretch_init(sp, p, table, 1e30f, 1.0f), 1);
    EXPECT_EQ(p->window_length, SP_MAX_BUFFER_SAMPLES);
}

// ---- all four ----

// A table that sp_gen_rand left empty, or none at all, plays silence.
TEST(SpectralGrainTables, EmptyOrMissingTablePlaysSilence) {
    SpContext sp;
    sp_ftbl* empty = nullptr;
    sp_ftbl_create(sp, &empty, 4);
    sp_gen_rand(sp, empty, "1 0.1");
    ASSERT_EQ(empty->size, 0u);
    NoiseTable window(sp, 1024);
    for (sp_ftbl* table : {empty, static_cast<sp_ftbl*>(nullptr)}) {
        auto m = KX_OWNED(mincer);
        sp_mincer_init(sp, m, table, 64);
        auto p = KX_OWNED(paulstretch);
        sp_paulstretch_init(sp, p, table, 0.001f, 2.0f);
        auto fof = KX_OWNED(fof);
        sp_fof_init(sp, fof, table, window, 4, 0.0f);
        auto fog = KX_OWNED(fog);
        sp_fog_init(sp, fog, table, window, 4, 0.0f);
        auto fofWindowless = KX_OWNED(fof);
        sp_fof_init(sp, fofWindowless, window, table, 4, 0.0f);
        const kxtest::RenderThread rendering;
        for (int n = 0; n < 300; ++n) {
            float out[5] = {1, 1, 1, 1, 1};
            sp_mincer_compute(sp, m, nullptr, &out[0]);
            sp_paulstretch_compute(sp, p, nullptr, &out[1]);
            sp_fof_compute(sp, fof, nullptr, &out[2]);
            sp_fog_compute(sp, fog, nullptr, &out[3]);
            sp_fof_compute(sp, fofWindowless, nullptr, &out[4]);
            for (const float v : out) ASSERT_EQ(v, 0.0f) << n;
        }
    }
    sp_ftbl_destroy(&empty);
}

} // namespace spectral_module_test
