// The nudger on the virtual clock: linear and quadratic holds and returns, the reach, moving the
// stable value, both buttons at once, a zero increment, one made from a frame alone, and a
// nudger destroyed while its timer runs.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/UI/TWButton.hpp"
#include "Tonewright/UI/TWNudger.hpp"

namespace nudger_test {

// Virtual seconds per tick. The expected values below count on each advance by this much firing
// the nudger's timer exactly once.
constexpr double kTick = 0.02;

/// A nudger on 0…1 with its timer started and one idle tick behind it, recording its callbacks.
struct TickingNudger {
    // Declared before the nudger, so it is built first and destroyed last, and the callback below
    // can't write to a dead vector.
    std::vector<double> values;
    int began = 0;
    int ended = 0;
    TWNudger nudger;
    // The callbacks capture this, so an instance has to stay where it was built; a copy or move
    // would leave them pointing at the old one.
    TickingNudger(double value, double increment, double minimum = 0, double maximum = 1)
        : nudger("Nudge", value, minimum, maximum, increment, QRect(0, 0, 200, 80), true,
                 [this](double v) { values.push_back(v); }) {
        nudger.touchBeganCallback = [this] { ++began; };
        nudger.touchEndedCallback = [this] { ++ended; };
        // Work queued on the main queue starts the timer, so it has to run before the clock moves.
        platform::MainQueue::runPending();
        tick();
        // The first tick reports the starting value through the callback. Dropping it leaves only
        // the changes a test causes.
        values.clear();
    }
    void tick() { platform::Clock::advance(kTick); }
    /// The values after each of `n` ticks.
    std::vector<double> ticks(int n) {
        // These are read from the nudger after each tick, whether or not the callback ran, so idle
        // ticks show up here but not in values.
        std::vector<double> seen;
        for (int i = 0; i < n; ++i) {
            tick();
            seen.push_back(nudger.currentValue());
        }
        return seen;
    }
    static void press(TWButton* button) { QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5)); }
    static void release(TWButton* button) { QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5)); }
};

void expectValues(const std::vector<double>& seen, const std::vector<double>& expected) {
    // A failed ASSERT leaves only this helper, which keeps the loop from indexing past the shorter
    // vector; the calling test carries on.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-12) << "tick " << i;
}

class Nudger : public controls::StylistTest {
protected:
    // As a fixture member it takes over the clock before the test body starts and outlives the
    // nudgers made there.
    platform::VirtualTimeScope time;
};

} // namespace nudger_test

using namespace nudger_test;

TEST_F(Nudger, HoldingPlusStepsToTheBoundThenReturnsOneIncrementPerTick) {
    TickingNudger n(0.5, 0.1);
    n.press(n.nudger.plusButton());
    EXPECT_EQ(n.nudger.currentValue(), 0.5); // a press alone moves nothing
    EXPECT_EQ(n.began, 1);
    // The reach is (1 - 0.5) / 0.1 = 5 steps, so the fifth tick lands on the maximum.
    expectValues(n.ticks(5), {0.6, 0.7, 0.8, 0.9, 1.0});
    expectValues(n.values, {0.6, 0.7, 0.8, 0.9, 1.0});
    expectValues(n.ticks(3), {1.0, 1.0, 1.0});
    // Ticks that leave the value at the bound don't call back, so the count stays at five.
    EXPECT_EQ(n.values.size(), 5u);
    n.release(n.nudger.plusButton());
    EXPECT_EQ(n.ended, 1);
    expectValues(n.ticks(6), {0.9, 0.8, 0.7, 0.6, 0.5, 0.5});
    // Five steps up and five down make ten calls; the sixth tick after the release is idle.
    EXPECT_EQ(n.values.size(), 10u);
}

TEST_F(Nudger, QuadraticModeGrowsWithTheSquareOfTheTicks) {
    TickingNudger n(0.5, 0.1);
    n.nudger.linear = false;
    n.press(n.nudger.plusButton());
    // 0.1 · c² / 5 over the stable value
    expectValues(n.ticks(5), {0.52, 0.58, 0.68, 0.82, 1.0});
    n.release(n.nudger.plusButton());
    // The return runs the same curve with the counter falling: c = 4 gives 0.5 + 0.1 · 16 / 5 =
    // 0.82, and c = 0 gives the stable value.
    expectValues(n.ticks(5), {0.82, 0.68, 0.58, 0.52, 0.5});
}

TEST_F(Nudger, TheReachIsTheWholeIncrementsThatFit) {
    TickingNudger n(0, 0.3);
    n.press(n.nudger.plusButton());
    // 1 / 0.3 leaves room for three whole steps, so the value stops at 0.9 and the last 0.1 is
    // never used.
    expectValues(n.ticks(5), {0.3, 0.6, 0.9, 0.9, 0.9});
    // The counter stops at the reach instead of counting all five ticks.
    EXPECT_EQ(n.nudger.plusHeldCounter(), 3);
}

TEST_F(Nudger, ReleasingMidwayReturnsAlongTheSameSteps) {
    TickingNudger n(0.5, 0.1);
    n.press(n.nudger.minusButton());
    expectValues(n.ticks(2), {0.4, 0.3});
    // The counter stands at 2 here, so two ticks lead back to 0.5 and the third changes nothing.
    n.release(n.nudger.minusButton());
    expectValues(n.ticks(3), {0.4, 0.5, 0.5});
}

TEST_F(Nudger, BothButtonsWithEqualReachKeepTheStableValue) {
    TickingNudger n(0.5, 0.1);
    n.press(n.nudger.plusButton());
    n.press(n.nudger.minusButton());
    // Each counter still rises, but the offsets of +0.3 and -0.3 cancel, and an unchanged value
    // isn't reported.
    expectValues(n.ticks(3), {0.5, 0.5, 0.5});
    EXPECT_EQ(n.nudger.plusHeldCounter(), 3);
    EXPECT_EQ(n.nudger.minusHeldCounter(), 3);
    EXPECT_TRUE(n.values.empty());
}

TEST_F(Nudger, MovingTheStableValueDragsTheBoundsAndTheNextTickReportsIt) {
    TickingNudger n(0.5, 0.1);
    n.nudger.setStable(2);
    // Both bounds move by the same 1.5 as the stable value, from 0…1 to 1.5…2.5, while the current
    // value waits for the next tick.
    EXPECT_EQ(n.nudger.minimum, 1.5);
    EXPECT_EQ(n.nudger.maximum, 2.5);
    EXPECT_EQ(n.nudger.currentValue(), 0.5);
    n.tick();
    EXPECT_EQ(n.nudger.currentValue(), 2);
    EXPECT_EQ(n.values, (std::vector<double>{2}));
    n.nudger.setStable(std::numeric_limits<double>::infinity());
    // A stable value that isn't finite is refused, so the earlier 2 remains.
    EXPECT_EQ(n.nudger.originalValue, 2);
}

TEST_F(Nudger, AZeroIncrementJumpsToTheBoundAndBackAndTicksNeverReportANaN) {
    for (bool linear : {true, false}) {
        TickingNudger n(0.5, 0);
        n.nudger.linear = linear;
        n.press(n.nudger.plusButton());
        // With no step size to count in, the press itself moves the value to the bound, before any
        // tick.
        EXPECT_EQ(n.nudger.currentValue(), 1);
        n.ticks(3);
        EXPECT_EQ(n.nudger.currentValue(), 1);
        n.release(n.nudger.plusButton());
        EXPECT_EQ(n.nudger.currentValue(), 0.5);
        n.ticks(2);
        for (double v : n.values) EXPECT_FALSE(std::isnan(v));
        // One report comes from the press and one from the release; the ticks between and after
        // them add none.
        EXPECT_EQ(n.values, (std::vector<double>{1, 0.5}));
    }
}

TEST_F(Nudger, AReachOfZeroInQuadraticModeMovesNothingThatWayAndSpoilsNotTheOther) {
    TickingNudger n(0.95, 0.1);
    n.nudger.linear = false;
    n.press(n.nudger.plusButton());
    // The 0.05 left above holds no whole step of 0.1, so the reach is 0, and the quadratic formula
    // would divide 0 by 0.
    expectValues(n.ticks(2), {0.95, 0.95});
    EXPECT_TRUE(n.values.empty());
    // Downward reach 9: 0.1 · c² / 9 below the stable value.
    n.press(n.nudger.minusButton());
    // Plus is still held, yet only minus counts: c = 1 and c = 2 give offsets of 0.1 / 9 and 0.4 /
    // 9.
    expectValues(n.ticks(2), {0.95 - 0.1 / 9, 0.95 - 0.4 / 9});
}

TEST_F(Nudger, OneMadeFromAFrameAloneHasNoButtonsAndNeverTicks) {
    TWNudger nudger(QRect(0, 0, 100, 50));
    // Draining the queue and then passing three tick lengths would show a timer if one had been
    // started.
    platform::MainQueue::runPending();
    platform::Clock::advance(kTick * 3);
    EXPECT_EQ(nudger.plusButton(), nullptr);
    EXPECT_FALSE(nudger.isTicking());
}

TEST_F(Nudger, DestroyingATickingNudgerStopsItsTimer) {
    int calls = 0;
    auto nudger = std::make_unique<TWNudger>("Nudge", 0.5, 0, 1, 0.1, QRect(0, 0, 200, 80), true,
                                             [&calls](double) { ++calls; });
    platform::MainQueue::runPending();
    platform::Clock::advance(kTick);
    ASSERT_TRUE(nudger->isTicking());
    EXPECT_EQ(calls, 1);
    nudger.reset();
    platform::Clock::advance(kTick * 5); // a tick reaching the freed nudger would show under ASan
    EXPECT_EQ(calls, 1);
}
