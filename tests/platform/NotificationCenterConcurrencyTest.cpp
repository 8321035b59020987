/*
 * Posts to one notification centre from several threads while others keep adding and removing
 * observers of the same name. Two observers that stay registered throughout, one called directly
 * and one through a serial queue, must count every post exactly. The short-lived ones leave their
 * counters in a shared list. Once the threads are joined and the queue is drained, a last post
 * must leave those counters as they were.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "QueueTestSupport.hpp"

using platform::DispatchQueue;
using platform::Notification;
using platform::NotificationCenter;
using platform::ObserverToken;

namespace {

class NotificationCenterConcurrency : public kxtest::MainThreadTest {};

TEST_F(NotificationCenterConcurrency, PostersAndChangingObserversOnManyThreads)
{
    constexpr int kPosters = 4;
    constexpr int kPosts = 300;
    constexpr int kChurners = 2;
    constexpr int kChurns = 100;
    auto center = std::make_shared<NotificationCenter>();
    auto serial = DispatchQueue::makeSerial("kx.test.notes");

    std::atomic<int> syncCount{0};
    int queuedCount = 0; // serial queue only
    center->addObserver("Tick", nullptr, [&](const Notification&) { ++syncCount; });
    center->addObserver("Tick", nullptr, [&](const Notification&) { ++queuedCount; }, serial);

    std::vector<std::shared_ptr<std::atomic<int>>> removedCounts;
    std::mutex removedMutex;
    std::vector<std::thread> threads;
    for (int p = 0; p < kPosters; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) {
                center->post("Tick", nullptr, {{"i", i}});
            }
        });
    }
    for (int c = 0; c < kChurners; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < kChurns; ++i) {
                auto count = std::make_shared<std::atomic<int>>(0);
                // Even rounds deliver through the serial queue and odd ones directly, so removal
                // meets both kinds of delivery under way.
                auto token = center->addObserver("Tick", nullptr, [count](const Notification&) { ++*count; },
                                                 i % 2 == 0 ? serial : nullptr);
                // One that removes itself from inside its first delivery.
                struct Self {
                    std::mutex mutex;
                    ObserverToken token; // a poster may deliver before addObserver returns
                    ObserverToken get()
                    {
                        std::lock_guard lock(mutex);
                        return token;
                    }
                };
                auto self = std::make_shared<Self>();
                // Until the token is stored below, `get()` returns null and removing it does
                // nothing, so this block may run more than once. The removal after the post to
                // "Tock" covers the case where no delivery came at all.
                auto selfToken = center->addObserver("Tick", nullptr, [center, self](const Notification&) {
                    center->removeObserver(self->get());
                });
                {
                    std::lock_guard lock(self->mutex);
                    self->token = selfToken;
                }
                // This goes under another name because a "Tick" from here would push the exact
                // counts below past 4 × 300 = 1200.
                center->post("Tock");
                center->removeObserver(token);
                center->removeObserver(selfToken);
                std::lock_guard lock(removedMutex);
                removedCounts.push_back(count);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The serial queue runs this empty block after the deliveries queued before it. When it
    // returns they are done, and the plain `queuedCount` can be read here without a lock.
    serial->sync([] {});
    EXPECT_EQ(syncCount.load(), kPosters * kPosts);
    EXPECT_EQ(queuedCount, kPosters * kPosts);

    // Removed observers receive nothing further.
    std::vector<int> before;
    for (const auto& count : removedCounts) {
        before.push_back(count->load());
    }
    center->post("Tick");
    serial->sync([] {});
    for (std::size_t i = 0; i < removedCounts.size(); ++i) {
        EXPECT_EQ(removedCounts[i]->load(), before[i]);
    }
    // The direct observer did get the last post, so the unchanged counters above mean removal and
    // not a post that reached nobody.
    EXPECT_EQ(syncCount.load(), kPosters * kPosts + 1);
}

} // namespace
