/*
 * Checks the table generators of the sp library against values worked out by hand or recomputed
 * with std math. Each test gets a fresh sp_data from the fixture, makes tables through it, runs a
 * generator on them and compares the entries, the return code (1 for success, 0 for a refusal) and
 * sometimes the text on stderr. Tables are usually filled beforehand with a marker such as 9 or 7,
 * so entries a generator leaves alone can be told from those it writes. Spectral generators are
 * judged by DFT bin magnitudes, since their phases are random.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "SpTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

namespace {

using kxtest::kTwoPi;

class SpTable : public testing::Test {
protected:
    sp_data* sp = nullptr;
    std::vector<sp_ftbl*> tables;

    void SetUp() override { sp_create(&sp); }
    void TearDown() override {
        // Tables go before the sp_data they were created with. The loop variable is a copy, so the
        // pointers left in the vector must not be used afterwards.
        for (sp_ftbl* t : tables) sp_ftbl_destroy(&t);
        sp_destroy(&sp);
    }
    // Registers the table for TearDown, so callers must not destroy it themselves. Only entries 0
    // to size - 1 get the fill; the guard entry at table[size] keeps the 0 that creation gave it,
    // which the guard checks below rely on.
    sp_ftbl* make(uint64_t size, float fill = 0.0f) {
        sp_ftbl* t = nullptr;
        EXPECT_EQ(sp_ftbl_create(sp, &t, size), 1);
        for (uint64_t i = 0; i < size; ++i) t->table[i] = fill;
        tables.push_back(t);
        return t;
    }
    // Copies by the current size, so comparing the result with an expected vector also checks how
    // far a generator grew or shortened the table. The guard entry is left out.
    static std::vector<float> values(const sp_ftbl* t) { return {t->table, t->table + t->size}; }
};

float peakOf(const sp_ftbl* t) {
    float p = 0;
    for (uint64_t i = 0; i < t->size; ++i) p = std::max(p, std::fabs(t->table[i]));
    return p;
}

// Magnitude of DFT bin k of a table's entries.
double binMagnitude(const sp_ftbl* t, uint64_t k) {
    std::complex<double> sum;
    for (uint64_t n = 0; n < t->size; ++n) {
        // k * n is reduced modulo the size while still an integer, which keeps the angle within
        // one turn and the result precise. The sum is not scaled: a sine of amplitude A on a bin
        // strictly between 0 and size / 2 gives A * size / 2.
        sum += double(t->table[n]) * std::polar(1.0, -kTwoPi * double(k * n % t->size) / double(t->size));
    }
    return std::abs(sum);
}

} // namespace

TEST_F(SpTable, CreateDerivesFixedPointFields) {
    const struct {
        uint64_t size;
        // The expected bits are the largest shift that keeps size << bits within 2^24, and 0 for
        // larger sizes. For 1000 entries, 1000 << 14 is 16384000 and fits, while one more shift
        // would pass 16777216.
        uint32_t bits;
    } cases[] = {{4096, 12}, {1, 24}, {2, 23}, {3, 22}, {1000, 14}, {16777216, 0}, {16777217, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Created without make(), because the test has to see the caller's own pointer become
        // null, and so that the tables of 16 million entries are freed on each pass.
        sp_ftbl* t = nullptr;
        ASSERT_EQ(sp_ftbl_create(sp, &t, c.size), 1);
        EXPECT_EQ(t->size, c.size);
        EXPECT_EQ(t->fractionBits, c.bits);
        EXPECT_EQ(t->fractionMask, (1u << c.bits) - 1u);
        EXPECT_EQ(t->fractionScale, 1.0f / float(1u << c.bits));
        EXPECT_EQ(t->phaseFactor, 16777216.0f / 44100.0f);
        EXPECT_EQ(t->ownsTable, 1);
        // The bound includes the guard entry. Larger tables skip this scan.
        if (c.size <= 4096) {
            for (uint64_t i = 0; i <= c.size; ++i) ASSERT_EQ(t->table[i], 0.0f) << i;
        }
        sp_ftbl_destroy(&t);
        EXPECT_EQ(t, nullptr);
    }
    // The phase factor is taken from the sample rate at creation, so the new rate has to be set
    // before the table is made.
    sp->sampleRate = 48000;
    EXPECT_EQ(make(8)->phaseFactor, 16777216.0f / 48000.0f);
}

TEST_F(SpTable, ValsParsesSpacedNumbersAndGrows) {
    const struct {
        const char* text;
        uint64_t initial;
        // A leading space counts as an empty first number and gives 0, as does text that is no
        // number; repeated spaces between numbers and a trailing space add nothing. With fewer
        // numbers than entries, the rest keep their 9.
        std::vector<float> expected;
    } cases[] = {
        {"1 2 3", 1, {1, 2, 3}},
        {" 1", 1, {0, 1}},
        {"1    2", 1, {1, 2}},
        {"1 2 ", 1, {1, 2}},
        {"x 2.5e1 -0.25", 1, {0, 25, -0.25f}},
        {"7 8", 5, {7, 8, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sp_ftbl* t = make(c.initial, 9);
        EXPECT_EQ(sp_gen_vals(sp, t, c.text), 1);
        EXPECT_EQ(values(t), c.expected);
        EXPECT_EQ(t->table[t->size], 0.0f) << "guard";
    }
    sp_ftbl* grown = make(1);
    sp_gen_vals(sp, grown, "1 2 3");
    EXPECT_EQ(grown->table[3], 0.0f);
    // Growing from 1 to 3 entries must also renew the derived fields: 1 entry has 24 fraction
    // bits, 3 have 22.
    EXPECT_EQ(grown->fractionBits, 22u);
    EXPECT_EQ(grown->fractionMask, (1u << 22) - 1u);
}

TEST_F(SpTable, SineAndSinesum) {
    const uint64_t n = 256;
    sp_ftbl* sine = make(n);
    sp_gen_sine(sp, sine);
    for (uint64_t i = 0; i < n; ++i) {
        EXPECT_NEAR(sine->table[i], std::sin(kTwoPi * double(i) / double(n)), 1e-6) << i;
    }

    sp_ftbl* one = make(n);
    EXPECT_EQ(sp_gen_sinesum(sp, one, "1"), 1);
    // A single harmonic of weight 1 must match the plain sine entry for entry, with no tolerance.
    EXPECT_EQ(values(one), values(sine));

    // The last number belongs to the first harmonic, the first to the highest.
    const struct {
        const char* text;
        double h1, h2;
    } cases[] = {{"0 1", 1, 0}, {"1 0", 0, 1}, {"0.5 0.25", 0.25, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Has to start from zeros, because the generator accumulates into the table.
        sp_ftbl* t = make(n);
        sp_gen_sinesum(sp, t, c.text);
        for (uint64_t i = 0; i < n; ++i) {
            const double x = kTwoPi * double(i) / double(n);
            ASSERT_NEAR(t->table[i], c.h1 * std::sin(x) + c.h2 * std::sin(2 * x), 1e-5) << i;
        }
    }

    // It adds to what is there.
    sp_ftbl* added = make(n, 0.5f);
    sp_gen_sinesum(sp, added, "1");
    for (uint64_t i = 0; i < n; ++i) EXPECT_NEAR(added->table[i], 0.5 + sine->table[i], 1e-6);
}

TEST_F(SpTable, LineSegments) {
    const float third = 1.0f / 3.0f;
    // The text holds position and value pairs. A segment of length L rises by the difference over
    // L - 1, so its last entry already holds the end value: "0 0 4 1" gives 0, 1/3, 2/3, 1.
    // Writing starts at entry 0 whatever the first position is, a lone pair fills the whole table,
    // a segment past the end is cut off, and one of zero length writes nothing.
    const struct {
        const char* text;
        std::vector<float> expected;
    } cases[] = {
        {"0 0 4 1", {0, third, 2 * third, 1, 9, 9, 9, 9}},
        {"0 5", {5, 5, 5, 5, 5, 5, 5, 5}},
        {"0 0 2 1 4 0", {0, 1, 1, 0, 9, 9, 9, 9}},
        {"0 3 1 7 3 1", {3, 7, 1, 9, 9, 9, 9, 9}},
        {"10 0 14 1", {0, third, 2 * third, 1, 9, 9, 9, 9}},
        {"0 0 20 19", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"0 0 4 1 4 7", {0, third, 2 * third, 1, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sp_ftbl* t = make(8, 9);
        EXPECT_EQ(sp_gen_line(sp, t, c.text), 1);
        const auto got = values(t);
        for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << i;
        EXPECT_EQ(t->table[8], 0.0f) << "guard";
    }
}

TEST_F(SpTable, LineRefusesOddCountsAndStopsAtFallingPositions) {
    sp_ftbl* t = make(8, 9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_gen_line(sp, t, "0 0 4"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: not enough arguments for gen_line.\n");
    EXPECT_EQ(values(t), std::vector<float>(8, 9));

    testing::internal::CaptureStderr();
    // The segment from 0 to 2 is written before the fall from 2 to 1 is met, so two entries change
    // and the call still returns 1.
    EXPECT_EQ(sp_gen_line(sp, t, "0 1 2 1 1 5 8 5"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: x coordiates must be sequential!\n");
    EXPECT_EQ(values(t), (std::vector<float>{1, 1, 9, 9, 9, 9, 9, 9}));
}

TEST_F(SpTable, LineHandlesTablesBeyondSixteenBitCounts) {
    const uint64_t n = 100000;
    sp_ftbl* t = make(n, 9);
    EXPECT_EQ(sp_gen_line(sp, t, "0 0 100000 1"), 1);
    EXPECT_EQ(t->table[0], 0.0f);
    EXPECT_NEAR(t->table[n / 2], double(n / 2) / double(n - 1), 1e-6);
    EXPECT_NEAR(t->table[n - 1], 1.0, 1e-6);

    // Positions past 65535 count from the segment start, not from a wrapped counter.
    sp_ftbl* two = make(n, 9);
    // In 16 bits 70000 would wrap to 4464. The second segment starts at entry 70000 with its own
    // start value 2 and climbs to 4 over 30000 entries.
    sp_gen_line(sp, two, "0 2 70000 2 100000 4");
    EXPECT_EQ(two->table[69999], 2.0f);
    EXPECT_EQ(two->table[70000], 2.0f);
    EXPECT_NEAR(two->table[n - 1], 4.0, 1e-6);

    sp_ftbl* fill = make(n, 9);
    sp_gen_line(sp, fill, "0 -1");
    EXPECT_EQ(std::count(fill->table, fill->table + n, -1.0f), std::ptrdiff_t(n));
}

// Positions that are infinite, NaN or beyond any table convert without overflow: an endless
// segment runs to the table's end at its start value (its slope is 1 / 2^64 per entry), a NaN
// position writes nothing and -inf is a falling position.
TEST_F(SpTable, LineWithNonFinitePositions) {
    struct Case {
        const char* text;
        float expected;
    };
    const Case cases[] = {{"0 0 inf 1", 0.0f}, {"0 0 1e30 1", 0.0f}, {"0 0 nan 1", 7.0f}, {"0 3 inf 3", 3.0f}};
    for (const Case& c : cases) {
        sp_ftbl* t = make(8, 7.0f);
        EXPECT_EQ(sp_gen_line(sp, t, c.text), 1) << c.text;
        // The tolerance leaves room for the tiny slope: after 7 entries it has added about 4e-19.
        for (uint64_t i = 0; i < 8; ++i) EXPECT_NEAR(t->table[i], c.expected, 1e-12) << c.text << " at " << i;
    }
    sp_ftbl* falling = make(8, 7.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_gen_line(sp, falling, "0 0 -inf 1"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: x coordiates must be sequential!\n");
    for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(falling->table[i], 7.0f);
}

TEST_F(SpTable, CompositePartials) {
    const uint64_t n = 512;
    const struct {
        const char* text;
        // Each group of four numbers is harmonic, amplitude, phase in degrees and constant offset.
        // An incomplete last group, as in "3 0.5", is ignored.
        double (*expected)(double x);
    } cases[] = {
        {"1 1 0 0", [](double x) { return std::sin(x); }},
        {"1 1 90 0", [](double x) { return std::cos(x); }},
        {"2 0.5 0 0.25", [](double x) { return 0.5 * std::sin(2 * x) + 0.25; }},
        {"1 1 0 0 3 0.5 0 0", [](double x) { return std::sin(x) + 0.5 * std::sin(3 * x); }},
        {"1 1 0 0 3 0.5", [](double x) { return std::sin(x); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sp_ftbl* t = make(n);
        EXPECT_EQ(sp_gen_composite(sp, t, c.text), 1);
        for (uint64_t i = 0; i < n; ++i) {
            ASSERT_NEAR(t->table[i], c.expected(kTwoPi * double(i) / double(n)), 1e-4) << i;
        }
    }
}

TEST_F(SpTable, RandFillsInProportionsAndShortens) {
    const struct {
        const char* text;
        // Pairs of value and proportion: each value takes its proportion of the 4 entries,
        // rounded. Once the table is full further pairs are dropped, and if the proportions fall
        // short the size shrinks to what was written.
        std::vector<float> expected;
    } cases[] = {
        {"1 0.5 2 0.5", {1, 1, 2, 2}},
        {"1 0.25", {1}},
        {"1 0.125", {1}},             // 0.5 entries round away from 0
        {"1 0.5 2 0.5 3 1", {1, 1, 2, 2}},
        {"4 0.25 5", {4}},            // an unpaired value counts with proportion 0
        {"", {}},
        {"7 2", {7, 7, 7, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sp_ftbl* t = make(4, 9);
        EXPECT_EQ(sp_gen_rand(sp, t, c.text), 1);
        EXPECT_EQ(values(t), c.expected);
        // 4 << 22 is 2^24. Recomputing for a table shortened to one entry would give 24 instead.
        EXPECT_EQ(t->fractionBits, 22u) << "derived fields stay those of 4 entries";
    }
}

TEST_F(SpTable, ScramblerKeepsMagnitudesWithRandomPhases) {
    const uint64_t n = 64;
    sp_ftbl* src = make(n);
    sp_gen_composite(sp, src, "2 1 0 0 5 0.5 30 0 9 0.25 70 0");

    // The generator allocates the destination itself, so it is added to the list by hand for
    // TearDown to free.
    sp_ftbl* dest = nullptr;
    EXPECT_EQ(sp_gen_scrambler(sp, src, &dest), 1);
    ASSERT_NE(dest, nullptr);
    tables.push_back(dest);
    EXPECT_EQ(dest->size, n);
    EXPECT_NEAR(peakOf(dest), 1.0f, 1e-6);
    // Compares with a fresh sp_data after n / 2 = 32 draws. This holds only while nothing earlier
    // in the test draws from sp.
    EXPECT_EQ(sp->seed, [] {
        sp_data* ref = nullptr;
        sp_create(&ref);
        for (int i = 0; i < 32; ++i) sp_rand(ref);
        const uint32_t s = ref->seed;
        sp_destroy(&ref);
        return s;
    }()) << "one random number per bin below n/2";

    const double m2 = binMagnitude(dest, 2);
    ASSERT_GT(m2, 1.0);
    // Ratios are compared because scaling to a peak of 1 changes the absolute magnitudes;
    // amplitudes 1, 0.5 and 0.25 must keep their proportions.
    EXPECT_NEAR(binMagnitude(dest, 5) / m2, 0.5, 1e-4);
    EXPECT_NEAR(binMagnitude(dest, 9) / m2, 0.25, 1e-4);
    for (uint64_t k : {0u, 1u, 3u, 4u, 12u, 31u}) EXPECT_LT(binMagnitude(dest, k), 1e-4 * m2) << k;

    // Not the source again: the phases changed.
    double diff = 0;
    // The source is brought to the same peak first, otherwise a mere change of level would count
    // as a difference.
    for (uint64_t i = 0; i < n; ++i) diff += std::fabs(dest->table[i] - src->table[i] / peakOf(src));
    EXPECT_GT(diff, 1.0);
}

TEST_F(SpTable, ScramblerEdgeSources) {
    // An odd size drops its last entry; an all-zero source gives zeros, not NaN.
    sp_ftbl* odd = make(65, 0.0f);
    sp_ftbl* dest = nullptr;
    EXPECT_EQ(sp_gen_scrambler(sp, odd, &dest), 1);
    tables.push_back(dest);
    EXPECT_EQ(dest->size, 64u);
    for (uint64_t i = 0; i < dest->size; ++i) ASSERT_EQ(dest->table[i], 0.0f) << i;

    // Dropping the odd entry of a one-entry table leaves nothing, so the call is refused and the
    // destination pointer stays null.
    sp_ftbl* tiny = make(1, 1.0f);
    sp_ftbl* none = nullptr;
    EXPECT_EQ(sp_gen_scrambler(sp, tiny, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(SpTable, PadsynthPeaksAtOneOverRootTwoAroundHarmonics) {
    const uint64_t n = 1024;
    const struct {
        const char* amps;
        float frequency, bandwidth;
    } cases[] = {{"0 1", 32, 40}, {"0 1 0.5 0.25", 20, 10}, {"0 0.001", 64, 100}, {"0 0 0 1", 16, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amps);
        sp_ftbl* amps = make(1);
        sp_gen_vals(sp, amps, c.amps);
        sp_ftbl* t = make(n);
        EXPECT_EQ(sp_gen_padsynth(sp, t, amps, c.frequency, c.bandwidth), 1);
        EXPECT_NEAR(peakOf(t), 1.0 / 1.4142, 1e-5);
        // The energy sits within a few bins of the harmonics that have weight.
        double near = 0, total = 0;
        for (uint64_t k = 1; k < n / 2; ++k) {
            const double e = std::pow(binMagnitude(t, k), 2);
            total += e;
            for (uint64_t h = 1; h < amps->size; ++h) {
                // Index h of the amplitude table is the harmonic number, and frequency times h is
                // its bin: 16 with "0 0 0 1" lands on bin 48. Weighted harmonics must lie more
                // than 8 bins apart, or a bin would be added to near twice.
                if (amps->table[h] != 0 && std::fabs(double(k) - c.frequency * double(h)) <= 4) near += e;
            }
        }
        EXPECT_GT(near / total, 0.99);
    }

    sp_ftbl* silent = make(1);
    sp_gen_vals(sp, silent, "0 0 0");
    // The 0.5 fill shows that the generator replaces the contents, even when every harmonic is
    // silent.
    sp_ftbl* t = make(n, 0.5f);
    EXPECT_EQ(sp_gen_padsynth(sp, t, silent, 20, 10), 1);
    EXPECT_EQ(peakOf(t), 0.0f);

    sp_ftbl* odd = make(15, 0.5f);
    EXPECT_EQ(sp_gen_padsynth(sp, odd, silent, 2, 10), 0);
    EXPECT_EQ(values(odd), std::vector<float>(15, 0.5f));
}

TEST_F(SpTable, PadsynthHelpers) {
    // A cosine part of 1 at bin 1 comes back unnormalised as 2 cos.
    const int n = 16;
    std::vector<float> amp(n / 2, 0.0f), phase(n / 2, 0.0f), out(n);
    amp[1] = 1.0f;
    EXPECT_EQ(sp_padsynth_ifft(n, amp.data(), phase.data(), out.data()), 1);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], 2 * std::cos(kTwoPi * i / n), 1e-5) << i;

    // A quarter turn of phase makes 2 cos(x + 90°), which is -2 sin(x).
    phase[1] = float(kTwoPi / 4);
    sp_padsynth_ifft(n, amp.data(), phase.data(), out.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], -2 * std::sin(kTwoPi * i / n), 1e-5) << i;

    std::vector<float> s = {0.5f, -2.0f, 1.0f};
    EXPECT_EQ(sp_padsynth_normalize(3, s.data()), 1);
    // The divisor is the largest magnitude times 1.4142, here 2 * 1.4142. This comparison is tight
    // enough to tell 1.4142 from the exact root of two.
    EXPECT_FLOAT_EQ(s[1], -1.0f / 1.4142f);
    std::vector<float> tiny = {0.000001f, -0.000002f};
    sp_padsynth_normalize(2, tiny.data());
    // The peak of 0.000002 lies under a floor of 0.00001, which is used as the divisor in its
    // place, so near silence is not blown up to full level.
    EXPECT_FLOAT_EQ(tiny[1], -0.000002f / (1.4142f * 0.00001f));

    FFTwrapper* w = nullptr;
    FFTwrapper_create(&w, n);
    FFTFREQS f;
    newFFTFREQS(&f, n / 2);
    for (int k = 0; k < n / 2; ++k) EXPECT_TRUE(f.c[k] == 0 && f.s[k] == 0);
    f.c[0] = 1.0f;
    f.s[2] = 1.0f;
    freqs2smps(w, &f, out.data());
    // Bin 0 has no mirrored partner and contributes its 1 once, while the sine part of bin 2
    // counts twice with a negative sign.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], 1 - 2 * std::sin(kTwoPi * 2 * i / n), 1e-5) << i;
    deleteFFTFREQS(&f);
    EXPECT_EQ(f.c, nullptr);
    EXPECT_EQ(f.s, nullptr);
    FFTwrapper_destroy(&w);
    EXPECT_EQ(w, nullptr);
}
