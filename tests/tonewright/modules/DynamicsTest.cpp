// The compressor, the peak limiter and the level matcher: declared parameters, steady-state gains
// against their ratio and threshold, the limiter's ceiling and default threshold, and the
// matcher's delay of one sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_bal.h"
#include "Tonewright/Native/DSP/sp_compressor.h"
#include "Tonewright/Native/DSP/sp_peaklim.h"

namespace {

// Used here through -> to reach the module's fields and through the call operator to run one
// sample.
FX_SP_MODULE(Compressor, sp_compressor);
FX_SP_MODULE(PeakLimiter, sp_peaklim);

// The matcher takes a signal and a comparator per sample, so it has its own wrapper. It owns p
// from create to destroy; a copy would destroy the same pointer twice, hence the deleted copies.
struct Balance {
    fxtest::SpContext ctx;
    sp_bal* p = nullptr;
    Balance() {
        sp_bal_create(&p);
        sp_bal_init(ctx.get(), p);
    }
    ~Balance() { sp_bal_destroy(&p); }
    Balance(const Balance&) = delete;
    Balance& operator=(const Balance&) = delete;
    float operator()(float sig, float comp) {
        float y = 0;
        sp_bal_compute(ctx.get(), p, &sig, &comp, &y);
        return y;
    }
};

} // namespace

TEST(DynamicsCompressor, DeclaresFourParametersAtTheirDefaults) {
    Compressor c;
    EXPECT_EQ(c->arg_count, 4);
    // These entries are pointers, so the first check in the loop compares addresses: args must
    // alias the named parameters in this order, not just hold equal values.
    float* named[] = {c->ratio, c->threshold, c->attack, c->release};
    const float defaults[] = {1, 0, 0.1f, 0.1f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(named[i], c->args[i]) << i;
        EXPECT_FLOAT_EQ(*named[i], defaults[i]) << i;
    }
}

TEST(DynamicsCompressor, RatioOneLeavesTheSignalUnchanged) {
    Compressor c;
    *c->threshold = -40;
    // At the default ratio of 1 the factor 1 / ratio - 1 is 0, so the gain stays 0 dB even far
    // above -40 dB, and equality can be exact.
    for (float x : fxtest::whiteNoise(5000, 2)) ASSERT_EQ(c(x), x);
}

// For a constant input the envelope settles on |x| and the gain on
// (1 / ratio - 1) * max(20 log10 |x| - threshold, 0) dB.
TEST(DynamicsCompressor, SteadyGainFollowsRatioAndThreshold) {
    struct Case {
        float ratio, threshold, level;
        double gainDb;
    };
    // First case: 1.0 is 0 dB, 20 over the threshold, and (1/4 - 1) * 20 = -15. Second: 0.5 is
    // -6.02 dB, just under -6, so nothing is reduced.
    const Case cases[] = {{4, -20, 1.0f, -15.0}, {2, -6, 0.5f, 0.0}, {2, -12, 0.5f, -2.9897}, {10, -30, 0.1f, -9.0}, {4, -10, 0.1f, 0.0}};
    for (const Case& c : cases) {
        Compressor comp;
        *comp->ratio = c.ratio;
        *comp->threshold = c.threshold;
        float y = 0;
        // The envelope needs time to settle, so only the last output is judged.
        for (int i = 0; i < 2 * 44100; ++i) y = comp(c.level);
        const double over = std::max(20 * std::log10(double(c.level)) - c.threshold, 0.0);
        const double expected = (1.0 / c.ratio - 1.0) * over;
        // Checks the table against the formula before the module is held to the formula.
        EXPECT_NEAR(expected, c.gainDb, 0.01);
        EXPECT_NEAR(kxtest::decibels(y, c.level), expected, 0.01) << c.ratio << " " << c.threshold;
    }
}

TEST(DynamicsCompressor, BelowThresholdIsUnchangedOnceSettled) {
    Compressor c;
    *c->ratio = 8;
    *c->threshold = -6;
    // Full scale lies above -6 dB, so the gain is already reduced when the quiet tone, at -20 dB,
    // begins.
    const auto loud = fxtest::sine(200, 22050, 1.0);
    for (float x : loud) c(x);
    const auto quiet = fxtest::sine(200, 3 * 44100, 0.1);
    std::vector<float> out = fxtest::render(c, quiet);
    // The first two seconds are skipped because the gain is still recovering from the loud tone.
    for (std::size_t i = 2 * 44100; i < out.size(); ++i) ASSERT_NEAR(out[i], quiet[i], 1e-5);
}

TEST(DynamicsPeakLimiter, DefaultsIncludeAZeroDbThreshold) {
    PeakLimiter l;
    EXPECT_FLOAT_EQ(l->attack, 0.1f);
    EXPECT_FLOAT_EQ(l->release, 0.1f);
    EXPECT_EQ(l->threshold, 0.0f);
    EXPECT_EQ(l->level, 0.0f);
    // Below 0 dB nothing is reduced.
    for (float x : fxtest::whiteNoise(2000, 3, 0.9f)) ASSERT_FLOAT_EQ(l(x), x);
}

TEST(DynamicsPeakLimiter, NeverAmplifiesAndHoldsTheLevelAtTheThreshold) {
    // A threshold of +6 dB lies above nearly all of the noise, where a gain of threshold over
    // level would boost it.
    for (float threshold : {0.0f, -6.0f, -20.0f, 6.0f}) {
        PeakLimiter l;
        l->threshold = threshold;
        l->attack = 0.001f;
        for (float x : fxtest::whiteNoise(20000, 5, 2.0f)) {
            const float y = l(x);
            ASSERT_LE(std::fabs(y), std::fabs(x) * 1.000001f) << threshold;
        }
    }
    PeakLimiter l;
    l->threshold = -6.0206f; // 0.5
    float y = 0;
    // The input is four times the threshold, so the settled gain must be 0.25.
    for (int i = 0; i < 44100; ++i) y = l(2.0f);
    EXPECT_NEAR(y, 0.5f, 1e-3);
}

TEST(DynamicsBalance, FirstSampleIsZeroThenMatchesTheComparatorsLevel) {
    Balance b;
    EXPECT_EQ(b(0.8f, 0.5f), 0.0f);
    const auto sig = fxtest::sine(440, 3 * 44100, 0.1);
    const auto comp = fxtest::sine(300, 3 * 44100, 0.5);
    std::vector<float> out(sig.size());
    // The same instance goes on from the call above, so its state is not fresh here.
    for (std::size_t i = 0; i < sig.size(); ++i) out[i] = b(sig[i], comp[i]);
    // Measured at the signal's 440 Hz, not the comparator's 300 Hz: the signal's own tone must
    // have grown fivefold, from 0.1 to 0.5. The first two seconds are left out for settling.
    EXPECT_NEAR(kxtest::toneAmplitude(out, 44100, 440, 2 * 44100), 0.5, 0.02);
}

TEST(DynamicsBalance, SilentSignalTakesTheComparatorsRootPowerAsGain) {
    Balance b;
    b(0.0f, 1.0f);
    // With no signal power there is nothing to divide by. One comparator sample of 1.0 brings its
    // smoothed power to c1, whose root is the gain.
    EXPECT_NEAR(b.p->gain, std::sqrt(b.p->c1), 1e-7);
    EXPECT_NEAR(b.p->c1 + b.p->c2, 1.0, 1e-7);
}
