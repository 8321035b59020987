/*
 * Checks which sample rate the shared audio session reports when no device has started. Values
 * reported by a device win over the JACK server's rate; with the null device chosen, the preferred
 * rate counts, or 44100 when none is set. The session outlives each test, so the fixture resets it
 * on both sides.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using platform::AudioDevice;
using platform::AudioSession;

namespace {

using kxtest::ScopedEnvironment;

// A server of the test's own at 48000, JACK's default for the process; the session is fresh.
class JackSessionSampleRate : public ::testing::Test {
protected:
    void SetUp() override {
        AudioSession::sharedInstance().reset();
        server_ = kxtest::JackServer::start(name_, 48000, 256);
    }
    void TearDown() override { AudioSession::sharedInstance().reset(); }

    const std::string name_ = kxtest::JackServer::privateName("session-rate");
    std::unique_ptr<kxtest::JackServer> server_;
    // Must stay below name_: members are initialised in declaration order, and this one reads its
    // characters. Both variables are in place before SetUp starts the server.
    ScopedEnvironment server{"JACK_DEFAULT_SERVER", name_.c_str()};
    ScopedEnvironment choice{"KX_AUDIO_DEVICE", nullptr};
};

} // namespace

TEST_F(JackSessionSampleRate, SessionReportsTheServersRateBeforeAnyDeviceStarts) {
    auto& session = AudioSession::sharedInstance();
    EXPECT_EQ(session.preferredSampleRate(), 0);
    EXPECT_EQ(AudioDevice::defaultJackSampleRate(), 48000);
    EXPECT_EQ(session.sampleRate(), 48000);
    EXPECT_EQ(session.defaultDeviceSampleRate(/*askAgain=*/true), 48000);

    // A device that reported its values comes first.
    session.setHardwareValues(96000, 256.0 / 96000);
    EXPECT_EQ(session.sampleRate(), 96000);
    // The reported 96000 changes only the session's own rate; the default device's stays at the
    // server's 48000.
    EXPECT_EQ(session.defaultDeviceSampleRate(), 48000);
}

TEST_F(JackSessionSampleRate, NullDeviceKeepsThePreferredRateWhileTheServerRuns) {
    ScopedEnvironment device("KX_AUDIO_DEVICE", "null");
    auto& session = AudioSession::sharedInstance();
    // No rate although a server runs at 48000: the null device rules JACK out.
    EXPECT_EQ(AudioDevice::defaultJackSampleRate(), std::nullopt);
    EXPECT_EQ(session.sampleRate(), 44100);
    session.setPreferredSampleRate(96000);
    EXPECT_EQ(session.sampleRate(), 96000);
}
