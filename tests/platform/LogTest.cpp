#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/Log.hpp"

TEST(Log, CaptureSeesEntriesOnlyWhileAttached) {
    const platform::Log log("org.test", "general");
    log.write(platform::LogType::Info, "before");
    std::vector<platform::LogEntry> entries;
    {
        platform::LogCapture capture;
        log.write(platform::LogType::Error, "during");
        entries = capture.entries();
    }
    log.write(platform::LogType::Info, "after");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "org.test");
    EXPECT_EQ(entries[0].category, "general");
    EXPECT_EQ(entries[0].type, platform::LogType::Error);
    EXPECT_EQ(entries[0].message, "during");
}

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
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.entries().size(), 800u);
}

TEST(ErrorValues, DescriptionsAndStatusDomain) {
    const auto status = platform::Error::osStatus(-10868);
    EXPECT_EQ(status.domain(), platform::kOSStatusErrorDomain);
    EXPECT_EQ(status.code(), -10868);
    EXPECT_EQ(status.description(),
              "Error Domain=NSOSStatusErrorDomain Code=-10868 \"The operation couldn\u2019t be completed. "
              "(NSOSStatusErrorDomain error -10868.)\"");
    const platform::Error described("D", 7, {{platform::kLocalizedDescriptionKey, std::string("broken")}});
    EXPECT_EQ(described.localizedDescription(), "broken");
    EXPECT_STREQ(described.what(), "Error Domain=D Code=7 \"broken\"");

    EXPECT_EQ(platform::Exception("N", "why").description(), "why");
    EXPECT_EQ(platform::Exception("N", std::nullopt).description(), "N");
}
