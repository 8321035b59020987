#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/RealtimeSignal.hpp"
#include "QueueTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

using platform::Clock;
using platform::DispatchQueue;
using platform::MainQueue;
using platform::RealtimeSignal;
using platform::VirtualTimeScope;

namespace {

class RealtimeSignalTest : public kxtest::MainThreadTest {};

void raiseOnRenderThread(RealtimeSignal& signal, int times)
{
    std::thread([&signal, times] {
        const kxtest::RenderThread rendering;
        for (int i = 0; i < times; ++i) signal.raise();
    }).join();
}

TEST_F(RealtimeSignalTest, NothingIsScheduledWhileNothingIsRaised)
{
    VirtualTimeScope virtualTime;
    RealtimeSignal signal;
    signal.raise(); // before subscribing: not served
    int runs = 0;
    const auto subscription = signal.subscribe(0.01, [&] { ++runs; });
    for (int i = 0; i < 100; ++i) Clock::advance(0.01);
    MainQueue::runPending();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(subscription->isScheduled());
}

// Raises from a render thread allocate, lock and wait for nothing; however many come before the
// run, one run serves them, on the subscriber's queue.
TEST_F(RealtimeSignalTest, RaisesFromARenderThreadAreServedByOneRunOnTheQueue)
{
    VirtualTimeScope virtualTime;
    RealtimeSignal signal;
    std::vector<bool> onMain;
    const auto subscription = signal.subscribe(0.01, [&] { onMain.push_back(MainQueue::isMainThread()); });
    kxtest::RenderGuard::take();
    raiseOnRenderThread(signal, 50);
    kxtest::RenderGuard::expectClean();
    MainQueue::runPending();
    EXPECT_TRUE(onMain.empty()) << "ran before the Clock moved";
    Clock::advance(0);
    EXPECT_EQ(onMain, std::vector<bool>{true});
    EXPECT_FALSE(subscription->isScheduled());
    Clock::advance(1.0);
    EXPECT_EQ(onMain.size(), 1u);
}

TEST_F(RealtimeSignalTest, RunsStartAtLeastTheMinimumIntervalApart)
{
    struct Case {
        double minimumInterval;
        std::vector<double> expected; // run times for raises at 0, 0.002 and 0.05
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {0.01, {0.0, 0.01, 0.05}},
        {0.0, {0.0, 0.002, 0.05}},
        {-1.0, {0.0, 0.002, 0.05}},
        {nan, {0.0, 0.002, 0.05}},
        {0.1, {0.0, 0.1}}, // the third raise comes while the second run waits: served by it
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.minimumInterval);
        VirtualTimeScope virtualTime;
        RealtimeSignal signal;
        std::vector<double> times;
        const auto subscription = signal.subscribe(item.minimumInterval, [&] { times.push_back(Clock::now()); });
        signal.raise();
        Clock::advance(0.002);
        raiseOnRenderThread(signal, 1);
        Clock::advance(0.048);
        raiseOnRenderThread(signal, 1);
        Clock::advance(0.2);
        ASSERT_EQ(times.size(), item.expected.size());
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], item.expected[i], 1e-12) << i;
    }
}

TEST_F(RealtimeSignalTest, ARaiseWhileTheTaskRunsBringsAnotherRun)
{
    VirtualTimeScope virtualTime;
    RealtimeSignal signal;
    int runs = 0;
    const auto subscription = signal.subscribe(0.0, [&] {
        if (++runs == 1) signal.raise();
    });
    signal.raise();
    Clock::advance(0);
    EXPECT_EQ(runs, 2);
}

TEST_F(RealtimeSignalTest, ASubscriptionGoneBeforeItsRunCancelsIt)
{
    VirtualTimeScope virtualTime;
    RealtimeSignal signal;
    int runs = 0;
    auto subscription = signal.subscribe(0.0, [&] { ++runs; });
    signal.raise();
    Clock::advance(0); // ran
    signal.raise();
    const auto second = signal.subscribe(0.0, [&] { runs += 10; }); // not for the raise before it
    // Handed on by the signal thread or not yet: gone before the run, it runs nothing.
    subscription.reset();
    Clock::advance(0);
    EXPECT_EQ(runs, 1);
    signal.raise();
    Clock::advance(0);
    EXPECT_EQ(runs, 11);
}

// Real time: the signal thread hands the run on to the queue without the Clock's help.
TEST_F(RealtimeSignalTest, OnRealTimeARaiseWakesTheQueueAtOnce)
{
    RealtimeSignal signal;
    int runs = 0;
    const auto subscription = signal.subscribe(0.01, [&] { ++runs; });
    raiseOnRenderThread(signal, 3);
    EXPECT_TRUE(MainQueue::runUntil([&] { return runs == 1; }, 5.0));
    raiseOnRenderThread(signal, 1);
    EXPECT_TRUE(MainQueue::runUntil([&] { return runs == 2; }, 5.0));
    // Nothing more comes without a raise.
    MainQueue::runUntil([] { return false; }, 0.1);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(subscription->isScheduled());
}

TEST_F(RealtimeSignalTest, AnEmptyTaskIsRefused)
{
    RealtimeSignal signal;
    EXPECT_THROW((void)signal.subscribe(0.01, {}), std::invalid_argument);
}

} // namespace
