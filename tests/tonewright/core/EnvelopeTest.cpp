// Envelopes of the voice engines: segment curves, skipped and one-step segments, the fade
// before a retrigger, release paths, parameter updates, the linear segment envelope, and
// durations of any size as segment lengths.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Tonewright/Native/Core/ADSREnvelope.hpp"
#include "Tonewright/Native/Core/Envelope.hpp"

using namespace TonewrightCore;

namespace {

constexpr float kControlRate = 44100.0f / 16.0f;

/// Steps until the generator leaves segment `segment`; returns the steps and the last value.
struct SegmentRun {
    int steps = 0;
    float lastValue = 0;
};

// Each sample is taken only after checking that the envelope is still in the segment, so the
// sample that ends the segment is counted and becomes lastValue. An envelope that is elsewhere on
// entry gives zero steps and a lastValue of 0. The limit ends the loop for a segment that holds
// indefinitely, such as sustain.
template <typename Env>
SegmentRun runWhileIn(Env& env, int segment, int limit = 100000) {
    SegmentRun run;
    while (env.currentSegment() == segment && run.steps < limit) {
        run.lastValue = env.getSample();
        ++run.steps;
    }
    return run;
}

// The envelope keeps a pointer to the parameters beside it, so a copy of the fixture would still
// point into the original.
struct AHDSHRFixture {
    AHDSHREnvelopeParameters parameters;
    AHDSHREnvelope env;
    AHDSHRFixture() {
        // The rate comes first because updateSampleRate rescales the durations already set. An
        // attack of 10 samples set before this call would shrink by 16 to 0.625 and then truncate
        // to no steps at all.
        parameters.updateSampleRate(kControlRate);
        env.pParameters = &parameters;
    }
};

} // namespace

// Each list holds the segment under test followed by a holding segment of length -1 at the same
// end level, so curSegIndex leaving 0 marks the exact sample on which the curve finished.
TEST(SegmentGenerator, ExponentialSegmentEndsExactlyOnItsTargetAfterItsLength) {
    struct Case {
        double start, end, tco;
        int length;
    };
    const Case cases[] = {
        {0, 1, 0.22313016014842982, 10},      {0, 1, 0.22313016014842982, 1000},
        {0, 1, 0.99999, 37},                  {1, 0.3, 0.0070834089290521185, 200},
        {1, 0, 1.588714923088849e-05, 55},   {0.7, 0, 0.0070834089290521185, 1},
    };
    // The cases cover rising and falling curves, very different curvatures, and a length of 1,
    // where the first sample must already be the target.
    for (const Case& c : cases) {
        MultiSegmentEnvelopeGenerator::Descriptor list{{c.start, c.end, c.tco, c.length}, {c.end, c.end, 0, -1}};
        MultiSegmentEnvelopeGenerator g;
        g.reset(&list, 0);
        int steps = 0;
        float value = 0;
        float previous = static_cast<float>(c.start);
        // The bound of five extra steps makes a segment that never ends fail the step check below
        // instead of hanging the test.
        while (g.curSegIndex == 0 && steps < c.length + 5) {
            value = g.getSample();
            ++steps;
            // Monotonic towards the target, never past it.
            if (c.end > c.start) {
                EXPECT_GE(value, previous);
                EXPECT_LE(value, c.end);
            } else {
                EXPECT_LE(value, previous);
                EXPECT_GE(value, c.end);
            }
            previous = value;
        }
        // The target must be hit exactly, not approximately, since the next segment starts from
        // it. The value compared is the last sample taken inside segment 0.
        EXPECT_EQ(value, static_cast<float>(c.end)) << "length " << c.length;
        EXPECT_GE(steps, c.length);
        // One extra step is allowed because accumulated rounding can leave the curve just short of
        // its target on the nominal last step.
        EXPECT_LE(steps, c.length + 1) << "length " << c.length << " tco " << c.tco;
    }
}

TEST(SegmentGenerator, ExponentialCurveBendsTowardsItsTargetEarly) {
    // An analog-like attack rises faster than a straight line at first.
    MultiSegmentEnvelopeGenerator::Descriptor list{{0, 1, 0.22313016014842982, 100}, {1, 1, 0, -1}};
    MultiSegmentEnvelopeGenerator g;
    g.reset(&list, 0);
    float value = 0;
    for (int i = 0; i < 25; ++i) value = g.getSample();
    // After 25 of 100 steps a straight line would be at 0.25, so a value above 0.4 shows the early
    // bend.
    EXPECT_GT(value, 0.4f);
    EXPECT_LT(value, 1.0f);
}

TEST(AHDSHREnvelopeTest, ZeroDurationsWithFullSustainGiveLevelOneFromTheFirstStep) {
    AHDSHRFixture f;
    f.env.init(analogLike);
    EXPECT_TRUE(f.env.isIdle());
    f.env.start();
    // With every duration at zero, start passes over attack, hold and decay within the call
    // itself, so sustain is reached before any sample is taken.
    EXPECT_TRUE(f.env.isSustaining());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f.env.getSample(), 1.0f);

    ADSREnvelopeParameters p;
    ADSREnvelope adsr;
    adsr.pParameters = &p;
    adsr.init(linear);
    adsr.start();
    EXPECT_TRUE(adsr.isSustaining());
    EXPECT_EQ(adsr.getSample(), 1.0f);
}

TEST(AHDSHREnvelopeTest, RestartFadesOverTwentySevenStepsThenAttacksFromZero) {
    AHDSHRFixture f;
    // The control rate is 2756.25 Hz, a hundredth of it is 27.56, and truncation gives the 27
    // steps used below.
    EXPECT_EQ(static_cast<int>(f.parameters.sampleRateHz * 0.01f), 27);
    f.parameters.attackSamples = 10;
    f.env.init(linear);
    f.env.start();
    // Twenty steps are more than the attack of 10 needs, so the envelope rests at full level when
    // it is retriggered.
    for (int i = 0; i < 20; ++i) f.env.getSample();
    ASSERT_TRUE(f.env.isSustaining());

    f.env.restart();
    ASSERT_TRUE(f.env.isPreStarting());
    std::vector<float> fade;
    while (f.env.isPreStarting()) fade.push_back(f.env.getSample());
    // 27 steps; a 28th only when the summed increments leave the level a rounding error short.
    EXPECT_EQ(f.env.envDesc[AHDSHREnvelope::kSilence].lengthSamples, 27);
    ASSERT_GE(fade.size(), 27u);
    ASSERT_LE(fade.size(), 28u);
    EXPECT_NEAR(fade[26], 0.0f, 1e-9);
    // The first sample of the fade is already one step down, 1 - 1/27 or about 0.963, so the old
    // level is not repeated.
    EXPECT_NEAR(fade[0], 1.0f - 1.0f / 27, 1e-6);
    // The sample that ends the fade is set to exactly 0, which removes any rounding residue before
    // the attack starts.
    EXPECT_EQ(fade.back(), 0.0f);
    EXPECT_EQ(f.env.currentSegment(), AHDSHREnvelope::kAttack);
    EXPECT_NEAR(f.env.getSample(), 0.1f, 1e-6); // the attack starts again from 0
}

// The fade's slope comes from the level at the moment of the restart. At 0.3 each step is 0.3/27,
// about 0.011, so the first sample is near 0.289; a fade starting from full level would jump up to
// 0.963.
TEST(AHDSHREnvelopeTest, RestartDuringTheAttackFadesFromTheCurrentLevel) {
    AHDSHRFixture f;
    f.parameters.attackSamples = 100;
    f.env.init(linear);
    f.env.start();
    float level = 0;
    for (int i = 0; i < 30; ++i) level = f.env.getSample();
    ASSERT_NEAR(level, 0.3f, 1e-5);
    f.env.restart();
    const float first = f.env.getSample();
    EXPECT_LT(first, level);
    EXPECT_NEAR(first, level - level / 27, 1e-5);
}

TEST(AHDSHREnvelopeTest, ReleaseHoldsThenFallsAndZeroTimesGoStraightToIdle) {
    AHDSHRFixture f;
    f.parameters.sustainFraction = 0.5f;
    f.parameters.releaseHoldSamples = 5;
    f.parameters.releaseSamples = 8;
    f.env.init(linear);
    f.env.start();
    // Attack, hold and decay have no length here, so the first sample is already the sustain
    // level.
    EXPECT_EQ(f.env.getSample(), 0.5f);
    f.env.release();
    ASSERT_EQ(f.env.currentSegment(), AHDSHREnvelope::kReleaseHold);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.env.getSample(), 0.5f);
    ASSERT_EQ(f.env.currentSegment(), AHDSHREnvelope::kRelease);
    const SegmentRun fall = runWhileIn(f.env, AHDSHREnvelope::kRelease);
    // The fall is 0.5/8 = 0.0625 per step, which binary floating point holds exactly, so no
    // rounding step is added and the count can be checked for equality.
    EXPECT_EQ(fall.steps, 8);
    EXPECT_EQ(fall.lastValue, 0.0f);
    EXPECT_TRUE(f.env.isIdle());

    f.parameters.releaseHoldSamples = 0;
    f.parameters.releaseSamples = 0;
    // updateParams carries the zero durations into the segment table, where the following release
    // finds both its hold and its fall empty and goes idle without taking a sample.
    f.env.updateParams();
    f.env.start();
    f.env.getSample();
    f.env.release();
    EXPECT_TRUE(f.env.isIdle());
    EXPECT_EQ(f.env.getSample(), 0.0f);
}

TEST(AHDSHREnvelopeTest, ZeroLengthSegmentReachedByStepsLastsOneStep) {
    // After the fade the zero-length attack, hold and decay each take one step; start skips them.
    AHDSHRFixture f;
    f.parameters.sustainFraction = 0.25f;
    f.env.init(linear);
    f.env.start();
    EXPECT_TRUE(f.env.isSustaining());
    f.env.restart();
    // The run stops right after the sample that ends the fade, so the next getSample call is the
    // first one of the attack.
    runWhileIn(f.env, AHDSHREnvelope::kSilence);
    EXPECT_EQ(f.env.getSample(), 1.0f); // attack
    EXPECT_EQ(f.env.currentSegment(), AHDSHREnvelope::kHold);
    EXPECT_EQ(f.env.getSample(), 1.0f); // hold
    // A zero-length decay still moves to its final level, here from 1 to 0.25 in a single step,
    // and only then does sustain begin.
    EXPECT_EQ(f.env.getSample(), 0.25f); // decay
    EXPECT_TRUE(f.env.isSustaining());
}

TEST(AHDSHREnvelopeTest, UpdateParamsRewritesWithoutRestartingTheRunningSegment) {
    AHDSHRFixture f;
    f.parameters.attackSamples = 100;
    f.env.init(linear);
    f.env.start();
    for (int i = 0; i < 10; ++i) f.env.getSample();
    f.parameters.attackSamples = 4;
    f.parameters.sustainFraction = 0.5f;
    f.env.updateParams();
    EXPECT_EQ(f.env.currentSegment(), AHDSHREnvelope::kAttack);
    // Ten steps of 0.01 have reached 0.10, so the next sample is 0.11. Applying the new length of
    // 4 at once would have made the step 0.25 or restarted the attack; the new length waits in the
    // table for the next attack.
    EXPECT_NEAR(f.env.getSample(), 0.11f, 1e-6); // the running attack keeps its slope
    EXPECT_EQ(f.env.envDesc[AHDSHREnvelope::kAttack].lengthSamples, 4);
    EXPECT_EQ(f.env.envDesc[AHDSHREnvelope::kSustain].finalLevel, 0.5);
    EXPECT_EQ(f.env.envDesc[AHDSHREnvelope::kSilence].lengthSamples, 27);
}

// Durations are stored as sample counts, so a new rate multiplies them by new rate over old rate.
// The expected doubling at 88200 follows from a default of 44100. The sustain level is a fraction,
// not a time, and must stay unchanged.
TEST(EnvelopeParametersTest, UpdateSampleRateKeepsDurationsInSeconds) {
    AHDSHREnvelopeParameters a;
    a.attackSamples = 10, a.holdSamples = 20, a.decaySamples = 30, a.releaseHoldSamples = 40, a.releaseSamples = 50;
    a.sustainFraction = 0.3f;
    a.updateSampleRate(88200);
    EXPECT_EQ(a.attackSamples, 20);
    EXPECT_EQ(a.holdSamples, 40);
    EXPECT_EQ(a.decaySamples, 60);
    EXPECT_EQ(a.releaseHoldSamples, 80);
    EXPECT_EQ(a.releaseSamples, 100);
    EXPECT_EQ(a.sustainFraction, 0.3f);
    EXPECT_EQ(a.sampleRateHz, 88200);

    ADSREnvelopeParameters b;
    b.attackSamples = 3, b.decaySamples = 5, b.releaseSamples = 7, b.sustainFraction = 0.6f;
    b.updateSampleRate(88200);
    EXPECT_EQ(b.attackSamples, 6);
    EXPECT_EQ(b.decaySamples, 10);
    EXPECT_EQ(b.releaseSamples, 14);
    EXPECT_EQ(b.sustainFraction, 0.6f);
}

TEST(ADSREnvelopeTest, DecaysToSustainAndReleasesFromTheHeldLevel) {
    ADSREnvelopeParameters p;
    p.updateSampleRate(kControlRate);
    p.attackSamples = 4;
    p.decaySamples = 6;
    p.sustainFraction = 0.4f;
    p.releaseSamples = 10;
    ADSREnvelope env;
    env.pParameters = &p;
    env.init(analogLike);
    env.start();
    const SegmentRun attack = runWhileIn(env, ADSREnvelope::kAttack);
    EXPECT_GE(attack.steps, 4);
    EXPECT_EQ(attack.lastValue, 1.0f);
    const SegmentRun decay = runWhileIn(env, ADSREnvelope::kDecay);
    EXPECT_EQ(decay.lastValue, 0.4f);
    EXPECT_TRUE(env.isSustaining());
    EXPECT_FLOAT_EQ(env.getSample(), 0.4f);
    env.release();
    EXPECT_TRUE(env.isReleasing());
    // Release takes its starting level from the running envelope and writes it into the release
    // segment, so the fall continues from 0.4 without a jump.
    EXPECT_EQ(env.envDesc[ADSREnvelope::kRelease].initialLevel, 0.4f);
    const SegmentRun release = runWhileIn(env, ADSREnvelope::kRelease);
    EXPECT_EQ(release.lastValue, 0.0f);
    EXPECT_TRUE(env.isIdle());
    env.reset();
    EXPECT_EQ(env.getSample(), 0.0f);
}

TEST(LinearEnvelope, SegmentsFromTheTableWithTheLastSegmentAsDefaultRelease) {
    EnvelopeSegmentParameters segments[] = {
        {0, 0.2f, 0.01f}, {0.2f, 0.2f, 1}, {0.2f, 0, 0.5f}, {0, 1, 0.1f}, {1, 0, 0.5f}, {0, 0, 0.5f}};
    EnvelopeParameters p;
    // The arguments after the table are the sustain, attack and release indices. A release index
    // of -1 selects the last segment, which is 5 in this table of six.
    p.init(kControlRate, 6, segments, 3, 0, -1);
    EXPECT_EQ(p.sustainSegmentIndex, 3);
    EXPECT_EQ(p.attackSegmentIndex, 0);
    EXPECT_EQ(p.releaseSegmentIndex, 5);

    Envelope env;
    env.init(&p);
    EXPECT_EQ(env.segmentIndex, -1);
    env.start();
    // The segment lasts 27.56 control steps, truncated to 27, and the increment divides the rise
    // of 0.2 by that whole number.
    const int steps = static_cast<int>(0.01f * kControlRate);
    EXPECT_EQ(env.segmentIndex, 0);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_FLOAT_EQ(env.increment, 0.2f / static_cast<float>(steps));
    EXPECT_EQ(env.targetLevel, 0.2f);

    // The level is set by hand to a value that differs from the release segment's own initial
    // level of 0, which shows that release ignores the table's start value. The fall of 0.1 is
    // spread over 1378 steps.
    env.level = 0.1f;
    env.release(); // from the current level
    EXPECT_EQ(env.segmentIndex, 5);
    EXPECT_EQ(env.level, 0.1f);
    EXPECT_FLOAT_EQ(env.increment, -0.1f / static_cast<float>(static_cast<int>(0.5f * kControlRate)));

    // The parameters refer to this array instead of holding a copy, so the change is seen by
    // restart without another init, and the array must outlive the envelope.
    segments[0].seconds = 0; // fewer than one step: straight to the final level
    env.restart();
    EXPECT_EQ(env.segmentIndex, 0);
    EXPECT_EQ(env.level, 0.2f);
    EXPECT_EQ(env.increment, 0.0f);
}

TEST(EnvelopeSteps, DurationsOfAnySizeBecomeLengthsInTheIntRange) {
    constexpr int kLargest = std::numeric_limits<int>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float steps;
        int length;
    };
    // 2147483520 is the largest float below 2^31; 2^31 itself is past the int range.
    const Case cases[] = {{nan, 0},      {-nan, 0},          {inf, kLargest},           {-inf, 0},
                          {-1, 0},       {-0.5f, 0},         {0, 0},                    {7.9f, 7},
                          {1e12f, kLargest}, {2147483648.0f, kLargest}, {2147483520.0f, 2147483520}};
    for (const Case& c : cases) {
        SCOPED_TRACE("steps " + std::to_string(c.steps));
        // Converting a float outside the int range, or NaN, to int is undefined behaviour in C++.
        // The conversion therefore has to limit the value first: NaN and negatives become 0,
        // anything too large becomes the largest int, and the rest truncates.
        EXPECT_EQ(controlSteps(c.steps), c.length);

        AHDSHREnvelopeParameters a;
        a.attackSamples = a.holdSamples = a.decaySamples = a.releaseHoldSamples = a.releaseSamples = c.steps;
        AHDSHREnvelope ahdshr;
        ahdshr.pParameters = &a;
        ahdshr.init(linear);
        ADSREnvelopeParameters b;
        b.attackSamples = b.decaySamples = b.releaseSamples = c.steps;
        ADSREnvelope adsr;
        adsr.pParameters = &b;
        adsr.init(linear);
        // The first pass checks the lengths written by init, the second those rewritten by
        // updateParams.
        for (int pass = 0; pass < 2; ++pass) {
            for (int segment : {AHDSHREnvelope::kAttack, AHDSHREnvelope::kHold, AHDSHREnvelope::kDecay,
                                AHDSHREnvelope::kReleaseHold, AHDSHREnvelope::kRelease})
                EXPECT_EQ(ahdshr.envDesc[segment].lengthSamples, c.length) << "segment " << segment;
            for (int segment : {ADSREnvelope::kAttack, ADSREnvelope::kDecay, ADSREnvelope::kRelease})
                EXPECT_EQ(adsr.envDesc[segment].lengthSamples, c.length) << "segment " << segment;
            ahdshr.updateParams(); // the same conversions, in place
            adsr.updateParams();
        }
        // A release of no length ends the note at once; any other length ends it some time.
        ahdshr.start();
        ahdshr.release();
        EXPECT_EQ(ahdshr.isIdle(), c.length == 0);
        if (c.length > 0) {
            // Release enters its hold first, but hold and fall share the same duration here, so
            // the length loaded into the generator is the same either way.
            EXPECT_EQ(ahdshr.generator.length, c.length);
        }

        EnvelopeSegmentParameters segments[] = {{0, 1, c.steps}};
        EnvelopeParameters p;
        // At a rate of one step per second the segment's seconds are its step count, so the same
        // cases apply unchanged.
        p.init(1.0f, 1, segments, 0, 0, 0);
        Envelope linearEnvelope;
        linearEnvelope.init(&p);
        linearEnvelope.start();
        EXPECT_EQ(linearEnvelope.samplesRemaining, c.length);
        // With zero steps, dividing the rise by the length would give infinity, so the increment
        // must be chosen without that division.
        EXPECT_TRUE(std::isfinite(linearEnvelope.increment));
    }

    // The fade before a retrigger is a hundredth of the control rate, whatever the rate.
    const std::pair<float, int> fades[] = {{nan, 0}, {inf, kLargest}, {-1.0f, 0}, {1e12f, kLargest}};
    for (const auto& [rate, fade] : fades) {
        AHDSHREnvelopeParameters a;
        // The rate is assigned directly, not through updateSampleRate, so only the fade length
        // depends on it and the durations are not rescaled. At 1e12 a hundredth is 1e10, still
        // beyond the int range.
        a.sampleRateHz = rate;
        AHDSHREnvelope env;
        env.pParameters = &a;
        env.init(linear);
        EXPECT_EQ(env.envDesc[AHDSHREnvelope::kSilence].lengthSamples, fade) << "rate " << rate;
    }
}
