// A kernel told to stop after a while renders that many frames more, then passes its input
// through as a stopped kernel does until it is started again.

#include <gtest/gtest.h>

#include "KernelStopAfterSupport.hpp"

namespace kernel_stop_after_test {

using namespace kernel_stop_after_support;

// Told to stop after 300 frames, the distortion renders three cycles of 128 and passes its input
// from the fourth; start() brings it back, and a start or stop cancels a countdown.
TEST(KernelStopAfter, RendersThatLongThenPassesItsInputUntilStarted) {
    Distortion k;
    double time = 0;
    k.dsp->stopAfter(300.0 / kRigRate);
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_TRUE(k.dsp->isPlaying()) << cycle;
        renderCycle(k, time);
        EXPECT_FALSE(passesInput(k)) << "cycle " << cycle << " is distorted";
    }
    EXPECT_FALSE(k.dsp->isPlaying());
    renderCycle(k, time);
    EXPECT_TRUE(passesInput(k));

    k.dsp->start();
    renderCycle(k, time);
    EXPECT_FALSE(passesInput(k));

    k.dsp->stopAfter(1.0 / kRigRate);
    k.dsp->stop();
    k.dsp->start();
    for (int cycle = 0; cycle < 3; ++cycle) renderCycle(k, time);
    EXPECT_TRUE(k.dsp->isPlaying()) << "the start cancelled the countdown";
    EXPECT_FALSE(passesInput(k));

    k.dsp->stopAfter(0);
    EXPECT_FALSE(k.dsp->isPlaying()) << "no time left: stopped at once";
}

} // namespace kernel_stop_after_test
