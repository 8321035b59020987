/*
 * Checks the text and routing of log entries, the codes and descriptions of errors, the bridge
 * that turns platform exceptions into TWError, and the parameter factory. The logging tests share
 * a fixture that captures entries from its construction on, and they read the captured entries
 * back after the calls. The bridge tests need no fixture: they throw inside a callable and look at
 * what comes out on the other side.
 */
#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/CoreAudio/CheckError.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

class Logging : public testing::Test {
protected:
    // The switch is set through a static call and so outlives the fixture. One test turns it off,
    // and without this line the tests after it would capture nothing.
    void TearDown() override { TWSettings::setEnableLogging(true); }
    // gtest builds a new fixture object for each test, so every test starts with a capture of its
    // own.
    platform::LogCapture capture;
};

} // namespace

TEST_F(Logging, WritesLocationTwiceAroundTheContent) {
    std::optional<int> absent;
    // The items are joined by spaces between the two locations, a null pointer is written as nil,
    // and the directory is dropped: /src/dir/F becomes F.
    TWLog("a", nullptr, 3, TWLogOptions{.file = "/src/dir/F", .function = "fn", .line = 42});
    // An empty optional is nil as well, a whole double keeps its decimal (2.0) and a bool is
    // written as a word.
    TWLog("b", absent, 2.0, true, TWLogOptions{.file = "F", .function = "fn", .line = 7});
    // With no items the content is empty, but both locations and their separators remain.
    TWLog(TWLogOptions{.file = "F", .function = "fn", .line = 1});
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "F:fn:42:a nil 3 (F:fn:42)");
    EXPECT_EQ(entries[0].category, "general");
    EXPECT_EQ(entries[0].subsystem, TW_DOMAIN_PREFIX);
    EXPECT_EQ(entries[0].type, OSLogType::Info);
    EXPECT_EQ(entries[1].message, "F:fn:7:b nil 2.0 true (F:fn:7)");
    EXPECT_EQ(entries[2].message, "F:fn:1: (F:fn:1)");
}

TEST_F(Logging, TakesTheCallersFileFunctionAndLine) {
    // The call must stay on the very next line, as its number is computed from here; a line put
    // between them breaks the expected text.
    const int line = __LINE__ + 1;
    TWLog("here", TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    const std::string where = "LoggingTest.cpp:TestBody:" + std::to_string(line);
    EXPECT_EQ(entries[0].message, where + ":here (" + where + ")");
    EXPECT_EQ(entries[0].category, "midi");
    EXPECT_EQ(entries[0].type, OSLogType::Error);
}

TEST_F(Logging, NothingWhileDisabled) {
    TWSettings::setEnableLogging(false);
    TWLog("quiet", TWLogOptions{.type = OSLogType::Fault});
    // This status does produce an entry when logging is on (the first row of the table below), so
    // the empty capture shows that CheckError obeys the switch too.
    CheckError(-10844);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(Logging, CheckErrorNamesStatuses) {
    struct Case {
        int status;
        const char* text;
        const char* category;
    };
    // A status with a name is logged by that name, any other as its plain number. The first two
    // rows go to the midi category, the rest to general.
    const Case cases[] = {
        {-10844, "kMIDINotPermitted: Have you enabled the audio background mode in your ios app?", "midi"},
        {-10830, "kMIDIInvalidClient", "midi"},
        {-10863, "kAUGraphErr_CannotDoInCurrentContext", "general"},
        {-10879, "kAudioUnitErr_InvalidProperty", "general"},
        {-10846, "kAudioToolboxErr_InvalidSequenceType", "general"},
        {-50, "kAudio_ParamError", "general"},
        {-10845, "-10845", "general"}, // in the dense range, no row
        {-10873, "-10873", "general"},
        {1, "1", "general"},
        {-10880, "-10880", "general"},
    };
    for (const auto& c : cases) {
        // Cleared on each pass, so the size of 1 counts this status alone.
        capture.clear();
        CheckError(c.status);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u) << c.status;
        // The location names CheckError itself, not the test that called it.
        EXPECT_NE(entries[0].message.find(std::string(":CheckError(_:):")), std::string::npos);
        // The text is matched from the colon that ends the location to the bracket that opens the
        // second one, so a number such as 1 cannot match as part of a longer one.
        EXPECT_NE(entries[0].message.find(std::string(":") + c.text + " ("), std::string::npos) << entries[0].message;
        EXPECT_EQ(entries[0].category, c.category) << c.status;
        EXPECT_EQ(entries[0].type, OSLogType::Error);
    }
    capture.clear();
    // Zero means success and leaves no entry.
    CheckError(0);
    EXPECT_TRUE(capture.entries().empty());
}

TEST(TWErrorCases, DescriptionsAndDomain) {
    EXPECT_EQ(TWError(TWError::TonewrightNotRunning).localizedDescription(), "Tonewright is not currently running");
    EXPECT_EQ(TWError(TWError::CouldNotOpenFile).localizedDescription(), "Can't open file");
    EXPECT_EQ(TWError(TWError::DeviceNotFound).localizedDescription(), "Could not find the requested device");
    EXPECT_EQ(TWError(TWError::Unexplained).localizedDescription(),
              TWError(TWError::Unexplained).localizedDescription());
    EXPECT_EQ(TWError(TWError::DeviceNotFound).code(), 2);
    EXPECT_FALSE(TWError(TWError::DeviceNotFound).failureReason());
}

TEST(TWTryBridge, PassesErrorsThroughAndConvertsPlatformExceptions) {
    try {
        // A TWError passes through with its case intact instead of being wrapped.
        TWTry([] { throw TWError(TWError::DeviceNotFound); });
        FAIL() << "nothing thrown";
    } catch (const TWError& error) {
        EXPECT_EQ(error.errorCase(), TWError::DeviceNotFound);
    }

    try {
        TWTry([] { platform::Exception::raise("NSGenericException", "engine refused"); });
        FAIL() << "nothing thrown";
    } catch (const TWError& error) {
        // A converted exception has code 0, and its reason serves as both the failure reason and
        // the description.
        EXPECT_EQ(error.domain(), std::string(TW_DOMAIN_PREFIX) + ".Tonewright");
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.failureReason(), "engine refused");
        EXPECT_EQ(error.localizedDescription(), "engine refused");
        // The pointer form of any_cast gives null on a wrong type, which the assertion below
        // reports; the exception itself travels in the user info.
        const auto* carried = std::any_cast<platform::Exception>(&error.userInfo().at("exception"));
        ASSERT_NE(carried, nullptr);
        EXPECT_EQ(carried->name(), "NSGenericException");
    }

    try {
        // Without a reason the failure reason key is left out, and the description falls back to
        // the exception's name.
        TWTry([] { throw platform::Exception("NSGenericException", std::nullopt); });
        FAIL() << "nothing thrown";
    } catch (const TWError& error) {
        EXPECT_EQ(error.userInfo().count(platform::kLocalizedFailureReasonErrorKey), 0u);
        EXPECT_EQ(error.localizedDescription(), "NSGenericException");
    }

    // An exception of another type leaves the bridge unchanged.
    EXPECT_THROW(TWTry([] { throw std::runtime_error("not a platform exception"); }), std::runtime_error);
    EXPECT_NO_THROW(TWTry([] {}));
}

TEST(TWTryBridge, OperationRunsCatchBlockOnlyForPlatformExceptions) {
    int caught = 0;
    TWTryOperation([] { platform::Exception::raise("X", "y"); }, [&](const platform::Exception&) { ++caught; });
    EXPECT_EQ(caught, 1);
    EXPECT_NO_THROW(TWTryOperation([] { platform::Exception::raise("X", "y"); }, nullptr));
    // An empty std::function would throw bad_function_call if it were called, so this shows that
    // the handler is tested before use.
    std::function<void(const platform::Exception&)> absent;
    EXPECT_NO_THROW(TWTryOperation([] { platform::Exception::raise("X", "y"); }, absent));
    EXPECT_THROW(TWTryOperation([] { throw std::logic_error("z"); }, [&](const platform::Exception&) { ++caught; }),
                 std::logic_error);
    // Still 1: the logic_error escaped without reaching the handler.
    EXPECT_EQ(caught, 1);
}

TEST(ParameterFactory, MakesAPlainParameter) {
    auto p = tw::parameterWithIdentifier("cutoff", "Cutoff", 3, 12, 20000, platform::ParameterUnit::Hertz,
                                         platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable |
                                             platform::ParameterFlag::CanRamp);
    EXPECT_EQ(p->identifier(), "cutoff");
    EXPECT_EQ(p->displayName(), "Cutoff");
    EXPECT_EQ(p->address(), 3u);
    EXPECT_EQ(p->minValue(), 12.0f);
    EXPECT_EQ(p->maxValue(), 20000.0f);
    // Bits 31, 30 and 25, three for the three flags passed.
    EXPECT_EQ(p->flags(), 0xC2000000u);
    EXPECT_FALSE(p->unitName());
    EXPECT_TRUE(p->valueStrings().empty());
    EXPECT_TRUE(p->dependentParameters().empty());
    // Leaving out the flags argument gives no flags at all.
    EXPECT_EQ(tw::parameterWithIdentifier("a", "A", 0, 0, 1, platform::ParameterUnit::Generic)->flags(), 0u);
}
