/*
 * Checks the clock's real and virtual modes and how delayed queue work follows virtual time. A
 * VirtualTimeScope switches the mode for its lifetime; inside it, asyncAfter files work under a
 * deadline and Clock::advance moves time from deadline to deadline, firing the work as it goes.
 * Each new scope starts at zero, without the work left over from an earlier one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "QueueTestSupport.hpp"

using platform::Clock;
using platform::DispatchQueue;
using platform::MainQueue;
using platform::VirtualTimeScope;

namespace {

class ClockTest : public kxtest::MainThreadTest {};

TEST_F(ClockTest, RealTimeIsMonotonicAndCannotBeAdvanced)
{
    EXPECT_FALSE(Clock::isVirtual());
    const double first = Clock::now();
    const double second = Clock::now();
    EXPECT_LE(first, second);
    EXPECT_THROW(Clock::advance(1.0), std::logic_error);
}

TEST_F(ClockTest, VirtualTimeStartsAtZeroAndMovesOnlyWhenAdvanced)
{
    {
        VirtualTimeScope scope;
        EXPECT_TRUE(Clock::isVirtual());
        EXPECT_EQ(Clock::now(), 0.0);
        Clock::advance(0.5);
        Clock::advance(0.25);
        // Both steps are exact in binary, so the sum can be compared with plain equality.
        EXPECT_EQ(Clock::now(), 0.75);
        EXPECT_THROW(Clock::advance(-0.1), std::invalid_argument);
        EXPECT_EQ(Clock::now(), 0.75);
    }
    EXPECT_FALSE(Clock::isVirtual());
}

TEST_F(ClockTest, LeavingVirtualTimeDropsPendingWorkAndWhatItHolds)
{
    auto held = std::make_shared<int>(0);
    bool fired = false;
    {
        VirtualTimeScope scope;
        DispatchQueue::main()->asyncAfter(1.0, [held, &fired] { fired = true; });
        // One owner is the local, the other the copy captured by the pending work.
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1);
    {
        VirtualTimeScope scope;
        // The clock started again at zero, so ten seconds passes the old deadline of 1.0; work
        // that survived the first scope would fire here.
        Clock::advance(10.0);
    }
    EXPECT_FALSE(fired);
    EXPECT_EQ(MainQueue::runPending(), 0u);
}

TEST_F(ClockTest, AdvanceFiresDueWorkInDeadlineOrderAtEachDeadline)
{
    VirtualTimeScope scope;
    struct Case {
        double delay;
        std::string tag;
    };
    const std::vector<Case> cases{
        {0.3, "c"}, {0.1, "a1"}, {0.2, "b"}, {0.1, "a2"}, {0.0, "now"}, {0.5, "later"},
    };
    std::vector<std::pair<std::string, double>> fired;
    for (const auto& item : cases) {
        DispatchQueue::main()->asyncAfter(item.delay, [&fired, tag = item.tag] {
            // Records the time seen inside the work: its own deadline, not the 0.3 that advance is
            // heading for.
            fired.emplace_back(tag, Clock::now());
        });
    }

    Clock::advance(0.3); // no pumping by hand: advance on the main thread runs main-queue work
    // a1 and a2 share the deadline 0.1 and keep the order in which they were scheduled.
    const std::vector<std::pair<std::string, double>> expected{
        {"now", 0.0}, {"a1", 0.1}, {"a2", 0.1}, {"b", 0.2}, {"c", 0.3},
    };
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(Clock::now(), 0.3);

    Clock::advance(1.0);
    ASSERT_EQ(fired.size(), 6u);
    EXPECT_EQ(fired.back(), (std::pair<std::string, double>{"later", 0.5}));
    // The sum of 0.3 and 1.0 need not round to the literal 1.3, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(Clock::now(), 1.3);
}

TEST_F(ClockTest, WorkScheduledByFiredWorkInsideTheWindowFiresInTheSameAdvance)
{
    VirtualTimeScope scope;
    std::vector<double> times;
    // step reschedules itself through a reference, so it must outlive each advance that can fire
    // it.
    std::function<void()> step = [&] {
        times.push_back(Clock::now());
        DispatchQueue::main()->asyncAfter(0.25, step);
    };
    DispatchQueue::main()->asyncAfter(0.25, step);

    Clock::advance(1.0);
    // The end of the window counts: work due at exactly 1.0 fires and schedules the next for 1.25.
    // Advancing to 1.2 then fires nothing, and the last 0.05 reaches it.
    EXPECT_EQ(times, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    Clock::advance(0.2);
    EXPECT_EQ(times.size(), 4u);
    Clock::advance(0.05);
    EXPECT_EQ(times.back(), 1.25);
}

TEST_F(ClockTest, AdvanceWaitsForWorkItFiresOnOtherQueues)
{
    VirtualTimeScope scope;
    const std::vector<std::shared_ptr<DispatchQueue>> queues{
        DispatchQueue::makeSerial("clock.test"), DispatchQueue::global()};
    for (const auto& queue : queues) {
        SCOPED_TRACE(queue->label());
        // The second queue starts where the first left the clock, at 2.0, so times are kept
        // relative to start.
        const double start = Clock::now();
        std::vector<double> times; // written on the queue; advance returns only after each firing
        bool alwaysOnQueue = true;
        std::function<void()> step = [&] {
            alwaysOnQueue = alwaysOnQueue && queue->isCurrent();
            times.push_back(Clock::now() - start);
            // Stops after three, as a fourth step would fall due at 2.0, still inside the window.
            if (times.size() < 3) {
                queue->asyncAfter(0.5, step);
            }
        };
        queue->asyncAfter(0.5, step);
        Clock::advance(2.0);
        EXPECT_EQ(times, (std::vector<double>{0.5, 1.0, 1.5}));
        EXPECT_TRUE(alwaysOnQueue);
    }
}

TEST_F(ClockTest, WorkFiredOnAnotherQueueMaySyncOntoTheMainQueue)
{
    VirtualTimeScope scope;
    auto queue = DispatchQueue::makeSerial("clock.test");
    bool ranOnMainThread = false;
    queue->asyncAfter(1.0, [&] {
        // Blocks the serial queue until the main thread runs this, while the main thread is itself
        // inside advance; each would wait for the other if advance ran no main-queue work.
        DispatchQueue::main()->sync([&] { ranOnMainThread = MainQueue::isMainThread(); });
    });
    Clock::advance(1.0); // must pump the main queue while it waits for the serial queue
    EXPECT_TRUE(ranOnMainThread);
}

TEST_F(ClockTest, DelayedWorkIsDroppedWithItsQueue)
{
    VirtualTimeScope scope;
    auto held = std::make_shared<int>(0);
    auto queue = DispatchQueue::makeSerial("clock.test");
    queue->asyncAfter(1.0, [held] { *held = 1; });
    // Drops the test's own reference; the pending work must not keep the queue alive.
    queue.reset();
    Clock::advance(1.0);
    EXPECT_EQ(*held, 0);
    // Back to one owner: the dropped work has released its capture as well.
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace
