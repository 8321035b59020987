// Many threads asking the process's decoded-sample cache for the same files at once share one
// decode per file (ThreadSanitizer sees the cache's locking).

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "tests/tonewright/core/SampleAudioCacheFixture.hpp"

namespace sample_audio_cache_test {

struct SampleAudioCacheConcurrency : SampleAudioCacheFixture {};

// Eight threads ask for four files, fifty times each, all at once: each file is decoded once and
// every thread holds the same audio for it.
TEST_F(SampleAudioCacheConcurrency, ThreadsAskingAtOnceShareOneDecodePerFile) {
    constexpr int kThreads = 8, kFiles = 4, kRounds = 50;
    std::vector<std::filesystem::path> paths;
    for (int f = 0; f < kFiles; ++f) paths.push_back(file("t" + std::to_string(f) + ".wav"));
    CountingDecoder decode;
    std::vector<std::vector<std::shared_ptr<const SampleAudio>>> held(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r)
                for (int f = 0; f < kFiles; ++f)
                    held[std::size_t(t)].push_back(cache.obtain(paths[std::size_t((f + t) % kFiles)], decode.decoder(64)));
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(decode.calls.load(), kFiles);
    std::map<const SampleAudio*, int> seen;
    for (const auto& list : held)
        for (const auto& audio : list) ++seen[audio.get()];
    EXPECT_EQ(seen.size(), std::size_t(kFiles));
    for (const auto& [audio, count] : seen) EXPECT_EQ(count, kThreads * kRounds);
}

} // namespace sample_audio_cache_test
