/*
 * Pins down what callers may rely on from serial, global and main queues: order, the thread that
 * runs a task, nested sync, delays, and shutdown with work still queued. Serial and global queues
 * run work by themselves, while the main queue runs what was posted to it when the bound thread
 * pumps it with runPending or runUntil. Gates made from signals hold a queue busy so that a test
 * can arrange its situation first. Results are plain locals, read after a barrier, a join or a
 * pump has ordered them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "QueueTestSupport.hpp"

using platform::Clock;
using platform::DispatchQueue;
using platform::MainQueue;

namespace {

class DispatchQueueTest : public kxtest::MainThreadTest {};
class MainQueueTest : public kxtest::MainThreadTest {};

// ---- serial and global queues ----------------------------------------------------------------

TEST_F(DispatchQueueTest, SerialQueueRunsTasksInOrderOnOneThreadOfItsOwn)
{
    auto queue = DispatchQueue::makeSerial("kx.test.serial");
    EXPECT_EQ(queue->label(), "kx.test.serial");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // Gathered inside the tasks and checked after the barrier, so no lock is needed around any of
    // the three.
    bool alwaysCurrent = true;
    for (int i = 0; i < 100; ++i) {
        queue->async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            alwaysCurrent = alwaysCurrent && DispatchQueue::current() == queue && queue->isCurrent();
        });
    }
    queue->sync([] {}); // barrier

    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
    }
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_TRUE(alwaysCurrent);
    // The test's own thread has been waiting on the queue but was never running its work.
    EXPECT_FALSE(queue->isCurrent());
}

TEST_F(DispatchQueueTest, SyncRunsOnTheQueueAfterEarlierWorkAndRethrows)
{
    auto queue = DispatchQueue::makeSerial("kx.test.serial");
    kxtest::Signal release;
    std::vector<std::string> steps;
    // Keeps the queue busy, so that the sync below normally finds earlier work unfinished and has
    // to wait its turn.
    queue->async([&] {
        release.waitFor(1);
        steps.push_back("async");
    });
    std::thread releaser([&] { release.notify(); }); // usually after sync has queued its task
    bool onQueue = false;
    queue->sync([&] {
        onQueue = queue->isCurrent();
        steps.push_back("sync");
    });
    releaser.join();
    // The order holds however the threads interleave, because the async task was queued before
    // sync was called.
    EXPECT_EQ(steps, (std::vector<std::string>{"async", "sync"}));
    EXPECT_TRUE(onQueue);

    // The exception crosses from the queue's thread to the caller of sync.
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("task failed"); }), std::runtime_error);
    int after = 0;
    // A task that threw must not stop the queue: later work still runs.
    queue->sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

TEST_F(DispatchQueueTest, SyncOntoAQueueTheCallerIsAlreadyRunningRunsInline)
{
    auto queue = DispatchQueue::makeSerial("kx.test.serial");
    std::vector<std::string> steps;
    queue->sync([&] {
        // Queued in the usual way, this task would wait for the outer one, which is waiting for
        // it. Running inline avoids the deadlock.
        queue->sync([&] { steps.push_back("nested"); });
        // Through another queue's inline sync, still on this queue's thread.
        DispatchQueue::global()->sync([&] {
            // The innermost queue is the one reported, even though the thread still belongs to the
            // serial queue.
            EXPECT_EQ(DispatchQueue::current(), DispatchQueue::global());
            // The current queue is now the global one, so comparing against that alone would miss
            // that this thread is the serial queue's own and would deadlock.
            queue->sync([&] {
                EXPECT_EQ(DispatchQueue::current(), queue);
                steps.push_back("through global");
            });
        });
        steps.push_back("outer");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"nested", "through global", "outer"}));

    bool mainInline = false;
    DispatchQueue::main()->sync([&] { mainInline = MainQueue::isMainThread(); });
    EXPECT_TRUE(mainInline);
    // The sync above ran inline and left nothing behind in the main queue.
    EXPECT_EQ(MainQueue::runPending(), 0u);
}

TEST_F(DispatchQueueTest, CurrentNamesTheQueueRunningTheCaller)
{
    EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());

    // Starts out non-null, so the null expected below can come only from the thread's assignment.
    std::shared_ptr<DispatchQueue> onPlainThread = DispatchQueue::main();
    std::shared_ptr<DispatchQueue> inGlobalSync;
    std::thread([&] {
        onPlainThread = DispatchQueue::current();
        DispatchQueue::global()->sync([&] { inGlobalSync = DispatchQueue::current(); });
    }).join();
    // A thread that runs no queue's work has no current queue; inside a sync it takes on the
    // queue's identity for that time.
    EXPECT_EQ(onPlainThread, nullptr);
    EXPECT_EQ(inGlobalSync, DispatchQueue::global());

    kxtest::Signal done;
    std::shared_ptr<DispatchQueue> inGlobalAsync;
    DispatchQueue::global()->async([&] {
        inGlobalAsync = DispatchQueue::current();
        done.notify();
    });
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(inGlobalAsync, DispatchQueue::global());
}

TEST_F(DispatchQueueTest, DestroyingASerialQueueDrainsQueuedWork)
{
    auto queue = DispatchQueue::makeSerial("kx.test.serial");
    kxtest::Signal release;
    int ran = 0;
    // Holds the worker at the gate while the 200 tasks pile up behind it.
    queue->async([&] { release.waitFor(1); });
    for (int i = 0; i < 200; ++i) {
        queue->async([&] { ++ran; });
    }
    // Opened before the reset, because the reset waits for the worker and the worker waits for the
    // gate.
    release.notify();
    queue.reset(); // returns once the worker has run everything and been joined
    EXPECT_EQ(ran, 200);
}

TEST_F(DispatchQueueTest, ReleasingTheLastReferenceFromItsOwnWorkDoesNotDeadlock)
{
    kxtest::Signal released;
    // Drops the queue from inside the queue's own task, then reports.
    struct LastReference {
        LastReference(std::shared_ptr<DispatchQueue> q, kxtest::Signal* r) : queue(std::move(q)), released(r) {}
        LastReference(const LastReference&) = delete;
        LastReference& operator=(const LastReference&) = delete;
        std::shared_ptr<DispatchQueue> queue;
        kxtest::Signal* released;
        // The queue is dropped explicitly before notifying. Left to the member's own destruction,
        // the signal would come first and prove nothing about the release.
        ~LastReference()
        {
            queue.reset();
            released->notify();
        }
    };
    auto queue = DispatchQueue::makeSerial("kx.test.serial");
    kxtest::Signal gate;
    // Holds the queue until the test has given up its own reference below.
    queue->async([&gate] { gate.waitFor(1); });
    // The task owns the holder, and the holder owns the queue. The shared pointer keeps the lambda
    // copyable although LastReference is not.
    queue->async([holder = std::make_shared<LastReference>(queue, &released)] {});
    // From here on the queued task keeps the queue alive, so its last reference goes away on the
    // queue's own thread.
    queue.reset();
    gate.notify();
    EXPECT_TRUE(released.waitFor(1));
}

TEST_F(DispatchQueueTest, EmptyTasksAreRefused)
{
    auto serial = DispatchQueue::makeSerial("kx.test.serial");
    // One queue of each kind, since all three have to refuse alike.
    const std::vector<std::shared_ptr<DispatchQueue>> queues{serial, DispatchQueue::global(), DispatchQueue::main()};
    for (const auto& queue : queues) {
        SCOPED_TRACE(queue->label());
        // Refused at the call, where the caller can still be told, and not later when the task
        // would run.
        EXPECT_THROW(queue->async({}), std::invalid_argument);
        EXPECT_THROW(queue->sync({}), std::invalid_argument);
        EXPECT_THROW(queue->asyncAfter(0.1, {}), std::invalid_argument);
    }
}

TEST_F(DispatchQueueTest, RealTimeDelayedWorkFiresInDeadlineOrderNoEarlierThanDue)
{
    auto queue = DispatchQueue::makeSerial("kx.test.serial");
    kxtest::Recorder<std::pair<int, double>> fired; // (tag, lateness)
    // 50 ms ahead, to leave time for queueing all three before the first is due.
    const double base = Clock::now() + 0.05;
    // Queued out of order on purpose: tags 3, 1 and 2 are due 90, 50 and 70 ms after the start.
    const std::vector<std::pair<int, double>> deadlines{{3, base + 0.04}, {1, base}, {2, base + 0.02}};
    for (const auto& [tag, deadline] : deadlines) {
        queue->asyncAt(deadline, [&fired, tag = tag, deadline = deadline] {
            // Lateness in seconds; a negative value would mean that the task ran too early.
            fired.add({tag, Clock::now() - deadline});
        });
    }
    kxtest::Signal done;
    // Due 100 ms from now and so after the last deadline, on the same serial queue: once it fires,
    // the other three have run.
    queue->asyncAfter(0.1, [&] { done.notify(); });
    ASSERT_TRUE(done.waitFor(1));

    const auto values = fired.values();
    ASSERT_EQ(values.size(), 3u);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].first, static_cast<int>(i) + 1);
        EXPECT_GE(values[i].second, 0.0);
    }
}

// ---- main queue ------------------------------------------------------------------------------

TEST_F(MainQueueTest, RunPendingRunsOnlyWhatWasQueuedWhenCalled)
{
    auto main = DispatchQueue::main();
    std::vector<std::string> steps;
    main->async([&] {
        steps.push_back("a");
        // Posted while the pump is under way, so it is left for the next one.
        main->async([&] { steps.push_back("c"); });
    });
    main->async([&] { steps.push_back("b"); });
    EXPECT_TRUE(steps.empty()); // nothing runs the main queue on its own

    // Counts the two tasks queued before the call; a task that keeps posting itself can therefore
    // not hold the pump forever.
    EXPECT_EQ(MainQueue::runPending(), 2u);
    EXPECT_EQ(steps, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(MainQueue::runPending(), 1u);
    EXPECT_EQ(steps.back(), "c");
    EXPECT_EQ(MainQueue::runPending(), 0u);

    // A task may pump again; the outer pump counts only what it ran itself.
    steps.clear();
    main->async([&] {
        steps.push_back("outer");
        // The inner pump takes the second task, which the outer one would otherwise have run.
        EXPECT_EQ(MainQueue::runPending(), 1u);
    });
    main->async([&] { steps.push_back("inner"); });
    // Two tasks were waiting, but this pump ran just the first of them.
    EXPECT_EQ(MainQueue::runPending(), 1u);
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(MainQueueTest, RunUntilPumpsWorkPostedFromOtherThreadsWithinItsBound)
{
    std::vector<bool> onMainThread;
    bool done = false;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            DispatchQueue::main()->async([&] { onMainThread.push_back(MainQueue::isMainThread()); });
        }
        // Posted last from the same thread, so by the time it runs the three before it have run
        // too.
        DispatchQueue::main()->async([&] { done = true; });
    });
    EXPECT_TRUE(MainQueue::runUntil([&] { return done; }, 5.0));
    poster.join();
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true, true}));

    // A condition that never comes true gives false once the 10 ms are over.
    EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 0.01));
}

TEST_F(MainQueueTest, SyncFromAnotherThreadRunsWhenTheMainThreadPumps)
{
    bool ran = false;
    bool ranOnMain = false;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        DispatchQueue::main()->sync([&] {
            ranOnMain = MainQueue::isMainThread();
            ran = true;
        });
        returned = true;
    });
    // Fails if sync came back without running its task. The flag is read first, so ran is looked
    // at only after the caller has finished with it.
    EXPECT_FALSE(returned.load() && !ran);
    // The caller is blocked until this pump runs its task, so joining it first would hang.
    EXPECT_TRUE(MainQueue::runUntil([&] { return ran; }, 5.0));
    caller.join();
    EXPECT_TRUE(ranOnMain);
}

TEST_F(MainQueueTest, WakeHandlerIsCalledOnThePostingThreadOncePerPump)
{
    std::atomic<int> wakes{0};
    kxtest::Recorder<std::thread::id> wakeThreads;
    MainQueue::setWakeHandler([&] {
        ++wakes;
        wakeThreads.add(std::this_thread::get_id());
    });
    std::thread::id posterId;
    std::thread poster([&] {
        posterId = std::this_thread::get_id();
        DispatchQueue::main()->async([] {});
        DispatchQueue::main()->async([] {});
    });
    poster.join();
    EXPECT_EQ(wakes.load(), 1); // the second post found a wake outstanding
    // The handler ran on the thread that posted, not on the main thread. Reading posterId is fine
    // after the join.
    EXPECT_EQ(wakeThreads.values(), (std::vector<std::thread::id>{posterId}));

    // The pump settles the outstanding wake, so the next post calls the handler again and the
    // count goes from 1 to 2.
    EXPECT_EQ(MainQueue::runPending(), 2u);
    DispatchQueue::main()->async([] {});
    EXPECT_EQ(wakes.load(), 2);

    // A handler installed while work waits is told at once; an empty one stops the calls.
    MainQueue::setWakeHandler([&] { wakes += 10; });
    // The task posted above is still waiting, so the new handler is called as it is installed: 2 +
    // 10 = 12.
    EXPECT_EQ(wakes.load(), 12);
    // Also ends the use of a handler that refers to this test's locals.
    MainQueue::setWakeHandler({});
    MainQueue::runPending();
    DispatchQueue::main()->async([] {});
    EXPECT_EQ(wakes.load(), 12);
}

TEST_F(MainQueueTest, MainThreadBindingAndPumpingOffIt)
{
    EXPECT_TRUE(MainQueue::isMainThread());
    std::thread other([] {
        EXPECT_FALSE(MainQueue::isMainThread());
        EXPECT_THROW(MainQueue::runPending(), std::logic_error);
        // Refused because of the thread, although the condition is already true and there would be
        // nothing to wait for.
        EXPECT_THROW(MainQueue::runUntil([] { return true; }, 0.0), std::logic_error);
        // Binding moves the main role to this thread, and the test's thread loses it, as the
        // checks after the join show.
        MainQueue::bindToCurrentThread();
        EXPECT_TRUE(MainQueue::isMainThread());
        EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());
    });
    other.join();
    EXPECT_FALSE(MainQueue::isMainThread());
    EXPECT_EQ(DispatchQueue::current(), nullptr);
    // Takes the role back, since the thread that held it has ended and nobody else could pump the
    // main queue.
    MainQueue::bindToCurrentThread();
    EXPECT_TRUE(MainQueue::isMainThread());
}

} // namespace
