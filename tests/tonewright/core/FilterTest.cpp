// Voice filters: the shared coefficient formula's limits, when coefficients are recomputed, the
// measured low-pass response, the smooth filter's glide and the stage cascade.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "SamplerTestSupport.hpp"
#include "Tonewright/Native/Core/VoiceFilters.hpp"
#include "tests/support/Spectrum.hpp"

using namespace TonewrightCore;
using coretest::kRate;

namespace {

template <typename F>
std::vector<double> coefficientsOf(const F& f) {
    return {f.a0, f.a1, f.a2, f.b1, f.b2};
}

/// Gain of a filter for a steady sine, measured on the second half of a one-second render.
template <typename F>
double gainAt(F filter, double frequency) {
    std::vector<float> out(static_cast<std::size_t>(kRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = filter.process(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / kRate)));
    return kxtest::toneAmplitude(out, kRate, frequency, out.size() / 2) / 0.5;
}

} // namespace

TEST(VoiceFilter, CutoffIsHeldBetweenTwelveHertzAndJustBelowHalfTheRate) {
    struct Case {
        double cutoff, sameAs;
    };
    const Case cases[] = {{0, 12}, {5, 12}, {-100, 12}, {30000, 0.495 * kRate}, {1e9, 0.495 * kRate}};
    for (const Case& c : cases) {
        LowPassFilter2 a, b;
        a.init(kRate), b.init(kRate);
        a.setParameters(c.cutoff, 1), b.setParameters(c.sameAs, 1);
        EXPECT_EQ(coefficientsOf(a), coefficientsOf(b)) << c.cutoff;

        ResonantLowPassFilter r, s;
        r.init(kRate), s.init(kRate);
        r.setParameters(c.cutoff, 1), s.setParameters(c.sameAs, 1);
        EXPECT_EQ(coefficientsOf(r), coefficientsOf(s)) << c.cutoff;

        SmoothPassFilter p, q;
        p.setParameters(c.cutoff, 1), q.setParameters(c.sameAs, 1);
        EXPECT_EQ(p.targetA1, q.targetA1);
        EXPECT_EQ(p.targetB1, q.targetB1);
    }
}

TEST(VoiceFilter, ResonanceIsClampedPerFilterKind) {
    LowPassFilter2 low;
    low.init(kRate);
    low.setParameters(1000, 0);
    EXPECT_EQ(low.resonance, 0.10000000149011612);
    low.setParameters(1000, 50);
    EXPECT_EQ(low.resonance, 10);
    SmoothPassFilter smooth;
    smooth.setParameters(1000, -1);
    EXPECT_EQ(smooth.resonance, 0);
    smooth.setParameters(1000, 50);
    EXPECT_EQ(smooth.resonance, 20);
}

TEST(VoiceFilter, OnlyTheResonantFilterSkipsRepeatedSettings) {
    ResonantLowPassFilter resonant;
    resonant.init(kRate);
    resonant.setParameters(2000, 0.7);
    resonant.a0 = 123; // a marker that a recomputation would overwrite
    resonant.setParameters(2000, 0.7);
    EXPECT_EQ(resonant.a0, 123);
    resonant.setParameters(2001, 0.7);
    EXPECT_NE(resonant.a0, 123);

    LowPassFilter2 standard;
    standard.init(kRate);
    standard.setParameters(2000, 0.7);
    standard.a0 = 123;
    standard.setParameters(2000, 0.7);
    EXPECT_NE(standard.a0, 123);
}

TEST(VoiceFilter, MeasuredResponseIsALowPassWithResonanceFromLowDamping) {
    LowPassFilter2 f;
    f.init(kRate);
    f.setParameters(1000, 1.0);
    EXPECT_NEAR(kxtest::decibels(gainAt(f, 100)), 0.0, 0.5);
    EXPECT_LT(kxtest::decibels(gainAt(f, 8000)), -30.0);
    EXPECT_LT(kxtest::decibels(gainAt(f, 16000)), -45.0);

    f.setParameters(1000, 0.2); // little damping: a peak at the cutoff
    EXPECT_GT(kxtest::decibels(gainAt(f, 1000)), 6.0);

    ResonantLowPassFilter r;
    r.init(kRate);
    r.setParameters(3000, 1.0);
    EXPECT_NEAR(kxtest::decibels(gainAt(r, 200)), 0.0, 0.5);
    EXPECT_LT(kxtest::decibels(gainAt(r, 15000)), -20.0);
}

TEST(VoiceFilter, SmoothFilterGlidesItsCoefficientsTowardsTheTargets) {
    SmoothPassFilter f;
    f.init(kRate);
    EXPECT_EQ(f.cutoffHz, 20000);
    EXPECT_EQ(f.resonance, 0.1);
    f.setParameters(500, 1.0);
    const double startA1 = f.a1;
    ASSERT_NE(startA1, f.targetA1);
    f.process(0);
    EXPECT_NE(f.a1, f.targetA1); // one step moves only part of the way
    EXPECT_NEAR(f.a1, startA1 + (f.targetA1 - startA1) * f.smoothingFactor, 1e-15);
    for (int i = 0; i < 44100; ++i) f.process(0);
    EXPECT_NEAR(f.a1, f.targetA1, 1e-12);

    // After the glide it filters like the standard filter with the same settings.
    LowPassFilter2 reference;
    reference.init(kRate);
    reference.setParameters(500, 1.0);
    EXPECT_NEAR(gainAt(f, 4000), gainAt(reference, 4000), 1e-4);

    f.updateSampleRate(48000);
    EXPECT_NEAR(f.smoothingFactor, 1 - std::exp(-30 * std::numbers::pi / 48000), 1e-15);
    EXPECT_NE(f.targetA1, f.a1); // targets recomputed for the new rate
}

TEST(VoiceFilter, StageCascadePassesThroughWithNoStagesAndCopiesTheFirstStage) {
    MultiStageFilter m;
    m.init(kRate);
    m.setStages(0);
    for (float x : {0.5f, -0.25f, 1.0f}) EXPECT_EQ(m.process(x), x);

    m.setStages(1);
    m.setParameters(800, 0.6);
    m.setStages(3);
    EXPECT_EQ(m.stageCount, 3);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(m.stage[i].lastCutoffHz, 800);
        EXPECT_EQ(coefficientsOf(m.stage[i]), coefficientsOf(m.stage[0]));
    }
    m.setStages(9);
    EXPECT_EQ(m.stageCount, 4);

    // Three stages attenuate three times as much (in dB) as one.
    MultiStageFilter one, three;
    one.init(kRate), three.init(kRate);
    one.setParameters(800, 1.0);
    three.setStages(3);
    three.setParameters(800, 1.0);
    EXPECT_NEAR(kxtest::decibels(gainAt(three, 2500)), 3 * kxtest::decibels(gainAt(one, 2500)), 0.5);
}

// A filter driven into a runaway (here by coefficients outside the stable region, as abrupt
// modulation of a high resonance can do) clears itself instead of growing to infinity.
TEST(VoiceFilter, ARunawayFilterClearsItselfAndStaysFinite) {
    LowPassFilter2 filter;
    filter.init(44100);
    filter.a0 = 1;
    filter.a1 = filter.a2 = 0;
    filter.b1 = -2.1;
    filter.b2 = 1.1;
    for (int i = 0; i < 100000; ++i) {
        const float y = filter.process(1.0f);
        ASSERT_TRUE(std::isfinite(y)) << i;
        ASSERT_LT(std::fabs(y), 1e4f) << i;
    }
}

// Setting values again may reuse the last computation, but a change of any input (cutoff,
// resonance or rate, even back to earlier values) gives the coefficients a fresh filter computes.
TEST(VoiceFilter, CoefficientsFollowEveryChangeOfCutoffResonanceAndRate) {
    struct Setting {
        double rate, cutoff, resonance;
    };
    const Setting sequence[] = {{44100, 1000, 0.5}, {44100, 1000, 0.5}, {44100, 1000, 0.6}, {44100, 1000, 0.5},
                                {48000, 1000, 0.5}, {48000, 1000, 0.5}, {48000, 2500, 0.5}, {44100, 1000, 0.5}};
    LowPassFilter2 standard;
    SmoothPassFilter smooth;
    standard.init(44100);
    for (const Setting& s : sequence) {
        standard.sampleRateHz = s.rate;
        standard.setParameters(s.cutoff, s.resonance);
        smooth.updateSampleRate(s.rate);
        smooth.setParameters(s.cutoff, s.resonance);

        LowPassFilter2 freshStandard;
        freshStandard.init(s.rate);
        freshStandard.setParameters(s.cutoff, s.resonance);
        EXPECT_EQ(coefficientsOf(standard), coefficientsOf(freshStandard)) << s.rate << " " << s.cutoff;
        SmoothPassFilter freshSmooth;
        freshSmooth.init(s.rate);
        freshSmooth.setParameters(s.cutoff, s.resonance);
        EXPECT_EQ(std::vector<double>({smooth.targetA0, smooth.targetA1, smooth.targetA2, smooth.targetB1,
                                       smooth.targetB2}),
                  std::vector<double>({freshSmooth.targetA0, freshSmooth.targetA1, freshSmooth.targetA2,
                                       freshSmooth.targetB1, freshSmooth.targetB2}))
            << s.rate << " " << s.cutoff;
    }
}
