/*
 * Races component queries against rescans of one bundle path and checks that no answer comes back
 * torn. The fixture puts the bundles' path in force for the length of a test; worker threads then
 * start queries or rescan, while the main thread pumps its queue until the expected number of
 * callbacks has run. Results collected in callbacks need no lock because the main queue runs them
 * one at a time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostedBundles.hpp"
#include "ManagerTestSupport.hpp"
#include "Platform/AudioUnit/Hosted/AudioUnitComponent.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"

namespace {

class AudioUnitQueryConcurrency : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        // Built here rather than as a plain member, so that the path takes effect only after the
        // base set-up; TearDown undoes the two in reverse order.
        path_ = std::make_unique<kxtest::LV2PathScope>(bundles_.path());
    }
    void TearDown() override {
        path_.reset();
        kxtest::ManagerTest::TearDown();
    }

    kxtest::HostedBundles bundles_;
    std::unique_ptr<kxtest::LV2PathScope> path_;
};

std::string joinedNames(const AudioUnitComponents& components) {
    std::string text;
    // The comma goes before a name once the text has content, so an empty list gives "" and two
    // names give "A,b".
    for (const auto& component : components) text += (text.empty() ? "" : ",") + component.name;
    return text;
}

} // namespace

// Queries of all three kinds and a manager's requests, started from several threads while others
// rescan the same path and read the manager's list: every answer arrives on the main queue, whole
// and sorted.
TEST_F(AudioUnitQueryConcurrency, QueriesRescansAndListReadsFromManyThreads) {
    auto manager = TWAudioUnitManager::make();
    constexpr int kThreads = 6;
    constexpr int kDeliveries = 8;  // two from each thread that queries
    std::atomic<int> arrived{0};
    std::vector<std::string> effects;    // main queue only
    int instruments = 0, processors = 0;  // main queue only
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be reading it.
        threads.emplace_back([&, i] {
            switch (i % 3) {
            case 0:
                TWAudioUnitManager::effectComponents([&](const AudioUnitComponents& list) {
                    EXPECT_TRUE(platform::MainQueue::isMainThread());
                    effects.push_back(joinedNames(list));
                    ++arrived;
                });
                TWAudioUnitManager::instrumentComponents([&](const AudioUnitComponents& list) {
                    instruments += static_cast<int>(list.size());
                    ++arrived;
                });
                break;
            case 1:
                manager->requestEffects([&](const AudioUnitComponents& list) {
                    EXPECT_TRUE(platform::MainQueue::isMainThread());
                    effects.push_back(joinedNames(list));
                    ++arrived;
                });
                TWAudioUnitManager::midiProcessorComponents([&](const AudioUnitComponents& list) {
                    processors += static_cast<int>(list.size());
                    ++arrived;
                });
                break;
            default:
                platform::AudioUnitComponentManager::shared().rescan();
                for (int read = 0; read < 50; ++read) {
                    const auto list = manager->availableEffects();
                    // A reader may come before the first answer and see an empty list, but a
                    // partly filled or unsorted one fails.
                    EXPECT_TRUE(list.empty() || joinedNames(list) == "A,Needs More,a,b");
                }
                break;
            }
        });
    }
    // The callbacks run on this thread's queue, so it has to be pumped here; blocking in join
    // first would leave them undelivered.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return arrived.load() == kDeliveries; }, 30.0));
    for (auto& thread : threads) thread.join();
    // Threads 0, 1, 3 and 4 each ask once for effects, hence four equal entries.
    EXPECT_EQ(effects, std::vector<std::string>(4, "A,Needs More,a,b"));
    EXPECT_EQ(instruments, 0);
    EXPECT_EQ(processors, 0);
    EXPECT_EQ(joinedNames(manager->availableEffects()), "A,Needs More,a,b");
}
