/*
 * Checks TWSettings against a recording audio session: what each setting defaults to, which
 * session calls the setters make, and how category and options are computed from the switches.
 * Settings and session are shared by the whole process, so the fixture restores them around each
 * test. Tests prepare refusals or exceptions in the session, call TWSettings, and then read the
 * stored values, the recorded calls and the captured log. The longest tests follow setSession,
 * whose steps run in a fixed order and may fail at different points.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

using platform::SessionCall;
using Category = TWSettings::SessionCategory;
using Length = TWSettings::BufferLength;

namespace {

// Every test starts from the defaults and a fresh session.
class Settings : public testing::Test {
protected:
    // Restoring on both sides protects a test from whatever ran before it and protects later
    // suites from the values it leaves.
    void SetUp() override { restoreDefaults(); }
    void TearDown() override { restoreDefaults(); }

    static void restoreDefaults() {
        // Replacing the whole format brings back rate and channel count together, and also
        // recovers from the empty format left by a refused channel count.
        TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
        TWSettings::setAudioInputEnabled(false);
        TWSettings::setPlaybackWhileMuted(false);
        TWSettings::setMixWithOthers(true);
        TWSettings::setUseBluetooth(false);
        TWSettings::setAllowAirPlay(false);
        TWSettings::setDefaultToSpeaker(false);
        TWSettings::setBluetoothOptions(0);
        TWSettings::setBufferLength(Length::samples1024);
        TWSettings::setDisableAVAudioSessionCategoryManagement(false);
        TWSettings::setEnableLogging(true);
        // This comes last because setters above may call the session. It clears recorded calls,
        // planned refusals and the active state, so a test begins with an empty record.
        platform::AudioSession::sharedInstance().reset();
    }

    static platform::AudioSession& session() { return platform::AudioSession::sharedInstance(); }

    static std::vector<SessionCall> callKinds() {
        std::vector<SessionCall> kinds;
        for (const auto& record : session().calls()) kinds.push_back(record.call);
        return kinds;
    }

    // Records from before SetUp until after TearDown, so a test that expects no entries also
    // requires restoreDefaults() to log nothing.
    platform::LogCapture capture;
};

using kxtest::kRefusal;

} // namespace

TEST_F(Settings, Defaults) {
    EXPECT_EQ(TWSettings::sampleRate(), 44100);
    EXPECT_EQ(TWSettings::channelCount(), 2u);
    EXPECT_TRUE(TWSettings::audioFormat().isStandard());
    EXPECT_EQ(TWSettings::bufferLength().samplesCount(), 1024u);
    // A duration is the sample count over the rate: 1024 / 44100 is about 23.2 ms.
    EXPECT_DOUBLE_EQ(TWSettings::bufferLength().duration(), 1024.0 / 44100);
    EXPECT_DOUBLE_EQ(TWSettings::ioBufferDuration(), 1024.0 / 44100);
    EXPECT_EQ(TWSettings::recordingBufferLength(), Length::samples1024);
    EXPECT_EQ(TWSettings::rampDuration(), 0.0002);
    EXPECT_TRUE(TWSettings::enableLogging());
    EXPECT_TRUE(TWSettings::mixWithOthers());
    EXPECT_TRUE(TWSettings::enableRouteChangeHandling());
    EXPECT_TRUE(TWSettings::enableCategoryChangeHandling());
    EXPECT_FALSE(TWSettings::notificationsEnabled());
    EXPECT_FALSE(TWSettings::audioInputEnabled());
}

TEST_F(Settings, SampleRateAndChannelCountAskTheSessionForTheRate) {
    TWSettings::setSampleRate(48000);
    EXPECT_EQ(session().preferredSampleRate(), 48000);
    EXPECT_EQ(TWSettings::channelCount(), 2u);
    // The length is held in samples, so its duration shrinks when the rate rises: 1024 / 48000 is
    // about 21.3 ms.
    EXPECT_DOUBLE_EQ(TWSettings::bufferLength().duration(), 1024.0 / 48000);

    session().clearCalls();
    // A new channel count gives a new format at the current rate, and the session is asked for
    // that rate again although it has not changed. Clearing the calls first makes this single
    // request visible.
    TWSettings::setChannelCount(1);
    const auto calls = session().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, SessionCall::SetPreferredSampleRate);
    EXPECT_EQ(calls[0].value, 48000);
    EXPECT_EQ(TWSettings::sampleRate(), 48000);
    EXPECT_EQ(TWSettings::channelCount(), 1u);
}

TEST_F(Settings, RefusedSettersLogAndKeepTheNewValue) {
    // These setters do not throw when the session refuses. The stored setting changes regardless
    // and may then differ from what the session uses, with the log as the only sign of it.
    session().refuse(SessionCall::SetPreferredSampleRate, kRefusal);
    session().refuse(SessionCall::SetAllowHaptics, kRefusal);
    session().refuse(SessionCall::SetPreferredIOBufferDuration, kRefusal);
    TWSettings::setSampleRate(96000);
    TWSettings::setAllowHapticsAndSystemSoundsDuringRecording(true);
    TWSettings::setIoBufferDuration(0.005);
    EXPECT_EQ(TWSettings::sampleRate(), 96000);
    EXPECT_TRUE(TWSettings::allowHapticsAndSystemSoundsDuringRecording());
    EXPECT_TRUE(capture.contains("Could not set preferred sample rate to 96000.0 refused"));
    EXPECT_TRUE(capture.contains("Could not set allow haptics to truerefused"));
    EXPECT_TRUE(capture.contains("Could not set the preferred IO buffer duration to 0.005: Error Domain=TestDomain"));
    for (const auto& entry : capture.entries()) {
        EXPECT_EQ(entry.category, "settings");
        EXPECT_EQ(entry.type, platform::LogType::Error);
    }

    capture.clear();
    // With logging off the setter still stores the rate but adds no entry.
    TWSettings::setEnableLogging(false);
    TWSettings::setSampleRate(44100);
    EXPECT_EQ(TWSettings::sampleRate(), 44100);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(Settings, RefusedFormatIsEmpty) {
    // Zero channels make no valid format. The setting then becomes an empty format instead of
    // keeping the old one, and the sample rate, which comes from the format, reads 0.
    TWSettings::setChannelCount(0);
    EXPECT_TRUE(TWSettings::audioFormat().isEmpty());
    EXPECT_EQ(TWSettings::sampleRate(), 0);
}

TEST_F(Settings, RawValueConstruction) {
    // The raw value is a power of two: 5 gives 2^5 = 32 samples and 12 gives 4096, while 4 and 13,
    // just outside, are refused.
    EXPECT_FALSE(Length::fromRawValue(4));
    EXPECT_FALSE(Length::fromRawValue(13));
    EXPECT_EQ(Length::fromRawValue(12)->samplesCount(), 4096u);
    EXPECT_EQ(Length::fromRawValue(5)->samplesCount(), 32u);

    EXPECT_FALSE(Category::fromRawValue(7));
    EXPECT_FALSE(Category::fromRawValue(-1));
    // Two different raw values share one description, so the text cannot be used to tell
    // categories apart.
    EXPECT_EQ(Category::fromRawValue(1)->description(), Category::fromRawValue(5)->description());
    EXPECT_EQ(Category::fromRawValue(1)->avCategory(), platform::SessionCategory::SoloAmbient);
    EXPECT_EQ(Category(Category::playAndRecord).avCategory(), platform::SessionCategory::PlayAndRecord);
}

TEST_F(Settings, BackgroundAudioAndHeadphones) {
    // Computed once per process: an info dictionary without the key reads false.
    EXPECT_FALSE(TWSettings::appSupportsBackgroundAudio());
    EXPECT_FALSE(TWSettings::headPhonesPlugged());
    // The answer follows the current output route: the built-in speaker does not count, but a
    // Bluetooth output does, although nothing is plugged in.
    session().setCurrentRoute({.inputs = {}, .outputs = {{platform::SessionPort::BuiltInSpeaker, "Speaker", "s"}}});
    EXPECT_FALSE(TWSettings::headPhonesPlugged());
    session().setCurrentRoute({.inputs = {}, .outputs = {{platform::SessionPort::BluetoothA2DP, "Buds", "b"}}});
    EXPECT_TRUE(TWSettings::headPhonesPlugged());
}

TEST_F(Settings, SessionCategoryRule) {
    EXPECT_EQ(TWSettings::computedSessionCategory(), Category::ambient);
    TWSettings::setPlaybackWhileMuted(true);
    EXPECT_EQ(TWSettings::computedSessionCategory(), Category::playback);
    // Input takes precedence: playback while muted is still on here, yet the category becomes
    // playAndRecord. With both off it was ambient.
    TWSettings::setAudioInputEnabled(true);
    EXPECT_EQ(TWSettings::computedSessionCategory(), Category::playAndRecord);
}

TEST_F(Settings, SessionOptionRule) {
    struct Case {
        bool input, mix, bluetooth, airPlay, speaker;
        std::uint64_t bluetoothOptions, expected;
    };
    // With input on, the options are combined bit by bit: 0x1 for mixing, 0x24 for Bluetooth, 0x40
    // for AirPlay and 0x8 for the speaker. All four together give 0x6D, and Bluetooth with the
    // speaker gives 0x24 | 0x8 = 0x2C.
    const Case cases[] = {
        {false, true, false, false, false, 0, 0x1},
        {false, false, false, false, false, 0, 0x0},
        {false, true, true, true, true, 0x20, 0x1}, // without input only mixing counts
        {true, true, true, true, true, 0, 0x6D},
        {true, true, true, false, false, 0x20, 0x21}, // explicit options replace 0x24
        {true, false, false, true, false, 0, 0x40},
        {true, false, true, false, true, 0, 0x2C},
    };
    // Each pass sets all six switches, so no row depends on the one before it.
    for (const auto& c : cases) {
        TWSettings::setAudioInputEnabled(c.input);
        TWSettings::setMixWithOthers(c.mix);
        TWSettings::setUseBluetooth(c.bluetooth);
        TWSettings::setAllowAirPlay(c.airPlay);
        TWSettings::setDefaultToSpeaker(c.speaker);
        TWSettings::setBluetoothOptions(c.bluetoothOptions);
        EXPECT_EQ(TWSettings::computedSessionOptions(), c.expected)
            << "input " << c.input << " mix " << c.mix << " bt " << c.bluetooth << " opts " << c.bluetoothOptions;
    }
}

TEST_F(Settings, SetSessionAppliesEveryStepInOrder) {
    TWSettings::setSampleRate(48000);
    // Drops the rate request made by setSampleRate, so that only the calls of setSession are
    // counted.
    session().clearCalls();
    TWSettings::setSession(Category::playback, 0x1);
    const auto calls = session().calls();
    ASSERT_EQ(calls.size(), 4u);
    // The category is set first and activation comes last, so the session becomes active only
    // after it has been configured. The buffer duration is worked out from the current rate, here
    // 48000.
    EXPECT_EQ(calls[0].call, SessionCall::SetCategory);
    EXPECT_EQ(calls[0].category, platform::SessionCategory::Playback);
    EXPECT_EQ(calls[0].mode, platform::kSessionModeDefault);
    EXPECT_EQ(calls[0].options, 0x1u);
    EXPECT_EQ(calls[1].call, SessionCall::SetAllowHaptics);
    EXPECT_EQ(calls[2].call, SessionCall::SetPreferredIOBufferDuration);
    EXPECT_DOUBLE_EQ(calls[2].value, 1024.0 / 48000);
    EXPECT_EQ(calls[3].call, SessionCall::SetActive);
    EXPECT_TRUE(calls[3].flag);
    EXPECT_TRUE(session().isActive());
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(Settings, SetSessionWithManagementDisabledTouchesNothing) {
    TWSettings::setDisableAVAudioSessionCategoryManagement(true);
    session().refuse(SessionCall::SetCategory, kRefusal);
    // The management switch is checked before the first session call, so the planned refusal is
    // never met and the record stays empty.
    EXPECT_NO_THROW(TWSettings::setSession(Category::playAndRecord, 0x6D));
    EXPECT_TRUE(session().calls().empty());
}

TEST_F(Settings, SetSessionRefusals) {
    // A refused haptics switch is logged and the session still activates.
    session().refuse(SessionCall::SetAllowHaptics, kRefusal);
    // Haptics are optional: among the refusals tried in this test, only this one lets the
    // remaining steps go on.
    EXPECT_NO_THROW(TWSettings::setSession(Category::ambient, 0x1));
    EXPECT_TRUE(session().isActive());
    EXPECT_TRUE(capture.contains("Could not allow haptics: Error Domain=TestDomain Code=561017449 \"refused\""));

    // A refused buffer duration throws and leaves the session inactive.
    session().reset();
    capture.clear();
    // The reset above removed the haptics refusal, so the single log entry expected below belongs
    // to the buffer duration alone.
    session().refuse(SessionCall::SetPreferredIOBufferDuration, kRefusal);
    try {
        TWSettings::setSession(Category::ambient, 0x1);
        // Reached only when setSession returns normally, so that a missing exception is reported
        // as a failure.
        FAIL() << "nothing thrown";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), 561017449);
    }
    // Activation is the last step, so the exception at the buffer duration leaves it undone.
    EXPECT_FALSE(session().isActive());
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    // rfind with start position 0 tests for a prefix. Whatever stands between this prefix and the
    // part checked next is left open.
    EXPECT_EQ(entries[0].message.rfind("TWSettings.cpp:setSession(category:with:):", 0), 0u) << entries[0].message;
    // The duration in the message is 1024 / 44100 in full precision, at the default rate.
    EXPECT_NE(entries[0].message.find(":Cannot set Preferred IO Buffer Duration to 0.023219954648526078 "
                                      "( = 1024 samples) due to refused ("),
              std::string::npos)
        << entries[0].message;
    EXPECT_EQ(entries[0].category, "settings");

    // A platform exception while setting the category arrives as a framework error.
    session().reset();
    capture.clear();
    session().raiseOn(SessionCall::SetCategory, platform::Exception("NSGenericException", "bad category"));
    std::optional<platform::Error> error;
    // With an error pointer, failure is reported by returning false and filling the pointer
    // instead of throwing. The raised exception is converted on the way, so the caller sees the
    // framework's error domain.
    EXPECT_FALSE(TWSettings::setSession(Category::playback, 0x1, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), TWError::domainName());
    EXPECT_TRUE(capture.contains("Cannot set AVAudioSession Category to AVAudioSessionCategoryPlayback with options: "
                                 "CategoryOptions(rawValue: 1) bad category"));
    // The failed attempt to set the category is itself recorded. That it is the only call shows
    // the later steps were skipped.
    EXPECT_EQ(session().calls().size(), 1u);

    // A refused activation logs the full description.
    session().reset();
    capture.clear();
    session().refuse(SessionCall::SetActive, kRefusal);
    // Without an error pointer the failure is thrown, even though the steps before activation have
    // already been carried out.
    EXPECT_THROW(TWSettings::setSession(Category::ambient, 0), platform::Error);
    EXPECT_TRUE(capture.contains("Cannot set AVAudioSession.setActive to true Error Domain=TestDomain"));
}
