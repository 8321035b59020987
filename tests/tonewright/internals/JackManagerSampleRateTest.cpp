#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ManagerTestSupport.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace {

using kxtest::ScopedEnvironment;

// A server of the tests' own, at a rate other than the session's preferred 44100, made JACK's
// default for the process; no engine exists.
class JackManagerSampleRate : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
        server_ = kxtest::JackServer::start(name_, 48000, 256);
    }
    void TearDown() override {
        platform::MainQueue::runPending();
        kxtest::restoreManagerState();
    }

    static platform::AudioSession& session() { return platform::AudioSession::sharedInstance(); }

    const std::string name_ = kxtest::JackServer::privateName("rate");
    std::unique_ptr<kxtest::JackServer> server_;
    ScopedEnvironment server{"JACK_DEFAULT_SERVER", name_.c_str()};
    ScopedEnvironment choice{"KX_AUDIO_DEVICE", nullptr};
};

} // namespace

TEST_F(JackManagerSampleRate, ServerRateIsReportedBeforeAnyEngineStarts) {
    ASSERT_EQ(session().preferredSampleRate(), 0); // the null device would run at 44100
    for (const char* value : {static_cast<const char*>(nullptr), "auto", "jack"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        ScopedEnvironment device("KX_AUDIO_DEVICE", value);
        EXPECT_EQ(session().sampleRate(), 48000);
        EXPECT_EQ(session().defaultDeviceSampleRate(), 48000);
        EXPECT_EQ(TWManager::deviceSampleRate(), 48000);
    }
    // Asking started nothing: no engine was made, and the session holds no device values.
    EXPECT_EQ(tw::manager::state().engine, nullptr);
    EXPECT_FALSE(session().isActive());
}

TEST_F(JackManagerSampleRate, NullDeviceFollowsThePreferredRate) {
    ScopedEnvironment device("KX_AUDIO_DEVICE", "null");
    EXPECT_EQ(session().sampleRate(), 44100);
    EXPECT_EQ(TWManager::deviceSampleRate(), 44100);
    TWSettings::setSampleRate(96000);
    EXPECT_EQ(session().sampleRate(), 96000);
    EXPECT_EQ(TWManager::deviceSampleRate(), 96000);
}

// The default server replaced by one at another rate. (A process's libjack cannot reach a
// server restarted under the name of one it talked to, so the new one has a name of its own.)
TEST_F(JackManagerSampleRate, ServerReplacedAtAnotherRateIsAskedAgain) {
    EXPECT_EQ(session().sampleRate(), 48000);
    EXPECT_EQ(TWManager::deviceSampleRate(), 48000);
    server_->stop();
    const std::string otherName = name_ + "-other";
    auto other = kxtest::JackServer::start(otherName, 32000, 256);
    ScopedEnvironment otherDefault("JACK_DEFAULT_SERVER", otherName.c_str());
    EXPECT_EQ(TWManager::deviceSampleRate(), 32000);
    EXPECT_EQ(session().sampleRate(), 32000);

    // Without a server the default device is the null device, at the preferred rate.
    other->stop();
    EXPECT_EQ(TWManager::deviceSampleRate(), 44100);
    EXPECT_EQ(session().sampleRate(), 44100);
}

TEST_F(JackManagerSampleRate, EngineStartedOnTheServerReportsItsDeviceRate) {
    auto engine = platform::AudioEngine::make();
    TWManager::setEngine(engine);
    ScopedEnvironment unconnected("KX_JACK_NO_AUTOCONNECT", "1");
    const double before = TWManager::deviceSampleRate();
    TWSettings::setSampleRate(before);
    TWManager::start();
    ASSERT_TRUE(engine->isRunning());
    ASSERT_NE(engine->device(), nullptr);
    EXPECT_EQ(engine->device()->sampleRate(), 48000);
    EXPECT_EQ(before, 48000);
    EXPECT_EQ(session().sampleRate(), 48000);
    EXPECT_EQ(TWManager::deviceSampleRate(), 48000);
    TWManager::stop();
}
