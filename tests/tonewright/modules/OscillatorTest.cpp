// Table oscillators, the FM pair, the harmonic pulse, the phase ramp and its warp: fixed-point
// phase arithmetic, interpolation, morphing and the spectra they produce.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "tests/support/Spectrum.hpp"

using kxtest::kModuleRate;
using kxtest::SpContext;

namespace {

/// A table owned for a test's length.
class Table {
public:
    // The table is created in the given context and belongs to this object until the destructor
    // frees it. Tests declare it before the oscillators that read it, so it is destroyed after
    // them.
    Table(sp_data* sp, std::size_t size) { sp_ftbl_create(sp, &ft_, size); }
    ~Table() { sp_ftbl_destroy(&ft_); }
    // A copy would hold the same pointer and destroy the table twice.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    sp_ftbl* get() const { return ft_; }
    // Lets a Table stand directly in calls and in `sp_ftbl*` arrays; the pointer is only borrowed.
    operator sp_ftbl*() const { return ft_; }
    sp_ftbl* operator->() const { return ft_; }
    void fill(float value) {
        for (std::size_t i = 0; i < ft_->size; ++i) ft_->table[i] = value;
    }

private:
    sp_ftbl* ft_ = nullptr;
};

} // namespace

TEST(OscillatorTable, FixedPointPhaseAt44100OverA4096Table) {
    SpContext sp;
    Table sine(sp, 4096);
    sp_gen_sine(sp, sine);
    // A cycle is 2^24 phase units. 4096 = 2^12 entries leave 24 - 12 = 12 fraction bits, and one
    // hertz is 2^24 / 44100 = 380.43573 units per sample.
    EXPECT_EQ(sine->fractionBits, 12u);
    EXPECT_FLOAT_EQ(sine->phaseFactor, 380.43573f);

    auto osc = KX_OWNED(osc);
    sp_osc_init(sp, osc, sine, 0);
    osc->amp = 1;
    std::vector<float> out(1000);
    for (float& v : out) sp_osc_compute(sp, osc, nullptr, &v);
    // 440 * 380.43573 = 167391.7, rounded to a whole number of units.
    EXPECT_EQ(osc->increment, 167392);
    EXPECT_EQ(osc->phase, (1000 * 167392) & 0xFFFFFF);
    // The reference uses the frequency that the rounded increment really plays, about 440.0007 Hz.
    // Against exactly 440 Hz the phase would drift by about 1e-4 radians over 1000 samples, more
    // than the tolerance.
    const double hz = 167392.0 * kModuleRate / 16777216.0;
    for (std::size_t n = 0; n < out.size(); ++n)
        ASSERT_NEAR(out[n], std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / kModuleRate), 2e-5) << n;
}

TEST(OscillatorTable, InitialPhaseIsTakenWithoutSignAndWrapsAtWholeCycles) {
    SpContext sp;
    Table sine(sp, 4096);
    sp_gen_sine(sp, sine);
    // With the sign dropped, -0.25 starts at 0.25, the sine's crest; wrapping it to 0.75 instead
    // would give -1. The whole cycle in 1.25 is discarded, which leaves 0.25 too.
    struct Case {
        float initial;
        float first;
    } cases[] = {{0.25f, 1}, {-0.25f, 1}, {1.25f, 1}, {0.5f, 0}, {0.75f, -1}};
    for (const Case& c : cases) {
        auto osc = KX_OWNED(osc);
        sp_osc_init(sp, osc, sine, c.initial);
        osc->amp = 1;
        float v = 0;
        sp_osc_compute(sp, osc, nullptr, &v);
        EXPECT_NEAR(v, c.first, 1e-6) << c.initial;
    }
}

TEST(OscillatorTable, NegativeFrequencyRunsBackwards) {
    SpContext sp;
    Table sine(sp, 4096);
    sp_gen_sine(sp, sine);
    auto up = KX_OWNED(osc);
    auto down = KX_OWNED(osc);
    sp_osc_init(sp, up, sine, 0);
    sp_osc_init(sp, down, sine, 0);
    // The other oscillator keeps its default of 440. Sine is odd, so running backwards from phase
    // 0 must give the negated wave, which also requires the phase to wrap below zero.
    down->freq = -440;
    for (int n = 0; n < 200; ++n) {
        float a = 0;
        float b = 0;
        sp_osc_compute(sp, up, nullptr, &a);
        sp_osc_compute(sp, down, nullptr, &b);
        ASSERT_NEAR(b, -a, 1e-6) << n;
    }
}

TEST(OscillatorMorph, PositionCrossfadesTablesAndWrapsAboveOne) {
    SpContext sp;
    Table t0(sp, 8), t1(sp, 8), t2(sp, 8);
    // Constant tables make the output independent of the phase, so it shows the crossfade alone.
    t0.fill(0);
    t1.fill(1);
    t2.fill(2);
    sp_ftbl* tables[] = {t0, t1, t2};
    // Position spans the gaps between tables: 0.25 * (3 - 1) = 0.5 lies halfway between the first
    // two, giving 0.5. Position 1 is the last table, with no neighbour above it. 1.5 wraps to 0.5
    // and is written back, while -0.5 plays the first table and stays stored as it was.
    struct Case {
        float position;
        float out;
        float stored;
    } cases[] = {{0, 0, 0}, {0.25f, 0.5f, 0.25f}, {0.5f, 1, 0.5f}, {1, 2, 1}, {1.5f, 1, 0.5f}, {-0.5f, 0, -0.5f}};
    for (const Case& c : cases) {
        auto morph = KX_OWNED(oscmorph);
        ASSERT_EQ(sp_oscmorph_init(sp, morph, tables, 3, 0), 1);
        morph->amp = 1;
        morph->position = c.position;
        float v = -1;
        sp_oscmorph_compute(sp, morph, nullptr, &v);
        EXPECT_FLOAT_EQ(v, c.out) << c.position;
        EXPECT_FLOAT_EQ(morph->position, c.stored) << c.position;
    }
}

TEST(OscillatorMorph, OneTablePlaysAloneAndMismatchedTablesAreRefused) {
    SpContext sp;
    Table sine(sp, 4096), other(sp, 2048);
    sp_gen_sine(sp, sine);
    sp_ftbl* one[] = {sine};
    auto morph = KX_OWNED(oscmorph);
    auto osc = KX_OWNED(osc);
    ASSERT_EQ(sp_oscmorph_init(sp, morph, one, 1, 0.1f), 1);
    sp_osc_init(sp, osc, sine, 0.1f);
    // With a single table there is nothing to blend towards, so a position between the ends must
    // not change the sound.
    morph->position = 0.7f;
    for (int n = 0; n < 300; ++n) {
        float a = 0;
        float b = 0;
        sp_osc_compute(sp, osc, nullptr, &a);
        sp_oscmorph_compute(sp, morph, nullptr, &b);
        ASSERT_FLOAT_EQ(a, b) << n;
    }

    sp_ftbl* mixed[] = {sine, other};
    auto refused = KX_OWNED(oscmorph);
    // Capture has to begin before the init call, since the refusal is reported on stderr as well
    // as by the return value 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_oscmorph_init(sp, refused, mixed, 2, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sp_oscmorph: size mismatch\n");
}

TEST(OscillatorCubic, InterpolatesCubicsExactlyAcrossTheWrapOfAnyTableLength) {
    // Five entries: entries 3, 4, 0, 1 hold g(3), g(4), g(5), g(6) of g(x) = (x - 4)^3, so the
    // last interval (4 ... 5) must follow g.
    SpContext sp;
    Table t(sp, 5);
    // Entry 2 plays no part in the last interval, whose four points are entries 3, 4, 0 and 1, or
    // -1, 0, 1 and 8.
    const float values[] = {1, 8, 0, -1, 0};
    for (int i = 0; i < 5; ++i) t->table[i] = values[i];
    auto osc = KX_OWNED(posc3);
    sp_posc3_init(sp, osc, t);
    osc->amp = 1;
    osc->freq = kModuleRate / 20.0f; // a quarter entry per sample
    std::vector<float> out(24);
    for (float& v : out) sp_posc3_compute(sp, osc, nullptr, &v);
    // Samples 16 to 19 read x = 4, 4.25, 4.5 and 4.75. At 4.5 the cubic gives 0.125, where linear
    // interpolation would give 0.5.
    for (int k = 16; k < 20; ++k) {
        const double x = 0.25 * k;
        EXPECT_NEAR(out[k], std::pow(x - 4, 3), 1e-4) << x;
    }
    EXPECT_NEAR(out[20], 1, 1e-4); // entry 0 after the wrap
    EXPECT_GE(osc->phase, 0.0f);
    EXPECT_LT(osc->phase, 5.0f);
}

TEST(OscillatorFm, SidebandsFollowBesselFunctionsOfTheIndex) {
    SpContext sp;
    Table sine(sp, 4096);
    sp_gen_sine(sp, sine);
    auto fm = KX_OWNED(fosc);
    sp_fosc_init(sp, fm, sine);
    fm->freq = 1000;
    fm->carrier = 5;
    fm->modulator = 1;
    fm->index = 1.5f;
    const auto out = kxtest::renderFrames(kModuleRate, [&](std::size_t) {
        float v = 0;
        sp_fosc_compute(sp, fm, nullptr, &v);
        return v;
    });
    for (int k = -3; k <= 3; ++k) {
        // Sideband k lies at 5000 + 1000k Hz with amplitude 0.4 * |J_k(1.5)|, about 0.205 for k =
        // 0. The order is passed as |k| because negative orders differ only in sign. Sidebands
        // reflected at 0 Hz also land on these frequencies, but they are far below the tolerance.
        const double expected = 0.4 * std::abs(std::cyl_bessel_j(std::abs(k), 1.5));
        EXPECT_NEAR(kxtest::toneAmplitude(out, kModuleRate, 5000 + 1000 * k), expected, 2e-3) << k;
    }
}

TEST(OscillatorBuzz, HarmonicsFallByTheRatioFromTheLowest) {
    SpContext sp;
    Table cosine(sp, 4096);
    sp_gen_composite(sp, cosine, "1 1 90 0");
    struct Case {
        float harmonics;
        float lowest;
        float ratio;
    } cases[] = {{4, 1, 0.5f}, {3, 2, 0.8f}, {5, 1, 1.0f}};
    for (const Case& c : cases) {
        auto buzz = KX_OWNED(gbuzz);
        sp_gbuzz_init(sp, buzz, cosine, 0);
        // At 44100 Hz this is a period of exactly 100 samples, so the one-second render holds
        // whole cycles.
        buzz->freq = 441;
        buzz->harmonics = c.harmonics;
        buzz->lowest_harmonic = c.lowest;
        buzz->ratio = c.ratio;
        const auto out = kxtest::renderFrames(kModuleRate, [&](std::size_t) {
            float v = 0;
            sp_gbuzz_compute(sp, buzz, nullptr, &v);
            return v;
        });
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
        const int n = static_cast<int>(c.harmonics);
        // Divides by the geometric sum so that the harmonics' strengths add up to 1: four
        // harmonics at ratio 0.5 give 0.5 / 0.9375 = 0.533. Ratio 1 would be 0 / 0 here and needs
        // its own branch.
        const double norm = c.ratio == 1 ? 1.0 / n : (1 - c.ratio) / (1 - std::pow(c.ratio, n));
        // The range reaches one harmonic beyond each end, where silence is expected. Three
        // harmonics from 2 are checked at 1 to 5, with 1 and 5 silent.
        for (int j = -1; j <= n; ++j) {
            const double h = c.lowest + j;
            if (h < 1) continue;
            const double expected = (j < 0 || j == n) ? 0 : 0.4 * norm * std::pow(c.ratio, j);
            EXPECT_NEAR(kxtest::toneAmplitude(out, kModuleRate, 441 * h), expected, 4e-3)
                << "ratio " << c.ratio << " harmonic " << h;
        }
    }
}

TEST(OscillatorBuzz, NegativeInitialPhaseWrapsIntoTheCycle) {
    SpContext sp;
    Table cosine(sp, 4096);
    sp_gen_composite(sp, cosine, "1 1 90 0");
    auto negative = KX_OWNED(gbuzz);
    auto positive = KX_OWNED(gbuzz);
    sp_gbuzz_init(sp, negative, cosine, -0.25f);
    sp_gbuzz_init(sp, positive, cosine, 0.75f);
    // Here a negative phase keeps its sign and wraps, unlike in the plain table oscillator, where
    // -0.25 means 0.25.
    EXPECT_EQ(negative->phase, positive->phase);
    for (int n = 0; n < 500; ++n) {
        float a = 0;
        float b = 0;
        sp_gbuzz_compute(sp, negative, nullptr, &a);
        sp_gbuzz_compute(sp, positive, nullptr, &b);
        ASSERT_EQ(a, b) << n;
    }
}

TEST(OscillatorBuzz, PointsWhereTheClosedFormIsUndefinedRepeatThePreviousSample) {
    // Ratio 1 over a cosine table: at phase 0 numerator and denominator are both 0.
    SpContext sp;
    Table cosine(sp, 4096);
    sp_gen_composite(sp, cosine, "1 1 90 0");
    auto buzz = KX_OWNED(gbuzz);
    sp_gbuzz_init(sp, buzz, cosine, 0.999f);
    buzz->ratio = 1;
    buzz->freq = 100;
    float before = 0;
    float at = 0;
    // `before` is overwritten until the phase points at table entry 0, so it ends as the sample
    // just before that point. At 100 Hz the phase moves about nine entries per sample and can step
    // over entry 0, so this may take several cycles.
    sp_gbuzz_compute(sp, buzz, nullptr, &before);
    ASSERT_NE(buzz->phase >> cosine->fractionBits, 0); // not yet wrapped
    while ((buzz->phase >> cosine->fractionBits) != 0) sp_gbuzz_compute(sp, buzz, nullptr, &before);
    sp_gbuzz_compute(sp, buzz, nullptr, &at);
    EXPECT_TRUE(std::isfinite(at));
    EXPECT_EQ(at, before);
    EXPECT_NEAR(at, buzz->amp, 0.01); // the peak the pulse approaches

    // Starting on such a point there is no previous sample: the pulse stays within its amplitude.
    auto fromZero = KX_OWNED(gbuzz);
    sp_gbuzz_init(sp, fromZero, cosine, 0);
    fromZero->ratio = 1;
    for (int n = 0; n < 1000; ++n) {
        float v = 0;
        sp_gbuzz_compute(sp, fromZero, nullptr, &v);
        ASSERT_LE(std::abs(v), fromZero->amp * 1.01f) << n;
    }
}

TEST(OscillatorPhasor, RampsAndWrapsBothWays) {
    SpContext sp;
    // A quarter of the rate moves the phase by 0.25 per sample. The value is output before the
    // step, so both ramps begin at 0, and the falling one goes from 0 to 0.75.
    struct Case {
        float freq;
        std::vector<float> expected;
    } cases[] = {{kModuleRate / 4.0f, {0, 0.25f, 0.5f, 0.75f, 0, 0.25f}},
                 {-kModuleRate / 4.0f, {0, 0.75f, 0.5f, 0.25f, 0, 0.75f}}};
    for (const Case& c : cases) {
        auto ramp = KX_OWNED(phasor);
        sp_phasor_init(sp, ramp, 0);
        ramp->freq = c.freq;
        for (std::size_t n = 0; n < c.expected.size(); ++n) {
            float v = -1;
            sp_phasor_compute(sp, ramp, nullptr, &v);
            EXPECT_NEAR(v, c.expected[n], 1e-6) << c.freq << " sample " << n;
        }
    }
}

TEST(OscillatorPhaseWarp, MovesTheMidpointOfUnipolarAndBipolarPhases) {
    SpContext sp;
    // Unipolar, the input (1 + amount) / 2 * fullScale maps to half scale, with straight lines on
    // either side: amount 0.5 puts it at 0.75, so 0.375 gives 0.25. At amount -1 the point is 0,
    // and 0.3 gives 0.5 + 0.15 = 0.65. Bipolar, the input amount * fullScale maps to 0 and the
    // ends stay fixed. A full scale of 0 passes 0.3 through.
    struct Case {
        float amount, bipolar, fullScale, in, out;
    } cases[] = {
        {0, 0, 1, 0.3f, 0.3f},     {0, 0, 1, 0.8f, 0.8f},      {0.5f, 0, 1, 0.75f, 0.5f},
        {0.5f, 0, 1, 0.375f, 0.25f}, {1, 0, 1, 0.5f, 0.25f},   {-1, 0, 1, 0.3f, 0.65f},
        {0, 0, 0, 0.3f, 0.3f},     {0.5f, 0, 2, 1.5f, 1},      {0, 1, 1, -0.5f, -0.5f},
        {0.5f, 1, 1, 0.5f, 0},     {0.5f, 1, 1, 1, 1},         {0.5f, 1, 1, -1, -1},
        {-0.5f, 1, 1, -0.75f, -0.5f},
    };
    for (const Case& c : cases) {
        auto warp = KX_OWNED(pdhalf);
        sp_pdhalf_init(sp, warp);
        warp->amount = c.amount;
        warp->bipolar = c.bipolar;
        warp->full_scale = c.fullScale;
        float in = c.in;
        // Lies outside the expected results, so an output left unwritten fails.
        float out = 99;
        sp_pdhalf_compute(sp, warp, &in, &out);
        EXPECT_NEAR(out, c.out, 1e-6) << c.amount << " " << c.bipolar << " " << c.fullScale << " " << c.in;
    }
}
