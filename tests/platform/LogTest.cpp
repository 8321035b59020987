/*
 * Checks that a log capture holds just the entries written while it exists, and how error and
 * exception values build their description texts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/Log.hpp"

TEST(Log, CaptureSeesEntriesOnlyWhileAttached) {
    const platform::Log log("org.test", "general");
    log.write(platform::LogType::Info, "before");
    // Declared outside the block so that the entries survive the capture, whose destruction at the
    // closing brace ends the recording before "after" is written.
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

TEST(ErrorValues, DescriptionsAndStatusDomain) {
    const auto status = platform::Error::osStatus(-10868);
    EXPECT_EQ(status.domain(), platform::kOSStatusErrorDomain);
    EXPECT_EQ(status.code(), -10868);
    // With no description supplied, a generic sentence repeating domain and code takes its place.
    EXPECT_EQ(status.description(),
              "Error Domain=NSOSStatusErrorDomain Code=-10868 \"The operation couldn\u2019t be completed. "
              "(NSOSStatusErrorDomain error -10868.)\"");
    const platform::Error described("D", 7, {{platform::kLocalizedDescriptionKey, std::string("broken")}});
    EXPECT_EQ(described.localizedDescription(), "broken");
    // what() gives the full text with domain and code, localizedDescription() just the message.
    EXPECT_STREQ(described.what(), "Error Domain=D Code=7 \"broken\"");

    // A reason, when present, is the description; without one the name is used.
    EXPECT_EQ(platform::Exception("N", "why").description(), "why");
    EXPECT_EQ(platform::Exception("N", std::nullopt).description(), "N");
}
