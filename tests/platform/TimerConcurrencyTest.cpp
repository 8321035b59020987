/*
 * Checks in real time that a repeating timer living on a serial queue stays quiet once another
 * thread invalidates it, by draining that queue before taking the count to compare.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "QueueTestSupport.hpp"

using platform::DispatchQueue;
using platform::Timer;

namespace {

class TimerConcurrency : public kxtest::MainThreadTest {};

TEST_F(TimerConcurrency, InvalidateFromAnotherThreadStopsARealTimeTimer)
{
    auto queue = DispatchQueue::makeSerial("kx.test.timer");
    std::atomic<int> fired{0};
    kxtest::Signal firing;
    std::shared_ptr<Timer> timer;
    queue->sync([&] {
        timer = Timer::scheduled(0.002, true, [&](Timer&) {
            ++fired;
            firing.notify();
        });
    });
    ASSERT_TRUE(firing.waitFor(3));
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    queue->sync([] {}); // a firing already under way may finish
    const int afterInvalidate = fired.load();

    // Any further deadline of the timer falls before this marker's.
    kxtest::Signal marker;
    // Twenty milliseconds cover ten 2 ms intervals, so a timer still running would raise the count
    // well before the marker.
    queue->asyncAfter(0.02, [&] { marker.notify(); });
    ASSERT_TRUE(marker.waitFor(1));
    EXPECT_EQ(fired.load(), afterInvalidate);
}

} // namespace
