/*
 * Four threads write through one shared Log while also attaching and detaching captures of their
 * own, to check that the outer capture loses no entry.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/Foundation/Log.hpp"

TEST(LogConcurrency, WritersAndCapturesOnManyThreads) {
    const platform::Log log("org.test", "midi");
    platform::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                log.write(platform::LogType::Debug, "x");
                platform::LogCapture nested; // attaching and detaching while others write
            }
        });
    }
    // Joining comes before the count, so no writer is still running: 4 threads × 200 writes = 800
    // entries.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.entries().size(), 800u);
}
