/*
 * Races two threads into PresetsManager::shared() and checks that both of them, and a later call
 * on the main thread, get the same store, holding a single Favorites bank.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Kestrix/Presets/PresetsManager.hpp"
#include "tests/support/TempFolders.hpp"

namespace preset_store_shared_concurrency_test {

class PresetStoreSharedConcurrency : public kxtest::FoldersTest {};

TEST_F(PresetStoreSharedConcurrency, TwoFirstThreadsGetTheOneStore) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    const PresetsManager* seen[2] = {nullptr, nullptr};
    auto first = [&](int i) {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        seen[i] = PresetsManager::shared().get();
    };
    std::thread a(first, 0);
    std::thread b(first, 1);
    while (ready.load() < 2) std::this_thread::yield();
    // Set only after both threads have counted themselves ready, so their calls start close
    // together; without the wait, a could be finished before b exists.
    go.store(true);
    a.join();
    b.join();

    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(PresetsManager::shared().get(), seen[0]);
    // Loaded once: one favourites bank, written once.
    ASSERT_EQ(seen[0]->banksLoaded().size(), 1U);
    EXPECT_EQ(seen[0]->banksLoaded()[0].name(), "Favorites");
}

} // namespace preset_store_shared_concurrency_test
