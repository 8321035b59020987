/*
 * Checks what a null device reports, which configurations it refuses, and how the default device
 * and the session's sample rate are chosen before anything starts. No test here starts a device.
 * The choice depends on environment variables and on the session's preferences, so tests set the
 * variables first, then the preferences, and only then open the device or ask for the rate.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using platform::AudioDevice;
using platform::AudioSession;
using platform::SessionPort;

namespace {

using kxtest::ScopedEnvironment;

// The preferences set below live in the shared session and would otherwise carry over into the
// next test.
class NullDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { AudioSession::sharedInstance().reset(); }
    void TearDown() override { AudioSession::sharedInstance().reset(); }
};

TEST_F(NullDeviceTest, ReportsItsConfigurationAndPorts) {
    auto device = AudioDevice::openNull(48000, 128, 2, 1);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "Null");
    EXPECT_EQ(device->sampleRate(), 48000);
    EXPECT_EQ(device->bufferFrames(), 128u);
    EXPECT_EQ(device->outputChannels(), 2u);
    EXPECT_EQ(device->inputChannels(), 1u);
    EXPECT_FALSE(device->isRunning());

    const auto route = device->route();
    // Fatal, because the ports are indexed below.
    ASSERT_EQ(route.outputs.size(), 2u);
    ASSERT_EQ(route.inputs.size(), 1u);
    EXPECT_EQ(route.outputs[0].portType, SessionPort::LineOut);
    // Port names count from 1, so index 1 is out_2.
    EXPECT_EQ(route.outputs[1].portName, "out_2");
    EXPECT_EQ(route.inputs[0].portType, SessionPort::LineIn);
    EXPECT_EQ(route.inputs[0].portName, "in_1");
    // Ports of the same type must still be told apart by their uid.
    EXPECT_NE(route.outputs[0].uid, route.outputs[1].uid);
}

TEST_F(NullDeviceTest, RefusesConfigurationsItCannotRun) {
    struct Case {
        double rate;
        std::uint32_t frames, outputs, inputs;
    };
    // Each case spoils one value of an otherwise valid configuration. NaN needs a case of its own
    // because it compares false with everything, so a plain test for rate <= 0 would let it
    // through. 65 is one above the channel limit.
    for (const Case& item : {Case{0, 512, 2, 0}, Case{-44100, 512, 2, 0}, Case{std::nan(""), 512, 2, 0},
                             Case{44100, 0, 2, 0}, Case{44100, 512, 65, 0}, Case{44100, 512, 2, 65}}) {
        SCOPED_TRACE(testing::Message() << item.rate << " Hz, " << item.frames << " frames, " << item.outputs
                                        << " out, " << item.inputs << " in");
        try {
            AudioDevice::openNull(item.rate, item.frames, item.outputs, item.inputs);
            // Reached only when nothing was thrown; without it an accepted configuration would
            // pass unnoticed.
            ADD_FAILURE() << "opened";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
            EXPECT_EQ(error.code(), -50);
        }
    }
    // 64 channels each way is the limit and is still accepted.
    EXPECT_NO_THROW(AudioDevice::openNull(44100, 512, 64, 64));
}

TEST_F(NullDeviceTest, DefaultIsTheNullDeviceWhenAskedForAndFollowsTheSessionsPreferences) {
    ScopedEnvironment choice("KX_AUDIO_DEVICE", "null");
    auto& session = AudioSession::sharedInstance();
    session.setPreferredSampleRate(48000);
    // Becomes the period of the device opened below: 0.005 s * 48000 = 240 frames.
    session.setPreferredIOBufferDuration(0.005);

    auto device = AudioDevice::openDefault({.outputChannels = 3, .inputChannels = 1});
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "Null");
    EXPECT_EQ(device->sampleRate(), 48000);
    EXPECT_EQ(device->bufferFrames(), 240u);
    EXPECT_EQ(device->outputChannels(), 3u);
    EXPECT_EQ(device->inputChannels(), 1u);
}

// Before a device starts, the session's rate is the default device's: with the null device, or
// when no JACK server answers, the preferred rate (44100 until set). The server's own case is in
// JackSessionSampleRateTest.
TEST_F(NullDeviceTest, SessionRateBeforeStartFollowsThePreferredRateOfTheNullDevice) {
    // The process id keeps the name from matching a server that happens to be running.
    const std::string absent = "kx-absent-session-rate-" + std::to_string(::getpid());
    ScopedEnvironment server("JACK_DEFAULT_SERVER", absent.c_str());
    // Nor a PulseAudio server or an ALSA output: auto then falls back to the null device.
    ScopedEnvironment pulse("PULSE_SERVER", ("unix:/nonexistent/" + absent).c_str());
    // An empty configuration defines no ALSA devices.
    ScopedEnvironment alsa("ALSA_CONFIG_PATH", "/dev/null");
    auto& session = AudioSession::sharedInstance();
    for (const char* choice : {"null", "auto"}) {
        SCOPED_TRACE(choice);
        ScopedEnvironment device("KX_AUDIO_DEVICE", choice);
        // Drops the 22050 preferred in the previous pass; without this the second pass would not
        // see 44100.
        session.reset();
        // No rate comes back, as no JACK server can be reached under that name.
        EXPECT_EQ(AudioDevice::defaultJackSampleRate(/*askAgain=*/true), std::nullopt);
        EXPECT_EQ(session.sampleRate(), 44100);
        EXPECT_EQ(session.defaultDeviceSampleRate(), 44100);
        // The preference shows in the session's rate at once, with no device started.
        session.setPreferredSampleRate(22050);
        EXPECT_EQ(session.sampleRate(), 22050);
        EXPECT_EQ(AudioDevice::openDefault()->sampleRate(), 22050); // the device it would open
    }
}

} // namespace
