/*
 * Uses the manager from several threads at once: its first use, changes posted away from the main
 * thread, and starts that race each other. The worker threads are joined before their results are
 * checked, so the assertions need no locks. Handlers of posted changes wait in the main queue
 * until runPending, and the count it returns tells how many were queued.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ManagerTestSupport.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

using kxtest::FakeDevice;

namespace {

class ManagerConcurrency : public kxtest::ManagerTest {};

} // namespace

TEST_F(ManagerConcurrency, FirstUsesFromManyThreadsMakeOneEngineAndOneMIDIObject) {
    // With no engine set, the threads below race to make the first one.
    TWManager::setEngine(nullptr);
    constexpr int kThreads = 8;
    // The vectors are sized before the threads start, so each thread writes only its own element
    // and nothing reallocates.
    std::vector<std::shared_ptr<platform::AudioEngine>> engines(kThreads);
    std::vector<TWMIDI*> midis(kThreads);
    std::vector<double> rates(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            engines[i] = TWManager::engine();
            midis[i] = &TWManager::midi();
            rates[i] = TWManager::deviceSampleRate();
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(engines[i], engines[0]);
        EXPECT_EQ(midis[i], midis[0]);
        EXPECT_EQ(rates[i], rates[0]);
    }
    EXPECT_EQ(TWManager::engine(), engines[0]);
}

TEST_F(ManagerConcurrency, ChangesPostedOnDeviceThreadsRestartOnTheMainThread) {
    auto device = std::make_shared<FakeDevice>(44100, 256, 2, 0);
    auto engine = platform::AudioEngine::make();
    engine->setDevice(device);
    TWManager::setEngine(engine);
    TWManager::start();
    // Drains what the start may have queued, so that the count of 2 below covers the two posts
    // alone.
    platform::MainQueue::runPending();

    // Stopped on the engine itself and not through the manager, which therefore goes on observing
    // changes.
    engine->stop();
    std::thread poster([sender = static_cast<const void*>(engine.get())] {
        auto center = platform::NotificationCenter::defaultCenter();
        center->post(platform::kSessionRouteChangeNotification);
        center->post(platform::kEngineConfigurationChangeNotification, sender);
    });
    poster.join();
    // Posting only queues the work; the engine stays stopped until the main queue runs.
    EXPECT_FALSE(engine->isRunning());

    EXPECT_EQ(platform::MainQueue::runPending(), 2u);
    EXPECT_TRUE(engine->isRunning());
    // One start from the manager and one restart make 2.
    EXPECT_EQ(device->starts, 2); // the second body found the engine running
    EXPECT_TRUE(device->period(256));
}

// Starts racing each other must still leave one observation of each change: a change posted
// from another thread then reaches the main queue once per notification.
TEST_F(ManagerConcurrency, ConcurrentStartsLeaveOneObservationOfEachChange) {
    constexpr int kThreads = 8;
    constexpr int kStartsPerThread = 20;
    const auto engine = TWManager::engine();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([] {
            for (int n = 0; n < kStartsPerThread; ++n) TWManager::start();
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(engine->isRunning());
    platform::MainQueue::runPending();

    std::thread poster([sender = static_cast<const void*>(engine.get())] {
        auto center = platform::NotificationCenter::defaultCenter();
        center->post(platform::kSessionRouteChangeNotification);
        center->post(platform::kEngineConfigurationChangeNotification, sender);
    });
    poster.join();
    // The 160 starts (8 threads of 20) must not add up: an extra observation would raise this
    // count above 2.
    EXPECT_EQ(platform::MainQueue::runPending(), 2u);

    TWManager::stop();
    std::thread after([] { platform::NotificationCenter::defaultCenter()->post(platform::kSessionRouteChangeNotification); });
    after.join();
    // Stopping ended the observation, so the post queued nothing.
    EXPECT_EQ(platform::MainQueue::runPending(), 0u);
}
