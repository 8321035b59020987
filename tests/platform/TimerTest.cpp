/*
 * Checks when timers fire, on which queue, and how long they and their blocks live. Most tests
 * open a VirtualTimeScope first, schedule a timer and step the clock with advance, which runs the
 * firings that fall due, so recorded times can be compared exactly. One test uses real time
 * instead and runs the main queue itself. Most blocks write to locals by reference, so a repeating
 * timer has to be stopped before those locals go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "QueueTestSupport.hpp"

using platform::Clock;
using platform::DispatchQueue;
using platform::Timer;
using platform::VirtualTimeScope;

namespace {

class TimerTest : public kxtest::MainThreadTest {};

TEST_F(TimerTest, RepeatingTimerFiresOnItsIntervalGrid)
{
    struct Case {
        double interval;
        double window;
        std::vector<double> expected;
    };
    // Intervals and windows are exact binary fractions, so the times need no tolerance. A deadline
    // on the window's end counts, as 1.0 does for 0.25, while 0.375 stops at 0.75 because its next
    // deadline is 1.125.
    const std::vector<Case> cases{
        {0.25, 1.0, {0.25, 0.5, 0.75, 1.0}},
        {0.375, 1.0, {0.375, 0.75}},
        {1.5, 1.0, {}},
        {0.5, 0.4375, {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.interval);
        VirtualTimeScope virtualTime;
        std::vector<double> times;
        auto timer = Timer::scheduled(item.interval, true, [&](Timer&) { times.push_back(Clock::now()); });
        EXPECT_EQ(timer->interval(), item.interval);
        EXPECT_TRUE(timer->repeats());
        Clock::advance(item.window);
        EXPECT_EQ(times, item.expected);
        EXPECT_TRUE(timer->isValid());
        timer->invalidate();
    }
}

TEST_F(TimerTest, RepeatingTimerKeepsItsGridAcrossUnevenSteps)
{
    VirtualTimeScope virtualTime;
    std::vector<double> times;
    auto timer = Timer::scheduled(0.25, true, [&](Timer&) { times.push_back(Clock::now()); });
    // The clock reaches about 0.1, 0.3, 0.6, 0.65 and 1.25. The first and fourth steps cross no
    // deadline, the last crosses three, and each firing still sees its own deadline as the current
    // time.
    for (const double step : {0.1, 0.2, 0.3, 0.05, 0.6}) {
        Clock::advance(step);
    }
    EXPECT_EQ(times, (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.25}));
    timer->invalidate();
}

// Two 10 ms pollers made 5 ms apart in real time tick together: one wake of the process a tick.
TEST_F(TimerTest, ShortRepeatingTimersOfOneIntervalTickTogetherInRealTime)
{
    std::vector<double> first;
    std::vector<double> second;
    auto a = Timer::scheduled(0.01, true, [&](Timer&) { first.push_back(Clock::now()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto b = Timer::scheduled(0.01, true, [&](Timer&) { second.push_back(Clock::now()); });
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return second.size() >= 21; }, 10.0));
    a->invalidate();
    b->invalidate();
    // Each of b's firings against the nearest of a's: together, not 5 ms apart.
    std::vector<double> gaps;
    for (const double t : second) {
        double nearest = 1;
        for (const double u : first) nearest = std::min(nearest, std::abs(t - u));
        gaps.push_back(nearest);
    }
    // With 21 gaps, index 10 is the median, so a few late wakes cannot fail the test; timers
    // keeping separate phases would put it near 5 ms.
    std::nth_element(gaps.begin(), gaps.begin() + 10, gaps.end());
    EXPECT_LT(gaps[10], 0.001);
}

TEST_F(TimerTest, OneShotTimerFiresOnceThenInvalidatesAndReleasesItself)
{
    VirtualTimeScope virtualTime;
    int fired = 0;
    bool validInCallback = false;
    std::weak_ptr<Timer> weak = Timer::scheduled(0.5, false, [&](Timer& timer) {
        ++fired;
        validInCallback = timer.isValid();
    });
    ASSERT_FALSE(weak.expired()); // the pending firing keeps it alive
    Clock::advance(0.4);
    EXPECT_EQ(fired, 0);
    Clock::advance(0.1);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(validInCallback);
    Clock::advance(5.0);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(weak.expired());
}

TEST_F(TimerTest, InvalidateInsideTheCallbackStopsARepeatingTimer)
{
    VirtualTimeScope virtualTime;
    int fired = 0;
    std::weak_ptr<Timer> weak = Timer::scheduled(0.1, true, [&](Timer& timer) {
        if (++fired == 3) {
            timer.invalidate();
            EXPECT_FALSE(timer.isValid());
        }
    });
    Clock::advance(2.0);
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(weak.expired());
}

TEST_F(TimerTest, InvalidateBeforeTheDeadlinePreventsFiringAndReleasesTheBlock)
{
    VirtualTimeScope virtualTime;
    auto held = std::make_shared<int>(0);
    auto timer = Timer::scheduled(0.5, true, [held](Timer&) { ++*held; });
    EXPECT_TRUE(timer->isValid());
    // One count is the test's own, the other the copy captured by the block. It drops to 1 on
    // invalidate although the test still holds the timer, so the block is released before the
    // timer is.
    EXPECT_EQ(held.use_count(), 2);
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(held.use_count(), 1);
    Clock::advance(2.0);
    EXPECT_EQ(*held, 0);
}

TEST_F(TimerTest, FiresOnTheCreatingQueueOrElseOnTheMainQueue)
{
    VirtualTimeScope virtualTime;
    auto serial = DispatchQueue::makeSerial("kx.test.timer");
    std::shared_ptr<DispatchQueue> firedOnSerial;
    std::shared_ptr<DispatchQueue> firedOnPlain;
    serial->sync([&] {
        Timer::scheduled(0.5, false, [&](Timer&) { firedOnSerial = DispatchQueue::current(); });
    });
    // A bare std::thread runs on no dispatch queue, hence the fallback to main. Joining it ensures
    // that the timer exists before the clock moves.
    std::thread([&] {
        Timer::scheduled(0.5, false, [&](Timer&) { firedOnPlain = DispatchQueue::current(); });
    }).join();
    Clock::advance(0.5);
    EXPECT_EQ(firedOnSerial, serial);
    EXPECT_EQ(firedOnPlain, DispatchQueue::main());
}

TEST_F(TimerTest, LateFiringSkipsMissedDeadlinesAndResumesOnTheGrid)
{
    VirtualTimeScope virtualTime;
    std::vector<double> times;
    auto timer = Timer::scheduled(0.25, true, [&](Timer&) {
        times.push_back(Clock::now());
        if (times.size() == 1) {
            // Time goes from 0.25 to 1.25 here, so the deadlines from 0.5 to 1.25 yield a single
            // firing at 1.25, and the next is due at 1.5.
            Clock::advance(1.0); // the callback overruns four intervals
        }
    });
    Clock::advance(0.25);
    Clock::advance(0.0);
    Clock::advance(0.25);
    EXPECT_EQ(times, (std::vector<double>{0.25, 1.25, 1.5}));
    timer->invalidate();
}

} // namespace
