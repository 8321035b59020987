// Trigger logic and trigger-driven values: counting, dividing, gating, thresholds, timing,
// sequencing from tables, slices, callbacks and the beat repeater.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_trigger.h"

using kxtest::kModuleRate;
using kxtest::nonzeroFrames;
using kxtest::SpContext;

namespace {

/// A table owned for a test's length, filled from numbers.
class TriggerTable {
public:
    // The table gets exactly as many entries as there are values, so tests can rely on its size
    // for wrapping and for the end of a sound.
    TriggerTable(sp_data* sp, std::initializer_list<float> values) {
        sp_ftbl_create(sp, &ft_, values.size());
        std::size_t i = 0;
        for (float v : values) ft_->table[i++] = v;
    }
    ~TriggerTable() { sp_ftbl_destroy(&ft_); }
    // A copy would hold the same pointer, and both destructors would destroy one table.
    TriggerTable(const TriggerTable&) = delete;
    TriggerTable& operator=(const TriggerTable&) = delete;
    // Lets a test pass the object straight to the C functions; ownership stays here, so the
    // pointer must not be destroyed by the receiver.
    operator sp_ftbl*() const { return ft_; }

private:
    sp_ftbl* ft_ = nullptr;
};

/// Outputs for a sequence of single-sample inputs.
template <class Module, class Compute>
std::vector<float> feed(sp_data* sp, Module* m, Compute compute, const std::vector<float>& inputs) {
    // The module keeps its state between samples and between calls, so a second feed continues the
    // first unless the module is set up again. The output starts at 0 for each sample, so an
    // earlier value seen again was written by the module and not left over in v.
    std::vector<float> out;
    for (float in : inputs) {
        float v = 0;
        compute(sp, m, &in, &v);
        out.push_back(v);
    }
    return out;
}

} // namespace

TEST(TriggerCount, LoopsOrCountsOnce) {
    SpContext sp;
    struct Case {
        int mode;
        int count;
        std::vector<float> expected; // before any trigger, then after each of six
    } cases[] = {{1, 3, {-1, 0, 1, 2, -2, -2, -2}}, {0, 3, {-1, 0, 1, 2, 0, 1, 2}}, {0, 0, {-1, 0, 1, 2, 3, 4, 5}}};
    for (const Case& c : cases) {
        auto counter = KX_OWNED(count);
        sp_count_init(sp, counter);
        counter->mode = c.mode;
        counter->count = c.count;
        // Triggers fall on samples 1 and 3 to 7. Sample 2 stands in for the first of them, since
        // the count must hold there. In mode 1 with a count of 3 the values run 0, 1, 2 and then
        // stay at -2; in mode 0 they wrap to 0, and a count of 0 never wraps within these six
        // triggers.
        const auto out = feed(sp, counter.get(), sp_count_compute, {0, 1, 0, 1, 1, 1, 1, 1});
        const std::vector<float> got = {out[0], out[2], out[3], out[4], out[5], out[6], out[7]};
        EXPECT_EQ(got, c.expected) << "mode " << c.mode << " count " << c.count;
        EXPECT_EQ(out[1], out[2]); // held between triggers
    }
}

TEST(TriggerDivider, PassesOneTriggerInNumAtItsOffset) {
    SpContext sp;
    auto div = KX_OWNED(tdiv);
    sp_tdiv_init(sp, div);
    div->num = 3;
    div->offset = 1;
    std::vector<float> in(9, 1.0f);
    // With a trigger on every sample, index and trigger number agree: offset 1 skips the first,
    // then one in three passes.
    EXPECT_EQ(nonzeroFrames(feed(sp, div.get(), sp_tdiv_compute, in)), (std::vector<std::size_t>{1, 4, 7}));
    sp_tdiv_init(sp, div); // defaults: every second trigger, the first included
    // The triggers are samples 0, 2, 3 and 5. Taking every second one gives 0 and 3, which also
    // shows that setting up again restarts the count.
    EXPECT_EQ(nonzeroFrames(feed(sp, div.get(), sp_tdiv_compute, {1, 0, 1, 1, 0, 1})),
              (std::vector<std::size_t>{0, 3}));
}

TEST(TriggerGate, OpensForItsTimeFromTheTrigger) {
    SpContext sp(1000);
    auto gate = KX_OWNED(tgate);
    sp_tgate_init(sp, gate);
    // 0.005 s at 1000 Hz is 5 samples, and the trigger's own sample is the first of them, so the
    // gate is open on samples 1 to 5.
    gate->time = 0.005f;
    const auto out = feed(sp, gate.get(), sp_tgate_compute, {0, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(out, (std::vector<float>{0, 1, 1, 1, 1, 1, 0, 0}));
}

TEST(TriggerThreshold, DetectsCrossingsByMode) {
    SpContext sp;
    // The input rises through 0.5 at samples 1 and 4 and falls through it at 3 and 5. Mode 0
    // reports the rises, 1 the falls and 2 both; the repeated 1 at sample 2 is no crossing.
    const std::vector<float> in = {0, 1, 1, 0, 1, 0, 0};
    struct Case {
        float mode;
        std::vector<std::size_t> fires;
    } cases[] = {{0, {1, 4}}, {1, {3, 5}}, {2, {1, 3, 4, 5}}};
    for (const Case& c : cases) {
        auto thresh = KX_OWNED(thresh);
        sp_thresh_init(sp, thresh);
        thresh->thresh = 0.5f;
        thresh->mode = c.mode;
        EXPECT_EQ(nonzeroFrames(feed(sp, thresh.get(), sp_thresh_compute, in)), c.fires) << c.mode;
    }
    auto other = KX_OWNED(thresh);
    sp_thresh_init(sp, other);
    // A mode outside 0 to 2 is refused by the return value, but not before there is a previous
    // sample to compare with.
    other->mode = 3;
    float x = 0;
    float out = 7;
    EXPECT_EQ(sp_thresh_compute(sp, other, &x, &out), 1); // the first call only stores
    x = 1;
    EXPECT_EQ(sp_thresh_compute(sp, other, &x, &out), 0);
}

TEST(TriggerTimer, MeasuresTheTimeBetweenTwoTriggers) {
    SpContext sp;
    auto timer = KX_OWNED(timer);
    sp_timer_init(sp, timer);
    std::vector<float> in(150, 0.0f);
    in[10] = in[110] = 1;
    const auto out = feed(sp, timer.get(), sp_timer_compute, in);
    // The time is written when the second trigger arrives and is held after that, so the sample
    // just before it still shows 0.
    EXPECT_EQ(out[109], 0.0f);
    EXPECT_FLOAT_EQ(out[110], 100.0f / kModuleRate);
    EXPECT_FLOAT_EQ(out.back(), 100.0f / kModuleRate);
}

TEST(TriggerSequence, StepsThroughItsTableOrShuffles) {
    SpContext sp;
    TriggerTable values(sp, {5, 6, 7});
    auto seq = KX_OWNED(tseq);
    sp_tseq_init(sp, seq, values);
    EXPECT_EQ(feed(sp, seq.get(), sp_tseq_compute, {0, 1, 0, 1, 1, 1}), (std::vector<float>{0, 5, 5, 6, 7, 5}));
    seq->shuffle = 1;
    // The order is random, so the test can ask just that each step gives a value from the table.
    for (float v : feed(sp, seq.get(), sp_tseq_compute, std::vector<float>(50, 1.0f)))
        ASSERT_TRUE(v == 5 || v == 6 || v == 7);
}

TEST(TriggerDelays, StartsOnlyOnExactlyOneAndTriggersAtTheTableDelays) {
    SpContext sp(1000);
    TriggerTable delays(sp, {0.01f, 0.02f});
    auto dtrig = KX_OWNED(dtrig);
    sp_dtrig_init(sp, dtrig, delays);
    float half = 0.5f;
    float out = 1;
    // The start test is for equality with 1, so 0.5 neither starts the sequence nor counts as a
    // trigger, and the call reports 0.
    EXPECT_EQ(sp_dtrig_compute(sp, dtrig, &half, &out), 0);
    EXPECT_EQ(out, 0.0f);

    dtrig->delay = 0.005f;
    std::vector<float> in(100, 0.0f);
    in[0] = 1;
    const auto once = feed(sp, dtrig.get(), sp_dtrig_compute, in);
    // The delay puts the first trigger at 5 samples and the first table entry puts the next 10
    // later. Without looping the sequence ends there: the second entry, 0.02, would have led to a
    // trigger at 35.
    EXPECT_EQ(nonzeroFrames(once), (std::vector<std::size_t>{5, 15}));

    sp_dtrig_init(sp, dtrig, delays);
    dtrig->loop = 1;
    // Setting up again cleared the delay, so the first trigger is immediate. The gaps then
    // alternate between 10 and 20 samples, the last one wrapping to the table's start.
    EXPECT_EQ(nonzeroFrames(feed(sp, dtrig.get(), sp_dtrig_compute, in)), (std::vector<std::size_t>{0, 10, 30, 40, 60, 70, 90}));

    // A duration of 0 triggers again on the next sample instead of waiting for ever.
    TriggerTable zero(sp, {0, 0.002f});
    sp_dtrig_init(sp, dtrig, zero);
    // Setting up also cleared the loop flag: with looping, the 2 sample entry would add a trigger
    // at sample 3.
    EXPECT_EQ(nonzeroFrames(feed(sp, dtrig.get(), sp_dtrig_compute, {1, 0, 0, 0, 0})), (std::vector<std::size_t>{0, 1}));
}

TEST(TriggerSlice, PlaysTheChosenSliceAndStopsAtTheSoundsEnd) {
    SpContext sp;
    TriggerTable starts(sp, {0, 2, 4});
    TriggerTable sound(sp, {10, 11, 12, 13, 14, 15});
    auto slice = KX_OWNED(slice);
    sp_slice_init(sp, slice, starts, sound);
    slice->id = 1;
    // Slice 1 runs from its start, 2, up to the start of slice 2, which is 4, so two samples sound
    // before silence.
    EXPECT_EQ(feed(sp, slice.get(), sp_slice_compute, {1, 0, 0, 0}), (std::vector<float>{12, 13, 0, 0}));
    slice->id = 2; // the last slice runs to the sound's end
    EXPECT_EQ(feed(sp, slice.get(), sp_slice_compute, {1, 0, 0, 0}), (std::vector<float>{14, 15, 0, 0}));
    slice->id = 3; // no such slice
    EXPECT_EQ(feed(sp, slice.get(), sp_slice_compute, {1, 0}), (std::vector<float>{0, 0}));

    TriggerTable beyond(sp, {4, 50});
    sp_slice_init(sp, slice, beyond, sound);
    // Setting up put the slice number back to 0. That slice starts at 4 and would end at 50, but
    // the sound has six samples, so playing stops after 14 and 15.
    EXPECT_EQ(feed(sp, slice.get(), sp_slice_compute, {1, 0, 0, 0}), (std::vector<float>{14, 15, 0, 0}));
}

TEST(TriggerRandomGate, HoldsOrPulsesWithItsProbability) {
    SpContext sp;
    auto gate = KX_OWNED(maygate);
    sp_maygate_init(sp, gate);
    gate->prob = 1;
    // With probability 1 the draw cannot fail, which leaves the mode as the only difference: mode
    // 0 stays open after the trigger, mode 1 is open for the trigger's sample alone.
    EXPECT_EQ(feed(sp, gate.get(), sp_maygate_compute, {1, 0, 0}), (std::vector<float>{1, 1, 1}));
    gate->mode = 1;
    EXPECT_EQ(feed(sp, gate.get(), sp_maygate_compute, {1, 0, 0}), (std::vector<float>{1, 0, 0}));
    gate->prob = 0.25f;
    int open = 0;
    for (int i = 0; i < 4000; ++i) open += feed(sp, gate.get(), sp_maygate_compute, {1})[0] != 0.0f;
    // For 4000 draws at 0.25 the standard deviation is about 0.007, so the tolerance is over four
    // of them.
    EXPECT_NEAR(open / 4000.0, 0.25, 0.03);
}

TEST(TriggerValues, SwitchHoldDrawAndStep) {
    SpContext sp;
    auto sw = KX_OWNED(switch);
    sp_switch_init(sp, sw);
    float a = 1;
    float b = 2;
    std::vector<float> got;
    for (float t : {0.0f, 1.0f, 0.0f, 1.0f}) {
        float v = 0;
        sp_switch_compute(sp, sw, &t, &a, &b, &v);
        got.push_back(v);
    }
    // The switch starts on a, and a trigger changes sides before the output is written, so the new
    // side is heard on the trigger's own sample.
    EXPECT_EQ(got, (std::vector<float>{1, 2, 2, 1}));

    auto hold = KX_OWNED(samphold);
    sp_samphold_init(sp, hold);
    got.clear();
    const float ins[] = {3, 4, 5, 6};
    const float trig[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        float t = trig[i];
        float x = ins[i];
        float v = 0;
        sp_samphold_compute(sp, hold, &t, &x, &v);
        got.push_back(v);
    }
    // The 5 at sample 2 must not show, since no trigger came with it.
    EXPECT_EQ(got, (std::vector<float>{0, 4, 4, 6}));

    auto rnd = KX_OWNED(trand);
    sp_trand_init(sp, rnd);
    rnd->min = 2;
    rnd->max = 3;
    const auto draws = feed(sp, rnd.get(), sp_trand_compute, {1, 0, 1, 1});
    EXPECT_EQ(draws[0], draws[1]);
    for (float v : draws) {
        EXPECT_GE(v, 2.0f);
        EXPECT_LT(v, 3.0f);
    }

    auto incr = KX_OWNED(incr);
    sp_incr_init(sp, incr, 0.95f);
    // A step is 0.1 and the sign of the trigger gives its direction. From 0.95 a step up would
    // reach 1.05 and is stopped at 1; the step down then starts from 1, not from the overshoot.
    EXPECT_EQ(feed(sp, incr.get(), sp_incr_compute, {0, 1, 1, -1, 0}), (std::vector<float>{0.95f, 1, 1, 0.9f, 0.9f}));
}

namespace {
// The callbacks are lambdas without captures and get a null user pointer, so they share their
// state through these; the test clears both first.
float eventValue = 0;
int eventReinits = 0;
} // namespace

TEST(TriggerEvent, SilentUntilTheFirstTriggerThenComputesEverySample) {
    SpContext sp;
    auto ev = KX_OWNED(tevent);
    eventValue = 0;
    eventReinits = 0;
    sp_tevent_init(
        sp, ev, [](void*) { ++eventReinits, eventValue = 0; }, [](void*, float* out) { *out = ++eventValue; }, nullptr);
    // On a trigger the reset callback runs before the compute callback, so the trigger's sample
    // already gives 1. A reset after computing would show 4 at sample 5.
    EXPECT_EQ(feed(sp, ev.get(), sp_tevent_compute, {0, 0, 1, 0, 0, 1, 0}), (std::vector<float>{0, 0, 1, 2, 3, 1, 2}));
    EXPECT_EQ(eventReinits, 2);
}

TEST(TriggerRepeat, PassesOneDivisionLiveThenRepeatsIt) {
    SpContext sp(1000);
    auto rpt = KX_OWNED(rpt);
    sp_rpt_init(sp, rpt, 1.0f);
    rpt->bpm = 60;
    // At 60 beats per minute a beat is 1000 samples, and a tenth of it is 100, well inside the one
    // second buffer.
    rpt->div = 10; // 100 samples per repeat
    rpt->rep = 2;
    std::vector<float> in(500);
    // Each sample holds its own index, so an output value tells which input it came from.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
    std::vector<float> out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        float t = i == 50 ? 1.0f : 0.0f;
        float v = 0;
        ASSERT_EQ(sp_rpt_compute(sp, rpt, &t, &in[i], &v), 1);
        out.push_back(v);
    }
    for (std::size_t i = 0; i < 50; ++i) ASSERT_EQ(out[i], in[i]);
    // Round 0 is the live pass from 50 to 149, recorded as it plays; rounds 1 and 2 repeat it, and
    // live input returns at 350.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t j = 0; j < 100; ++j) ASSERT_EQ(out[50 + 100 * k + j], in[50 + j]) << k << " " << j;
    for (std::size_t i = 350; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]);
}

TEST(TriggerRepeat, WholeSecondsOnlyAndSilentAfterAFailedSetUp) {
    SpContext sp;
    auto rpt = KX_OWNED(rpt);
    // The buffer length counts in whole seconds, so 0.5 leaves nothing to record into; passing the
    // input through still works until a trigger asks for a repeat.
    sp_rpt_init(sp, rpt, 0.5f); // truncates to no buffer
    const float live = 0.3f;
    float in = live;
    float t = 0;
    float out = 0;
    EXPECT_EQ(sp_rpt_compute(sp, rpt, &t, &in, &out), 1);
    EXPECT_EQ(out, live);
    // A failure is counted for the owner to report; nothing is written out (compute runs on the
    // render thread).
    t = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_rpt_compute(sp, rpt, &t, &in, &out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rpt->errors, 1u);
    EXPECT_EQ(rpt->error, SP_RPT_BUFFER_TOO_SHORT);
    EXPECT_STREQ(sp_rpt_error_text(rpt->error), "Error: not enough memory allocated for buffer.\n");
    t = 0;
    EXPECT_EQ(sp_rpt_compute(sp, rpt, &t, &in, &out), 0);
    EXPECT_EQ(out, 0.0f);
    EXPECT_EQ(rpt->errors, 1u) << "silent from then on, not failing again";

    sp_rpt_init(sp, rpt, 1.0f);
    EXPECT_EQ(rpt->errors, 0u);
    EXPECT_EQ(rpt->error, SP_RPT_OK);
    EXPECT_EQ(sp_rpt_error_text(rpt->error), nullptr);
    // At this tempo a beat is far shorter than one sample, so the division comes to a size of
    // zero, a different error from the short buffer.
    rpt->bpm = 1e9f;
    t = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_rpt_compute(sp, rpt, &t, &in, &out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rpt->errors, 1u);
    EXPECT_STREQ(sp_rpt_error_text(rpt->error), "Error: Size cannot be zero.\n");
}
