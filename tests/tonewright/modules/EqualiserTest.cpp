// The all-pass band equaliser and the biquad peaking and shelving equaliser: worked coefficients,
// flat settings, boosts and cuts measured on offline renders, the deferred mode switch and q 0.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_pareq.h"

namespace {

FX_SP_MODULE(Eqfil, sp_eqfil);
FX_SP_MODULE(Pareq, sp_pareq);

} // namespace

TEST(Equaliser, EqfilWorkedAllpassCoefficient) {
    Eqfil e;
    EXPECT_EQ(e->freq, 1000.0f);
    EXPECT_EQ(e->bw, 125.0f);
    EXPECT_EQ(e->gain, 2.0f);
    const double a = (1.0 - e->c) / (1.0 + e->c);
    EXPECT_NEAR(a, 0.982347, 1e-6);
    EXPECT_NEAR(e->d, std::cos(2 * std::numbers::pi * 1000 / 44100), 1e-7);
}

TEST(Equaliser, EqfilAtGainOnePassesTheInput) {
    Eqfil e;
    e->gain = 1;
    for (float x : fxtest::whiteNoise(3000, 17)) ASSERT_NEAR(e(x), x, 1e-6);
}

TEST(Equaliser, EqfilScalesItsBandOnly) {
    struct Case {
        float gain;
        double centreDb;
    };
    for (const Case c : {Case{2.0f, 6.02}, Case{0.25f, -12.04}}) {
        auto make = fxtest::maker<Eqfil>([c](sp_eqfil& p) {
            p.freq = 2000;
            p.bw = 200;
            p.gain = c.gain;
        });
        EXPECT_NEAR(fxtest::responseDb(make, 2000), c.centreDb, 0.1) << c.gain;
        EXPECT_NEAR(fxtest::responseDb(make, 100), 0.0, 0.1) << c.gain;
        EXPECT_NEAR(fxtest::responseDb(make, 15000), 0.0, 0.2) << c.gain;
    }
}

TEST(Equaliser, PareqPeakingAtGainOneIsFlat) {
    Pareq e;
    EXPECT_EQ(e->freq, 1000.0f);
    EXPECT_EQ(e->gain, 1.0f);
    EXPECT_FLOAT_EQ(e->q, 0.707f);
    EXPECT_EQ(e->mode, 0.0f);
    e(0);
    EXPECT_EQ(e->b1, e->a1);
    EXPECT_EQ(e->b2, e->a2);
    EXPECT_FLOAT_EQ(e->b0, 1.0f);
}

TEST(Equaliser, PareqModesBoostWhereTheyShould) {
    struct Case {
        float mode;
        double lowDb, centreDb, highDb, centreTolerance;
    };
    // Gain 2 (+6 dB): peaking at its centre, low shelf below its corner, high shelf above; the
    // shelves pass their corner about half-way.
    const Case cases[] = {
        {0, 0.0, 6.02, 0.0, 0.3}, {1, 6.02, 3.5, 0.0, 1.0}, {2, 0.0, 3.5, 6.02, 1.0}, {7, 0.0, 6.02, 0.0, 0.3}};
    for (const Case& c : cases) {
        auto make = fxtest::maker<Pareq>([c](sp_pareq& p) {
            p.freq = 1000;
            p.gain = 2;
            p.q = 0.707f;
            p.mode = c.mode;
        });
        EXPECT_NEAR(fxtest::responseDb(make, 30), c.lowDb, 0.3) << c.mode;
        EXPECT_NEAR(fxtest::responseDb(make, 1000), c.centreDb, c.centreTolerance) << c.mode;
        EXPECT_NEAR(fxtest::responseDb(make, 18000), c.highDb, 0.3) << c.mode;
    }
}

TEST(Equaliser, PareqModeChangeWaitsForAParameterChange) {
    Pareq e;
    e->gain = 2;
    e(0);
    const float peakingB1 = e->b1;
    e->mode = 1;
    e(0);
    EXPECT_EQ(e->b1, peakingB1);
    e->freq = 1001;
    e(0);
    EXPECT_NE(e->b1, peakingB1);
}

// q = 0 divides k by 0: q acts as a small positive minimum instead, a very wide band.
TEST(Equaliser, PareqQOfZeroStaysFinite) {
    for (float mode : {0.0f, 1.0f, 2.0f}) {
        for (float q : {0.0f, -1.0f}) {
            Pareq e;
            e->gain = 2;
            e->q = q;
            e->mode = mode;
            for (float x : fxtest::whiteNoise(4000, 5)) ASSERT_TRUE(std::isfinite(e(x))) << mode << " " << q;
            EXPECT_TRUE(std::isfinite(e->b0) && std::isfinite(e->a1) && std::isfinite(e->a2));
        }
    }
}
