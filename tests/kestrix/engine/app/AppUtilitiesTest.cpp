/*
 * Checks text digests, the mapping from machine identifiers to model names, and the console log's
 * two ways in. The first two are compared with tables of known pairs. For logging, one test
 * settles what a direct call writes; the other queues lines from a guarded render thread, shows
 * that the log stays empty until the drain runs, and compares the drained text with a direct
 * call's.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Foundation/Log.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/support/RenderGuard.hpp"

namespace app_utilities_test {

using namespace std::string_literals;

// The first line a program writes to standard output, without its newline.
std::string programOutputLine(const char* command)
{
    // Stays empty when the program cannot be started or prints nothing, so a caller has to check
    // for that before comparing.
    std::string line;
    if (FILE* pipe = ::popen(command, "r")) {
        char buffer[512];
        if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            line = buffer;
        }
        ::pclose(pipe);
    }
    // The newline is missing when the output ends without one or when the line is longer than the
    // 511 characters fgets can take, so it is removed only if present.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

TEST(AppUtilities, Md5HexStringOfKnownTexts)
{
    // RFC 1321's test suite, and a two-byte UTF-8 text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"\xC3\xA9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
    };
    for (const auto& [text, digest] : cases) {
        EXPECT_EQ(md5HexString(text), digest) << "text: " << text;
    }
    // The bytes after an embedded zero are digested too.
    EXPECT_NE(md5HexString("a\0b"s), md5HexString("a"));
}

TEST(AppUtilities, ModelNamesFromTheDeviceTable)
{
    // The fields are std::string so that zero bytes inside them survive. One case is a zero byte,
    // ten characters and 245 more zeros, 256 bytes in all, and still gives a name.
    const std::pair<std::string, std::string_view> cases[] = {
        {"iPad3,4", "iPad 4"},
        {"iPad3,6", "iPad 4"},
        {"iPad6,3", "iPad Pro 9.7 Inch"},
        {"iPad7,2", "iPad Pro (12.9-inch) (2nd generation)"},
        {"iPad8,8", "iPad Pro (12.9-inch) (3rd generation)"},
        {"iPad6,12", "iPad 5"},
        {"iPhone8,4", "iPhone SE"},
        {"iPhone11,6", "iPhone XS Max"},
        {"iPod7,1", "iPod Touch 6"},
        {"AudioAccessory1,1", "HomePod"},
        // Not in the table: returned unchanged (exact, case-sensitive whole-text matches only).
        {"iPad13,1", "iPad13,1"},
        {"x86_64", "x86_64"},
        {"arm64", "arm64"},
        {"ipad3,4", "ipad3,4"},
        {"iPad3,4 ", "iPad3,4 "},
        {"iPad3,", "iPad3,"},
        {"", ""},
        // Zero bytes are skipped, wherever they are.
        {"iPad3\0,4\0\0"s, "iPad 4"},
        {"\0iPhone11,8"s + std::string(245, '\0'), "iPhone XR"},
        {std::string(256, '\0'), ""},
    };
    // The size is printed as well, since zero bytes in a field would not show in the message.
    for (const auto& [field, name] : cases) {
        EXPECT_EQ(modelNameForMachine(field), name) << "field of " << field.size() << " bytes: " << field;
    }
}

TEST(AppUtilities, ModelNameOfThisMachineIsItsUnameMachine)
{
    // An identifier that is not in the device table comes back unchanged, so on such a machine the
    // model name is just what uname prints.
    const std::string machine = programOutputLine("uname -m");
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(modelName(), machine);
}

TEST(AppUtilities, DeboogPrintWritesOnePrefixedDebugEntryToTheConsoleLog)
{
    const kxtest::ConsoleLines console;
    deboogPrint("");
    deboogPrint("inited conductor 3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    deboogPrint("two\nlines");
    deboogPrint("kept aside", platform::LogType::Error);
    const std::vector<platform::LogEntry> entries = console.entries();
    // Even an empty text makes an entry, holding the prefix alone, and a newline inside a text
    // does not split it in two. The type is Debug unless the caller names another.
    const std::vector<std::pair<std::string, platform::LogType>> expected = {
        {"deboog: ", platform::LogType::Debug},
        {"deboog: inited conductor 3F2504E0-4F89-11D3-9A0C-0305E82C3301", platform::LogType::Debug},
        {"deboog: two\nlines", platform::LogType::Debug},
        {"deboog: kept aside", platform::LogType::Error},
    };
    ASSERT_EQ(entries.size(), expected.size()) << console.text();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].subsystem, "Kestrix");
        EXPECT_EQ(entries[i].category, "console");
        EXPECT_EQ(entries[i].message, expected[i].first);
        EXPECT_EQ(entries[i].type, expected[i].second) << entries[i].message;
    }
}

// The render thread's lines reach the log when the main queue drains them, in order and with the
// text the direct call gives; an over-long line is dropped whole and counted.
TEST(AppUtilities, RealtimeLinesAreLoggedByTheDrainAsTheDirectCallLogsThem)
{
    // Lines left in the queue by earlier code would spoil the count of 3 below. They are drained
    // before the capture starts, so they do not appear in its text either.
    drainRealtimeConsole();
    const kxtest::ConsoleLines console;
    // The counter runs on for the whole process, so only the difference from here on says anything
    // about this test.
    const std::uint64_t droppedBefore = droppedRealtimeConsoleLines();
    const std::string longest(realtimeConsoleLineLength, 'x');
    const std::string tooLong = longest + "y";
    // The prefix has 8 characters, so this text is 7 short of the limit and the two together are
    // one character over it. The line is dropped, which shows that the prefix counts towards the
    // length.
    const std::string tooLongWithPrefix(realtimeConsoleLineLength - std::string_view("deboog: ").size() + 1, 'z');
    // The results are only noted under the guard and are checked after it, which keeps the test
    // framework's work off the guarded section.
    bool stored[3] = {};
    {
        const kxtest::RenderThread rendering;
        deboogPrintRealtime("non midi note event");
        stored[0] = printRealtime("Recieved CC: 7: 100");
        stored[1] = printRealtime(longest);
        stored[2] = printRealtime(tooLong);
        deboogPrintRealtime(tooLongWithPrefix);
    }
    EXPECT_TRUE(stored[0]);
    EXPECT_TRUE(stored[1]);
    EXPECT_FALSE(stored[2]);
    EXPECT_EQ(console.text(), "");
    // Three lines were stored: the prefixed note line, the CC line and the one of exactly the
    // greatest length. The two dropped are the ones a single character too long.
    EXPECT_EQ(drainRealtimeConsole(), 3u);
    EXPECT_EQ(droppedRealtimeConsoleLines() - droppedBefore, 2u);
    deboogPrint("non midi note event");
    EXPECT_EQ(console.text(), "deboog: non midi note event\nRecieved CC: 7: 100\n" + longest +
                                  "\ndeboog: non midi note event\n");
    for (const platform::LogEntry& entry : console.entries()) EXPECT_EQ(entry.type, platform::LogType::Debug);
}

} // namespace app_utilities_test
