// Envelope modules: the gated one-pole ADSR, the triggered linear ADSR, attack-hold-release
// envelopes and single triggered segments, rendered sample by sample against their time laws.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_env.h"

using kxtest::kModuleRate;
using kxtest::SpContext;

namespace {

/// Frames in `ms` milliseconds.
constexpr std::size_t ms(double milliseconds) {
    // Adding 0.5 before the cast rounds to the nearest frame; a product just under a whole number
    // would otherwise lose one.
    return static_cast<std::size_t>(milliseconds * kModuleRate / 1000 + 0.5);
}

/// Renders `frames` samples with the input given per frame.
template <class Module, class Compute>
std::vector<float> drive(sp_data* sp, Module* m, Compute compute, std::size_t frames,
                         const std::function<float(std::size_t)>& input) {
    // The state lives in m and is not reset here, so a second drive on the same module continues
    // where the first ended. Frame numbers passed to input start again at 0 for each call.
    return kxtest::renderFrames(frames, [&](std::size_t i) {
        float in = input(i);
        float out = 0;
        compute(sp, m, &in, &out);
        return out;
    });
}

/// A single trigger at frame `at`.
std::function<float(std::size_t)> triggerAt(std::size_t at, float value = 1) {
    // The input is back at 0 on the frames around the trigger, so one call gives one trigger.
    return [at, value](std::size_t i) { return i == at ? value : 0.0f; };
}

} // namespace

TEST(EnvelopeAdsr, FullGateAttacksDecaysToSustainAndReleases) {
    SpContext sp;
    auto env = KX_OWNED(adsr);
    sp_adsr_init(sp, env);
    const auto out = drive(sp, env.get(), sp_adsr_compute, 2 * kModuleRate,
                           [](std::size_t i) { return i < kModuleRate ? 1.0f : 0.0f; });
    // Attack time constant 0.06 s towards 1: past 0.99 after about 4.6 time constants.
    std::size_t handover = 0;
    while (out[handover] <= 0.99f) ++handover;
    // The rise 1 - exp(-t / 0.06) reaches 0.99 at t = 0.06 * ln(100), about 0.276 s.
    EXPECT_NEAR(static_cast<double>(handover) / kModuleRate, 0.06 * std::log(100.0), 0.002);
    EXPECT_NEAR(out[kModuleRate - 1], 0.5, 1e-3); // sustain
    // Release time constant 0.3 s towards 0.
    EXPECT_NEAR(out[kModuleRate + ms(300) - 1], 0.5 * std::exp(-1.0), 2e-3);
    // One second of release leaves 0.5 * exp(-1 / 0.3), about 0.018.
    EXPECT_LT(out.back(), 0.02f);
}

TEST(EnvelopeAdsr, HalfGateNeverDecaysAndReleasesFromItsLevel) {
    SpContext sp;
    auto env = KX_OWNED(adsr);
    sp_adsr_init(sp, env);
    const auto out = drive(sp, env.get(), sp_adsr_compute, 2 * kModuleRate,
                           [](std::size_t i) { return i < kModuleRate ? 0.5f : 0.0f; });
    // The attack heads for the gate's level of 0.5 and so never passes 0.99, where the decay would
    // begin. A decay would show as a fall towards gate times sustain, 0.25.
    for (std::size_t i = 1; i < kModuleRate; ++i) ASSERT_GE(out[i], out[i - 1]) << i;
    EXPECT_NEAR(out[kModuleRate - 1], 0.5, 1e-4);
    EXPECT_NEAR(out[kModuleRate + ms(300) - 1], 0.5 * std::exp(-1.0), 2e-3);
}

// A long attack's single-precision step rounds to nothing before 0.99; the envelope must still
// reach its decay and sustain (here 1000 s at 1 kHz: a step below the rounding near 0.98).
TEST(EnvelopeAdsr, LongAttackStillReachesItsSustain) {
    // The low rate keeps the run short: 1000 s is a million samples, and reaching 0.99 takes about
    // 4.6 million, within the bound of 8 million below.
    SpContext sp(1000);
    auto env = KX_OWNED(adsr);
    sp_adsr_init(sp, env);
    env->attack = 1000;
    env->decay = 0.1f;
    env->sustain = 0.3f;
    float gate = 1;
    float out = 0;
    // Mode 2 is the decay. The bound ends the loop if the attack stalls, so the assertion after it
    // can fail rather than the test hang.
    for (int i = 0; i < 8'000'000 && env->mode != 2; ++i) sp_adsr_compute(sp, env, &gate, &out);
    ASSERT_EQ(env->mode, 2);
    // Looser than 0.99 because the handover may come where the rounded step stops moving the
    // level.
    EXPECT_GT(out, 0.9f);
    // Two seconds at 1 kHz are twenty decay time constants, ample to settle on the sustain.
    for (int i = 0; i < 2000; ++i) sp_adsr_compute(sp, env, &gate, &out);
    EXPECT_NEAR(out, 0.3f, 1e-3);
}

TEST(EnvelopeAdsr, RisingGateDuringTheDecayRaisesItsTargetWithoutANewAttack) {
    SpContext sp;
    auto env = KX_OWNED(adsr);
    sp_adsr_init(sp, env);
    float gate = 1;
    float out = 0;
    while (env->mode != 2) sp_adsr_compute(sp, env, &gate, &out);
    // The decay's target is gate times sustain, here 1.5 * 0.5 = 0.75.
    gate = 1.5f;
    for (int i = 0; i < kModuleRate; ++i) sp_adsr_compute(sp, env, &gate, &out);
    // Still in the decay: the higher gate moved the target and did not start the attack again.
    EXPECT_EQ(env->mode, 2);
    EXPECT_NEAR(out, 0.75, 1e-3);
}

TEST(EnvelopeTadsr, TriggersToggleAttackAndReleaseAndTwoAlwaysReleases) {
    SpContext sp;
    auto env = KX_OWNED(tadsr);
    sp_tadsr_init(sp, env);
    env->attack = 0.1f;
    env->decay = 0.1f;
    env->sustain = 0.5f;
    env->release = 0.2f;
    // Attack, decay to sustain, then a second trigger releases.
    auto out = drive(sp, env.get(), sp_tadsr_compute, kModuleRate, triggerAt(0));
    EXPECT_NEAR(out[ms(50) - 1], 0.5, 1e-3);
    EXPECT_NEAR(out[ms(100) - 1], 1.0, 1e-3);
    // The decay falls at 1 / decay per second, so 25 ms takes off 0.25. It meets the sustain after
    // 50 ms, not after the full 100.
    EXPECT_NEAR(out[ms(125) - 1], 0.75, 2e-3);
    EXPECT_FLOAT_EQ(out.back(), 0.5f);
    // No init in between: the envelope is still sustaining, so this trigger is the second one and
    // releases it.
    out = drive(sp, env.get(), sp_tadsr_compute, kModuleRate, triggerAt(0));
    EXPECT_NEAR(out[ms(50) - 1], 0.25, 2e-3); // falls at 1 / release per second
    EXPECT_EQ(out.back(), 0.0f);
    // Mode 4 follows once the release has run down to 0; mode 3, checked below, is the release
    // under way.
    EXPECT_EQ(env->mode, 4);

    // A second trigger during the attack releases; a trigger of 2 releases whatever the state.
    sp_tadsr_init(sp, env);
    // The trigger at frame 500 must land inside the attack. Sample 499 is the last one before it
    // and 501 lies one step into the fall.
    out = drive(sp, env.get(), sp_tadsr_compute, 502, [](std::size_t i) { return i == 0 || i == 500 ? 1.0f : 0.0f; });
    EXPECT_LT(out[501], out[499]);
    EXPECT_EQ(env->mode, 3);
    sp_tadsr_init(sp, env);
    out = drive(sp, env.get(), sp_tadsr_compute, 100, triggerAt(0, 2));
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(env->armed, 6);
}

TEST(EnvelopeTenv, LinearAttackHoldReleaseAfterTheFirstTrigger) {
    SpContext sp;
    auto env = KX_OWNED(tenv);
    sp_tenv_init(sp, env);
    // The defaults checked below amount to a 100 ms attack, a hold until 400 ms and a release that
    // ends at 600 ms, counted from the trigger.
    const auto out = drive(sp, env.get(), sp_tenv_compute, kModuleRate, triggerAt(1000));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], 0.0f);
    EXPECT_NEAR(out[1000 + ms(50) - 1], 0.5, 1e-3);
    EXPECT_FLOAT_EQ(out[1000 + ms(200)], 1.0f);
    EXPECT_NEAR(out[1000 + ms(500) - 1], 0.5, 1e-3);
    EXPECT_EQ(out[1000 + ms(600) + 1], 0.0f);

    // No attack: the hold starts at 1 at once; with sig_mode the envelope scales sig.
    auto instant = KX_OWNED(tenv);
    sp_tenv_init(sp, instant);
    instant->attack = 0;
    instant->sig_mode = 1;
    instant->sig = 0.5f;
    const auto held = drive(sp, instant.get(), sp_tenv_compute, 10, triggerAt(0));
    // The envelope is already 1 on the trigger's own frame, so the output is sig itself. The
    // signal comes from the field, as the input carries the trigger.
    EXPECT_FLOAT_EQ(held[0], 0.5f);
}

TEST(EnvelopeTenv2, TogglesAndRestartsTheAttackFromTheCurrentValue) {
    SpContext sp;
    auto env = KX_OWNED(tenv2);
    sp_tenv2_init(sp, env);
    // The three drives share one envelope, and their order matters: each trigger turns attack into
    // release or back.
    auto out = drive(sp, env.get(), sp_tenv2_compute, kModuleRate, triggerAt(0));
    EXPECT_NEAR(out[ms(50) - 1], 0.5, 1e-3);
    EXPECT_FLOAT_EQ(out.back(), 1.0f);
    // Release for 40 ms (down to 0.6), then attack again from there.
    out = drive(sp, env.get(), sp_tenv2_compute, ms(40), triggerAt(0));
    EXPECT_NEAR(out.back(), 0.6, 1e-3);
    out = drive(sp, env.get(), sp_tenv2_compute, ms(40), triggerAt(0));
    // Starting near 0.6 shows that the attack did not restart from 0. It keeps its slope, so 40 ms
    // add the missing 0.4.
    EXPECT_NEAR(out[0], 0.6, 1e-3);
    EXPECT_NEAR(out.back(), 1.0, 1e-3);
}

TEST(EnvelopeTenvx, RisesForTheHoldTimeThenDecays) {
    SpContext sp;
    auto env = KX_OWNED(tenvx);
    sp_tenvx_init(sp, env);
    env->attack = 0.05f;
    env->hold = 0.2f;
    env->release = 0.1f;
    const auto out = drive(sp, env.get(), sp_tenvx_compute, kModuleRate, triggerAt(0));
    EXPECT_NEAR(out[ms(50) - 1], 1 - std::exp(-1.0), 1e-3);
    // The hold time includes the rise: 200 ms are four attack time constants, giving 1 - exp(-4),
    // about 0.982. The decay is therefore measured from this value and not from 1.
    const float top = out[ms(200) - 1];
    EXPECT_GT(top, 0.98f);
    EXPECT_NEAR(out[ms(300) - 1], top * std::exp(-1.0), 1e-3);
}

TEST(EnvelopeSegments, SilentUntilTriggeredThenReachAndHoldTheirEnd) {
    SpContext sp;
    auto line = KX_OWNED(line);
    sp_line_init(sp, line);
    line->start = 1;
    line->end = 3;
    line->duration = 0.1f;
    auto out = drive(sp, line.get(), sp_line_compute, kModuleRate, triggerAt(100));
    // Before the trigger the output is 0, not the start value.
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_FLOAT_EQ(out[100], 1.0f);
    EXPECT_NEAR(out[100 + ms(50)], 2.0, 1e-3);
    EXPECT_EQ(out.back(), 3.0f);

    auto expon = KX_OWNED(expon);
    sp_expon_init(sp, expon);
    expon->start = 1;
    expon->end = 100;
    expon->duration = 1;
    out = drive(sp, expon.get(), sp_expon_compute, 2 * kModuleRate, triggerAt(100));
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_FLOAT_EQ(out[100], 1.0f);
    // Equal times give equal ratios, so halfway from 1 to 100 is sqrt(1 * 100) = 10, where a line
    // would give 50.5.
    EXPECT_NEAR(out[100 + kModuleRate / 2], 10.0, 0.01);
    EXPECT_EQ(out.back(), 100.0f);

    // A duration of 0 gives the end from the trigger on.
    line->duration = 0;
    expon->duration = 0;
    // Both segments have already finished, so this also shows that a new trigger restarts them.
    // The end is due on the trigger's own frame.
    EXPECT_EQ(drive(sp, line.get(), sp_line_compute, 3, triggerAt(0))[0], 3.0f);
    EXPECT_EQ(drive(sp, expon.get(), sp_expon_compute, 3, triggerAt(0))[0], 100.0f);
}

// Zero or opposite ends hold the start; each such restart is counted for the owner to report,
// and nothing is written out (compute runs on the render thread).
TEST(EnvelopeSegments, ExponentialSegmentCountsZeroOrOppositeEndsAndWritesNothing) {
    struct Case {
        float start, end;
        std::uint32_t warnings;
    };
    // The count is 2 because each case is triggered twice, at frames 0 and 50. Two negative ends
    // are valid: their ratio is positive, so an exponential can join them.
    const Case cases[] = {{0, 1, 2}, {1, 0, 2}, {-1, 1, 2}, {1, -1, 2}, {-1, -2, 0}, {1, 2, 0}};
    EXPECT_STREQ(SP_EXPON_WARNING, "Warning: p values must be non-zero\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
        SpContext sp;
        auto expon = KX_OWNED(expon);
        sp_expon_init(sp, expon);
        EXPECT_EQ(expon->warnings, 0u);
        expon->start = c.start;
        expon->end = c.end;
        // Capture spans only the rendering and must be closed by the matching GetCapturedStderr
        // before the next case opens another.
        testing::internal::CaptureStderr();
        const auto out = drive(sp, expon.get(), sp_expon_compute, 100,
                               [](std::size_t i) { return i == 0 || i == 50 ? 1.0f : 0.0f; });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(expon->warnings, c.warnings) << "one for each restart";
        if (c.warnings != 0) {
            for (float v : out) ASSERT_EQ(v, c.start); // holds the start
        }
        // Init clears the count, so a reused segment does not report old restarts.
        sp_expon_init(sp, expon);
        EXPECT_EQ(expon->warnings, 0u);
    }
}

TEST(EnvelopeSegments, CurvedSegmentShapes) {
    SpContext sp;
    struct Case {
        float curve;
        // The shape is (1 - exp(curve * t)) / (1 - exp(curve)) at t = 0.5: about 0.818 for -3,
        // which rises early, and 0.182 for 3, which rises late. At 0 the formula is 0 / 0, and its
        // limit is a straight line.
        double halfway;
    } cases[] = {{-3, (1 - std::exp(-1.5)) / (1 - std::exp(-3.0))},
                 {3, (1 - std::exp(1.5)) / (1 - std::exp(3.0))},
                 {0, 0.5}};
    for (const Case& c : cases) {
        auto seg = KX_OWNED(tseg);
        sp_tseg_init(sp, seg, 0);
        seg->curve = c.curve;
        const auto out = drive(sp, seg.get(), sp_tseg_compute, 2 * kModuleRate, triggerAt(0));
        // Catches the NaN that a curve of 0 would give if it went through the formula.
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.curve;
        EXPECT_EQ(out[0], 0.0f);
        // The segment runs from frame 0 to frame kModuleRate - 1, so its middle is half of that
        // last index.
        EXPECT_NEAR(out[(kModuleRate - 1) / 2], c.halfway, 1e-4) << c.curve;
        EXPECT_NEAR(out[kModuleRate - 1], 1.0, 1e-5) << c.curve;
        EXPECT_NEAR(out.back(), 1.0, 1e-5) << c.curve;
    }
}

TEST(EnvelopeSegments, CurvedSegmentHoldsUntilTriggeredAndJumpsWhenTooShortToCurve) {
    SpContext sp;
    auto seg = KX_OWNED(tseg);
    // The last argument is the level held until a trigger arrives; setting end alone must not move
    // the output.
    sp_tseg_init(sp, seg, 0.25f);
    seg->end = 2;
    auto out = drive(sp, seg.get(), sp_tseg_compute, 2 * kModuleRate, [](std::size_t) { return 0.0f; });
    for (float v : out) ASSERT_EQ(v, 0.25f);

    // A single frame leaves no step between start and end, so dividing by the number of steps
    // would fail just as it would for 0.
    for (float duration : {1.0f / kModuleRate, 0.0f}) {
        // Each duration needs a fresh start at 0.25, since the previous pass left the segment at
        // its end.
        sp_tseg_init(sp, seg, 0.25f);
        seg->end = 2;
        seg->duration = duration;
        out = drive(sp, seg.get(), sp_tseg_compute, 4, triggerAt(0));
        for (float v : out) EXPECT_EQ(v, 2.0f) << duration;
    }
}
