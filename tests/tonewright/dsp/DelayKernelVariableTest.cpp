// The variable delay kernel at 44100 Hz: defaults pass the input, delay times against whole
// sample counts, feedback echoes, the 10 s limit, clear() and an init after deinit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "DelayKernelTestSupport.hpp"
#include "Tonewright/Native/Kernels/TWVariableDelayDSP.hpp"

namespace delay_kernel_variable_test {

using namespace delay_kernel_support;

// Known signals go through the variable delay kernel, and an echo is located by the first output
// sample above a threshold, which turns delay times into exact frame numbers. The rig keeps its
// kernel and sample time between render calls, so stored input and parameters carry over from one
// render to the next. The tests of time changes, clearing and restarting depend on that: they load
// the lines in one render and look for leftovers or moved echoes in a later one.
constexpr double kRate = 44100;

TEST(DelayKernelVariable, DefaultsPassTheInput) {
    KernelRig rig(createVariableDelayDSP(2, kRate));
    EXPECT_EQ(rig.dsp->getParameter(TWVariableDelayParameterTime), 0.0f);
    EXPECT_EQ(rig.dsp->getParameter(TWVariableDelayParameterFeedback), 0.0f);
    const Signals in{dkNoise(1000, 1), dkNoise(1000, 2)};
    const auto out = rig.render(in);
    // Input and output are compared at the same index, so a delay of 0 must not add even one frame
    // of lag.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in[c].size(); ++i) ASSERT_NEAR(out[c][i], in[c][i], 1e-6) << c << " " << i;
}

TEST(DelayKernelVariable, ImpulseComesBackAfterTheDelayTime) {
    struct Case {
        float time;
        std::size_t frames; // time × 44100
    };
    for (const Case c : {Case{0.5f, 22050}, Case{0.01f, 441}, Case{3, 132300}}) {
        SCOPED_TRACE(c.time);
        // With blocks of 4096 frames the 441-frame echo falls inside the first block, while the
        // longer delays reach across several.
        KernelRig rig(createVariableDelayDSP(2, kRate), 4096);
        rig.dsp->setParameter(TWVariableDelayParameterTime, c.time, true);
        // The second impulse sits 7 frames later, so its echo shows that the channels have
        // separate lines. The extra 100 frames leave room for both echoes.
        const auto out = rig.render({dkImpulse(c.frames + 100, 0), dkImpulse(c.frames + 100, 7)});
        EXPECT_EQ(dkFirstAbove(out[0], 1e-4f), c.frames);
        EXPECT_NEAR(out[0][c.frames], 1.0f, 1e-4);
        EXPECT_EQ(dkFirstAbove(out[1], 1e-4f), c.frames + 7);
    }
}

TEST(DelayKernelVariable, TimeChangedWhileRunningMovesTheNextEcho) {
    // At once, and over a ramp: ramping from 10 to 20 ms over 441 frames, an impulse given after
    // the ramp comes back 20 ms later.
    for (const bool ramped : {false, true}) {
        SCOPED_TRACE(ramped);
        KernelRig rig(createVariableDelayDSP(2, kRate));
        rig.dsp->setParameter(TWVariableDelayParameterTime, 0.01f, true);
        // 1024 frames let this impulse pass for good: even at the longer delay the next render
        // starts reading at 1024 − 882 = 142, already behind the impulse at 0.
        auto out = rig.render({dkImpulse(1024, 0), dkImpulse(1024, 0)});
        EXPECT_EQ(dkFirstAbove(out[0], 1e-4f), 441u);
        if (ramped) {
            // The duration is set before the time so that it applies to that change. The ramp's
            // 441 frames end well within the 1024 silent frames ahead of the next impulse.
            rig.dsp->setParameter(TWVariableDelayParameterRampDuration, 0.01f, false);
            rig.dsp->setParameter(TWVariableDelayParameterTime, 0.02f, false);
        } else {
            rig.dsp->setParameter(TWVariableDelayParameterTime, 0.02f, true);
        }
        out = rig.render({dkImpulse(2048, 1024), dkImpulse(2048, 1024)});
        EXPECT_EQ(dkFirstAbove(out[0], 1e-4f), 1024u + 882u);
        EXPECT_NEAR(out[0][1024 + 882], 1.0f, 1e-4);
    }
}

TEST(DelayKernelVariable, FeedbackRepeatsEachEchoScaled) {
    // The line takes back the output of the frame before: echo k comes k × 4410 + (k − 1) frames
    // after the impulse, scaled by 0.5^(k − 1).
    KernelRig rig(createVariableDelayDSP(1, kRate));
    rig.dsp->setParameter(TWVariableDelayParameterTime, 0.1f, true);
    rig.dsp->setParameter(TWVariableDelayParameterFeedback, 0.5f, true);
    // 14000 frames hold three echoes, at 4410, 8820 + 1 and 13230 + 2; the fourth would come at
    // 17643.
    const auto out = rig.render({dkImpulse(14000, 0)});
    EXPECT_NEAR(out[0][4410], 1.0f, 1e-4);
    EXPECT_NEAR(out[0][8821], 0.5f, 1e-4);
    EXPECT_NEAR(out[0][13232], 0.25f, 1e-4);
}

TEST(DelayKernelVariable, ValuesAreLimited) {
    std::unique_ptr<TWDSPBase> dsp(createVariableDelayDSP(2, kRate));
    struct Case {
        TWVariableDelayParameter address;
        float set;
        float kept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The cases run in order on one kernel: NaN is ignored and leaves the 3 set just before it, so
    // moving that case changes what it should keep.
    for (const Case c : {Case{TWVariableDelayParameterTime, 12, 10}, Case{TWVariableDelayParameterTime, -1, 0},
                         Case{TWVariableDelayParameterTime, 3, 3}, Case{TWVariableDelayParameterTime, nan, 3},
                         Case{TWVariableDelayParameterFeedback, 1.5f, 1}, Case{TWVariableDelayParameterFeedback, -2, 0},
                         Case{TWVariableDelayParameterFeedback, 1e30f, 1}}) {
        dsp->setParameter(c.address, c.set, true);
        EXPECT_EQ(dsp->getParameter(c.address), c.kept) << c.address << " " << c.set;
    }
}

TEST(DelayKernelVariable, TwelveSecondsDelayByTheTenSecondLimit) {
    KernelRig rig(createVariableDelayDSP(1, kRate), 8192);
    rig.dsp->setParameter(TWVariableDelayParameterTime, 12, true);
    const std::size_t limit = 441000;
    // The echo is due at 441020, inside the 441050 frames rendered. A true 12 s delay would need
    // 529200, and the search would then return the signal's size.
    const auto out = rig.render({dkImpulse(limit + 50, 20)});
    EXPECT_EQ(dkFirstAbove(out[0], 1e-4f), limit + 20);
}

TEST(DelayKernelVariable, ClearEmptiesTheLinesAndNewInputIsStillDelayed) {
    KernelRig rig(createVariableDelayDSP(2, kRate));
    rig.dsp->setParameter(TWVariableDelayParameterTime, 0.1f, true);
    rig.dsp->setParameter(TWVariableDelayParameterFeedback, 0.5f, true);
    // 2000 frames are fewer than the delay of 4410, so the impulse is still stored when clear()
    // runs.
    rig.render({dkImpulse(2000, 0), dkImpulse(2000, 0)});
    rig.dsp->clear();
    // The stored impulse would come out at 4410: nothing does; an impulse given now comes 0.1 s later.
    const auto out = rig.render({dkImpulse(9000, 3000), dkImpulse(9000, 3000)});
    // A surviving impulse would show at 4410 − 2000 = 2410 in this render, ahead of the expected
    // 7410, and be found first.
    EXPECT_EQ(dkFirstAbove(out[0], 1e-6f), 3000u + 4410u);
    EXPECT_EQ(dkFirstAbove(out[1], 1e-6f), 3000u + 4410u);
}

TEST(DelayKernelVariable, ClearWhileAnEchoSoundsLeavesNothingToFeedBack) {
    // Cleared while its output is loud, with feedback: silence after it stays silent, at short
    // and long delays alike (nothing of the last output goes back into the emptied lines).
    for (const float time : {0.01f, 0.5f}) {
        SCOPED_TRACE(time);
        KernelRig rig(createVariableDelayDSP(2, kRate));
        rig.dsp->setParameter(TWVariableDelayParameterTime, time, true);
        rig.dsp->setParameter(TWVariableDelayParameterFeedback, 0.5f, true);
        // Rendering about 3000 frames beyond the delay time makes sure the output already carries
        // delayed noise when the lines are cleared.
        const std::size_t loud = static_cast<std::size_t>(time * kRate) + 3000;
        const auto before = rig.render({dkNoise(loud, 1), dkNoise(loud, 2)});
        // Without sound at the last frame there would be nothing to feed back, and the silence
        // check below would prove nothing.
        ASSERT_GT(std::abs(before[0].back()), 0.0f);
        rig.dsp->clear();
        // Three delay times and 1000 frames give a leftover time to come round more than once.
        const std::size_t after = static_cast<std::size_t>(3 * time * kRate) + 1000;
        const auto out = rig.render({std::vector<float>(after), std::vector<float>(after)});
        // The threshold is 0 here, so a single nonzero sample fails; the size returned means
        // complete silence.
        EXPECT_EQ(dkFirstAbove(out[0]), after);
        EXPECT_EQ(dkFirstAbove(out[1]), after);
    }
}

TEST(DelayKernelVariable, ClearWhileStoppedAndInitAfterDeinit) {
    KernelRig rig(createVariableDelayDSP(2, kRate));
    rig.dsp->setParameter(TWVariableDelayParameterTime, 0.05f, true);
    // Only 100 of the delay's 2205 frames pass, so the impulse is still in the line when the
    // kernel stops.
    rig.render({dkImpulse(100, 0), dkImpulse(100, 0)});
    rig.dsp->stop();
    rig.dsp->clear();
    rig.dsp->start();
    // An impulse that survived would appear near frame 2105, which 3000 frames cover.
    auto out = rig.render({std::vector<float>(3000), std::vector<float>(3000)});
    EXPECT_EQ(dkFirstAbove(out[0]), out[0].size());
    rig.dsp->deinit();
    rig.dsp->init(2, kRate);
    out = rig.render({dkImpulse(3000, 0), dkImpulse(3000, 0)});
    // 0.05 × 44100 = 2205: the time is not set again after init, so it has to survive the deinit.
    EXPECT_EQ(dkFirstAbove(out[0], 1e-4f), 2205u);
}

} // namespace delay_kernel_variable_test
