/*
 * Puts load on the queues from several threads at once. Producers post work, and the tests then
 * wait for it through a barrier, a signal or a pumped main queue before reading results. Most
 * results are plain variables without locks, so a race on them would itself mean that the queue
 * had let two tasks overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "QueueTestSupport.hpp"

using platform::DispatchQueue;
using platform::MainQueue;

namespace {

class DispatchQueueConcurrency : public kxtest::MainThreadTest {};

TEST_F(DispatchQueueConcurrency, SerialQueueRunsTasksFromManyThreadsOneAtATimeInPerThreadOrder)
{
    constexpr int kThreads = 4;
    constexpr int kTasks = 500;
    auto queue = DispatchQueue::makeSerial("kx.test.serial");
    std::atomic<int> active{0};
    bool overlapped = false;
    // One list per producer, all made beforehand, so tasks append without the outer vector ever
    // moving.
    std::vector<std::vector<int>> seen(kThreads); // touched only by queue work
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                queue->async([&, t, i] {
                    // fetch_add returns the count before this task joined, so anything but 0 means
                    // another task was still inside.
                    overlapped = overlapped || active.fetch_add(1) != 0;
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    active.fetch_sub(1);
                });
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // All producers have been joined, so every task is already queued. This empty one runs after
    // them, and the results can be read once it returns.
    queue->sync([] {});

    EXPECT_FALSE(overlapped);
    for (const auto& values : seen) {
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i) {
            EXPECT_EQ(values[static_cast<std::size_t>(i)], i);
        }
    }
}

TEST_F(DispatchQueueConcurrency, GlobalQueueRunsWorkAtTheSameTime)
{
    // Each task waits for the other to start: both finish only if they run concurrently.
    kxtest::Signal started;
    std::atomic<int> met{0};
    kxtest::Signal finished;
    for (int i = 0; i < 2; ++i) {
        DispatchQueue::global()->async([&] {
            started.notify();
            // Each task needs both notifications, its own and the other's. Run one after the
            // other, the first would wait in vain and not be counted.
            if (started.waitFor(2)) {
                ++met;
            }
            finished.notify();
        });
    }
    ASSERT_TRUE(finished.waitFor(2, 10.0));
    EXPECT_EQ(met.load(), 2);
}

TEST_F(DispatchQueueConcurrency, ManyThreadsSyncOntoThePumpedMainQueue)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    int total = 0; // only touched on the main thread
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                DispatchQueue::main()->sync([&] { ++total; });
            }
        });
    }
    // The callers block in sync until this thread pumps, so pumping has to come before the joins.
    EXPECT_TRUE(MainQueue::runUntil([&] { return total == kThreads * kCalls; }, 10.0));
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(total, kThreads * kCalls);
}

TEST_F(DispatchQueueConcurrency, DelayedWorkFromManyThreadsAllFires)
{
    constexpr int kThreads = 4;
    constexpr int kItems = 50;
    auto queue = DispatchQueue::makeSerial("kx.test.serial");
    kxtest::Signal fired;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kItems; ++i) {
                const auto target = (i % 2 == 0) ? queue : DispatchQueue::global();
                // Delays run from 0 to 4 ms and differ between threads: i = 4 with t = 3 gives 7 %
                // 5 = 2, so 2 ms.
                target->asyncAfter(0.001 * ((i + t) % 5), [&] { fired.notify(); });
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // Expects one notification for each of the 4 * 50 = 200 items.
    EXPECT_TRUE(fired.waitFor(kThreads * kItems));
}

} // namespace
