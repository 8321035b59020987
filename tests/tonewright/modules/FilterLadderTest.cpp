// The resonant low-pass models: transistor ladder, diode ladder, three-pole low-pass, the
// integrator-chain filter and the Korg-35 style filter. Worked coefficients are read from the
// records or recovered from the first samples of a render; responses come from offline renders.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_diode.h"
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_tbvcf.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"

namespace {

FX_SP_MODULE(Moog, sp_moogladder);
FX_SP_MODULE(Diode, sp_diode);
FX_SP_MODULE(Lpf18, sp_lpf18);
FX_SP_MODULE(Tbvcf, sp_tbvcf);
FX_SP_MODULE(Korg35, sp_wpkorg35);

} // namespace

TEST(FilterLadder, MoogWorkedCoefficientsAt1000Hz) {
    Moog m;
    EXPECT_EQ(m->freq, 1000.0f);
    EXPECT_FLOAT_EQ(m->res, 0.4f);
    EXPECT_EQ(m->last_res, -1.0f);
    m(0);
    EXPECT_NEAR(m->amp_comp, 1.03652, 1e-5);
    EXPECT_NEAR(m->tuning, 2708.86, 0.01);
    // fc = freq / sr enters amp_comp = -3.9364 fc^2 + 1.8409 fc + 0.9968.
    const double fc = 1000.0 / 44100.0;
    EXPECT_NEAR(fc, 0.0226757, 1e-7);
    EXPECT_NEAR(-3.9364 * fc * fc + 1.8409 * fc + 0.9968, m->amp_comp, 1e-6);
}

TEST(FilterLadder, MoogFirstComputeAlwaysComputesItsCoefficients) {
    Moog m;
    m->freq = 0; // equal to last_freq; only last_res = -1 forces the computation
    m->res = 0;
    m(0);
    EXPECT_FLOAT_EQ(m->amp_comp, 0.9968f);
    EXPECT_EQ(m->tuning, 0.0f);
    EXPECT_EQ(m->last_res, 0.0f);
}

TEST(FilterLadder, MoogNegativeResonanceActsAsZeroAndKeepsTheField) {
    Moog negative;
    Moog zero;
    negative->res = -0.7f;
    zero->res = 0;
    const auto input = fxtest::whiteNoise(2000, 5);
    for (float x : input) ASSERT_EQ(negative(x), zero(x));
    EXPECT_EQ(negative->res, -0.7f);
}

TEST(FilterLadder, MoogIsLinearForSmallSignalsAndPassesDcAtZeroResonance) {
    Moog a;
    Moog b;
    a->res = b->res = 0.6f;
    const auto input = fxtest::whiteNoise(3000, 9, 1000.0f); // far below 20000 after scaling
    for (float x : input) ASSERT_EQ(2.0f * a(x), b(2.0f * x));

    Moog dc;
    dc->res = 0;
    float y = 0;
    for (int i = 0; i < 44100; ++i) y = dc(1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-4);
}

TEST(FilterLadder, MoogResponseAt1kHz) {
    auto flat = fxtest::maker<Moog>([](sp_moogladder& p) { p.res = 0; });
    EXPECT_NEAR(fxtest::responseDb(flat, 100), 0.0, 0.5);
    EXPECT_LE(fxtest::responseDb(flat, 10000), -20.0);
    // Resonance lifts the response near the cutoff above the zero-resonance one.
    auto resonant = fxtest::maker<Moog>([](sp_moogladder& p) { p.res = 0.8f; });
    EXPECT_GT(fxtest::responseDb(resonant, 1000), fxtest::responseDb(flat, 1000) + 6.0);
}

TEST(FilterLadder, MoogLoudInputSaturatesInsteadOfGrowing) {
    Moog m;
    m->res = 0.9f;
    float peak = 0;
    for (float x : fxtest::sine(220, 44100, 200000.0)) {
        const float y = m(x);
        ASSERT_TRUE(std::isfinite(y));
        peak = std::max(peak, std::fabs(y));
    }
    EXPECT_LT(peak, 45000.0f) << peak; // the stages saturate at 1 / THERMAL = 40000
}

TEST(FilterLadder, DiodeWorkedGainsAndPerSampleUpdate) {
    Diode d;
    // delta[0] is the prewarped one-pole gain g, alpha the stage gain g / (1 + g).
    EXPECT_NEAR(d->delta[0], 0.0713587, 1e-6);
    EXPECT_NEAR(d->alpha[0], 0.0666058, 1e-6);
    EXPECT_EQ(d->k, 0.0f);
    d->freq = 2000;
    d->res = 0.5f;
    d(0);
    EXPECT_FLOAT_EQ(d->k, 8.5f);
    const double g = std::tan(std::numbers::pi * 2000.0 / 44100.0);
    EXPECT_NEAR(d->delta[0], g, 1e-6);
    EXPECT_NEAR(d->alpha[3], g / (1 + g), 1e-6);
}

TEST(FilterLadder, DiodeIsALowPassThatResonates) {
    auto flat = fxtest::maker<Diode>([](sp_diode& p) { p.freq = 1000; });
    const double pass = fxtest::responseDb(flat, 100);
    EXPECT_LE(fxtest::responseDb(flat, 10000), pass - 20.0);
    auto resonant = fxtest::maker<Diode>([](sp_diode& p) {
        p.freq = 1000;
        p.res = 0.8f;
    });
    EXPECT_GT(fxtest::responseDb(resonant, 1000) - fxtest::responseDb(resonant, 100),
              fxtest::responseDb(flat, 1000) - pass + 3.0);
}

// From a cleared state an input of 1 gives y1 = kp1h, y3 = kp1h^3 and out = tanh(y3 * value); a
// following 0 stores x_prev = -tanh(kres * y3).
TEST(FilterLadder, Lpf18WorkedValuesAtItsDefaults) {
    Lpf18 f;
    EXPECT_EQ(f->cutoff, 1000.0f);
    EXPECT_FLOAT_EQ(f->res, 0.8f);
    EXPECT_EQ(f->distortion, 2.0f);
    const float out = f(1.0f);
    const double kp = 2.0 * f->y1 - 1.0;
    const double y3 = f->y3;
    EXPECT_NEAR(kp, -0.914484, 2e-6);
    EXPECT_NEAR(std::atanh(double(out)) / y3, 7.05488, 1e-3);
    f(0.0f);
    EXPECT_NEAR(-std::atanh(double(f->x_prev)) / y3, 5.83903, 1e-3);
    EXPECT_NEAR(2.0 * 1000.0 / 44100.0, 0.0453515, 1e-7); // kfcn
}

TEST(FilterLadder, Lpf18SaturatesEvenWithoutDistortion) {
    Lpf18 f;
    f->distortion = 0;
    f->res = 0;
    float peak = 0;
    for (float x : fxtest::sine(100, 22050, 50.0)) peak = std::max(peak, std::fabs(f(x)));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.99f);
}

// From a cleared state an input of 1 gives stage1 = 0.001 fc, and f1 = 8 fc.
TEST(FilterLadder, TbvcfWorkedValuesAtItsDefaults) {
    Tbvcf t;
    EXPECT_EQ(t->freq, 500.0f);
    EXPECT_FLOAT_EQ(t->asymmetry, 0.5f);
    const float out = t(1.0f);
    const double fc = t->stage1 / 0.001;
    EXPECT_NEAR(fc, 105.774, 1e-3);
    EXPECT_NEAR(8.0 * fc, 846.194, 1e-2);
    const double q1 = out / (double(t->stage3) * fc / 1000.0 * 3.2) - 1.0;
    EXPECT_NEAR(q1, 0.331371, 1e-5);
}

TEST(FilterLadder, TbvcfStaysBoundedOnLoudInput) {
    Tbvcf t;
    for (float x : fxtest::sine(110, 44100, 0.8)) ASSERT_TRUE(std::isfinite(t(x)));
}

TEST(FilterLadder, Korg35WorkedLoopGainAndOneFoldLowPass) {
    Korg35 k;
    EXPECT_NEAR(k->lp1_coef, 0.0666058, 1e-6);
    EXPECT_NEAR(k->loop_gain, 1.06629, 1e-5);
    EXPECT_EQ(k->last_cutoff, 1000.0f);
    auto make = fxtest::maker<Korg35>([](sp_wpkorg35& p) { p.cutoff = 1000; });
    EXPECT_LE(fxtest::responseDb(make, 10000), fxtest::responseDb(make, 100) - 20.0);
}

TEST(FilterLadder, Korg35WithZeroResonanceOutputsZero) {
    Korg35 k;
    k->res = 0;
    for (float x : fxtest::whiteNoise(500, 2)) ASSERT_EQ(k(x), 0.0f);
}

// tan(pi f / sr) is undefined at half the sample rate and negative above it: the diode and
// Korg-35 filters act as at 0.499 of the sample rate instead.
TEST(FilterLadder, DiodeAndKorg35CutoffsAtOrAboveHalfTheSampleRateStayFinite) {
    const auto input = fxtest::whiteNoise(8000, 4, 0.5f);
    for (float f : {22050.0f, 30000.0f, 88200.0f}) {
        Diode d;
        Korg35 k;
        d->freq = f;
        k->cutoff = f;
        k->res = 1.5f;
        for (float x : input) {
            const float yd = d(x);
            const float yk = k(x);
            ASSERT_TRUE(std::isfinite(yd) && std::fabs(yd) < 10) << f;
            ASSERT_TRUE(std::isfinite(yk) && std::fabs(yk) < 10) << f;
        }
        EXPECT_GT(d->delta[0], 0.0f) << f;
        EXPECT_GT(k->lp1_coef, 0.0f) << f;
    }
}
