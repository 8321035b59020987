/*
 * Tests the shared notification centre under threads: its first creation, posting while the main
 * thread delivers, and posting with nobody delivering. Render threads only put posts in a queue;
 * the observers run when the main thread calls deliverRealtimePosts. The tests share one centre,
 * so the queueing ones first empty the queue and note the dropped count, and they remove their
 * observer before their own vectors go away. Posts carry the thread's number and a rising counter,
 * from which the order is checked.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <latch>
#include <numeric>
#include <thread>
#include <vector>

#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "tests/support/RenderGuard.hpp"

namespace local_notification_center_concurrency_test {

// Files each "SequencerBeatOn" under its poster ("key") as its "beatPosition"; main thread only.
platform::ObserverToken recordBeatPositions(LocalNotificationCenter& local, std::vector<std::vector<int>>& received)
{
    // The callback holds a reference to the caller's vector, which must outlive the registration.
    // The casts need the exact types that were posted, a std::uint8_t and an int, and would throw
    // for others.
    return local.center->addObserver(AppNotification::sequencerBeatOn, nullptr,
                                     [&received](const platform::Notification& notification) {
                                         const auto poster = std::any_cast<std::uint8_t>(notification.userInfo.at("key"));
                                         received.at(poster).push_back(
                                             std::any_cast<int>(notification.userInfo.at("beatPosition")));
                                     });
}

// The first test of the suite's process: nothing has touched the shared centre before it.
TEST(LocalNotificationCenterConcurrency, SixteenThreadsRacingForTheSharedCentreGetOneInstance)
{
    constexpr int kThreads = 16;
    // Holds every thread back until the sixteenth has arrived, so that the first calls to shared()
    // come as close together as possible.
    std::latch start(kThreads);
    std::vector<LocalNotificationCenter*> seen(kThreads, nullptr);
    std::vector<platform::NotificationCenter*> centres(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            LocalNotificationCenter& local = LocalNotificationCenter::shared();
            // Each thread writes only its own slot, and the slots are read after the joins, so no
            // lock is needed.
            seen[static_cast<std::size_t>(t)] = &local;
            centres[static_cast<std::size_t>(t)] = local.center.get();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], &LocalNotificationCenter::shared());
        EXPECT_EQ(centres[static_cast<std::size_t>(t)], LocalNotificationCenter::shared().center.get());
    }
}

// Render threads post while the main thread delivers: every post arrives once or is counted as
// dropped, and each thread's posts arrive in the order it made them.
TEST(LocalNotificationCenterConcurrency, RenderThreadsPostWhileTheMainThreadDelivers)
{
    constexpr int kPosters = 4;
    constexpr int kPosts = 3000;
    LocalNotificationCenter& local = LocalNotificationCenter::shared();
    // Delivers what earlier tests may have left, before the observer is added, so those posts are
    // not recorded.
    local.deliverRealtimePosts();
    const std::uint64_t droppedBefore = local.droppedRealtimePosts();

    std::vector<std::vector<int>> received(kPosters); // main thread only
    auto token = recordBeatPositions(local, received);

    std::atomic<int> running{kPosters};
    // The extra place is for the main thread, which then starts delivering as the posters start
    // posting.
    std::latch start(kPosters + 1);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            start.arrive_and_wait();
            {
                const kxtest::RenderThread rendering;
                for (int i = 0; i < kPosts; ++i) {
                    local.postRealtime({AppNotification::sequencerBeatOn, nullptr, static_cast<std::uint8_t>(p), i, {}, {}});
                }
            }
            // Pairs with the acquire load below: once the main thread reads 0, all posts made
            // before these decrements are visible to it.
            running.fetch_sub(1, std::memory_order_release);
        });
    }
    start.arrive_and_wait();
    while (running.load(std::memory_order_acquire) > 0) {
        local.deliverRealtimePosts();
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // A thread may post between the last delivery and its decrement, so the queue is emptied once
    // more after the joins, until a call delivers nothing.
    while (local.deliverRealtimePosts() > 0) {
    }
    local.center->removeObserver(token);

    std::size_t delivered = 0;
    for (const auto& positions : received) {
        delivered += positions.size();
        // Dropped posts leave gaps, so the numbers need not follow on by one. The strict
        // comparison still catches a post delivered twice or out of order.
        for (std::size_t i = 1; i < positions.size(); ++i) {
            ASSERT_LT(positions[i - 1], positions[i]);
        }
    }
    // The two counts must add up to all 4 × 3000 = 12000 posts, however many of them were dropped.
    EXPECT_EQ(delivered + (local.droppedRealtimePosts() - droppedBefore),
              static_cast<std::size_t>(kPosters) * kPosts);
    EXPECT_GT(delivered, 0u);
}

// Render threads post into an empty queue that nobody delivers: exactly the capacity is stored and
// the rest is counted as dropped; once full the queue stays full, so each thread's stored posts are
// the first ones it made, delivered in the order it made them.
TEST(LocalNotificationCenterConcurrency, PostersFillingTheQueueStoreItsCapacityAndCountTheRest)
{
    constexpr int kPosters = 8;
    // Together the threads make about twice as many posts as the queue holds, so it is sure to
    // fill up and refuse some.
    constexpr int kPosts = 2 * static_cast<int>(LocalNotificationCenter::realtimeCapacity) / kPosters;
    LocalNotificationCenter& local = LocalNotificationCenter::shared();
    local.deliverRealtimePosts();
    const std::uint64_t droppedBefore = local.droppedRealtimePosts();

    std::vector<int> accepted(kPosters, 0);
    std::latch start(kPosters);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            start.arrive_and_wait();
            const kxtest::RenderThread rendering;
            for (int i = 0; i < kPosts; ++i) {
                // The result says whether the post was stored. The thread counts these in its own
                // slot, which later gives the length of its expected list.
                if (local.postRealtime({AppNotification::sequencerBeatOn, nullptr, static_cast<std::uint8_t>(p), i, {}, {}})) {
                    ++accepted[static_cast<std::size_t>(p)];
                }
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(local.droppedRealtimePosts() - droppedBefore,
              static_cast<std::uint64_t>(kPosters * kPosts) - LocalNotificationCenter::realtimeCapacity);

    // The observer can be added this late because nothing is delivered while the threads run; the
    // posts wait in the queue.
    std::vector<std::vector<int>> received(kPosters);
    auto token = recordBeatPositions(local, received);
    // One call delivers the full queue, and the second shows that nothing is left.
    EXPECT_EQ(local.deliverRealtimePosts(), LocalNotificationCenter::realtimeCapacity);
    EXPECT_EQ(local.deliverRealtimePosts(), 0u);
    local.center->removeObserver(token);

    for (int p = 0; p < kPosters; ++p) {
        std::vector<int> firstPosts(static_cast<std::size_t>(accepted[static_cast<std::size_t>(p)]));
        // A thread with 5 accepted posts must have delivered exactly 0, 1, 2, 3, 4; a gap would
        // mean that a post got in after an earlier one was refused.
        std::iota(firstPosts.begin(), firstPosts.end(), 0);
        EXPECT_EQ(received[static_cast<std::size_t>(p)], firstPosts) << "poster " << p;
    }
}

} // namespace local_notification_center_concurrency_test
