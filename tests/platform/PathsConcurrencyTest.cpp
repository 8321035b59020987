// Folders worked out once however many threads ask first, and UUIDs made on many threads.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "tests/support/TempFolders.hpp"

namespace paths_concurrency_test {

namespace fs = std::filesystem;

// Takes its folders from the shared fixture, whose root holds the tmp folder counted at the end.
class PathsConcurrencyTest : public kxtest::FoldersTest {};

TEST_F(PathsConcurrencyTest, ThreadsAskingAtOnceGetOneFolderEach) {
    constexpr int kThreads = 8;
    // The vectors get their full size before any thread starts, and each thread writes only to the
    // element with its own number, so no lock is needed.
    std::vector<fs::path> temporaries(kThreads);
    std::vector<fs::path> documents(kThreads);
    std::vector<std::vector<std::string>> uuids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            temporaries[t] = platform::Paths::temporary();
            documents[t] = platform::Paths::documents();
            (void)platform::Paths::caches();
            (void)platform::Paths::userDefaultsFile("suite");
            for (int i = 0; i < 100; ++i) uuids[t].push_back(platform::makeUUID());
        });
    }
    for (auto& thread : threads) thread.join();
    // A set keeps one copy of equal strings, so a UUID made twice, on one thread or on two, would
    // leave fewer than 8 * 100 = 800.
    std::set<std::string> distinct;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(temporaries[t], temporaries[0]);
        EXPECT_EQ(documents[t], documents[0]);
        distinct.insert(uuids[t].begin(), uuids[t].end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * 100));
    // One private folder was made in TMPDIR, not one per thread.
    std::size_t made = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folders().root() / "tmp")) ++made;
    EXPECT_EQ(made, 1u);
}

} // namespace paths_concurrency_test
