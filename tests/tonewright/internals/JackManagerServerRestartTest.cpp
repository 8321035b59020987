#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ManagerTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/Spectrum.hpp"

namespace {

using kxtest::ScopedEnvironment;

// The manager's engine on the default device, a client of a server of the test's own, made JACK's
// default for the process; the test kills the server and starts it again.
class JackManagerServerRestart : public ::testing::Test {
protected:
    static constexpr double kRate = 48000;
    static constexpr double kOtherRate = 44100;

    void SetUp() override {
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
        server_ = kxtest::JackServer::start(name_, static_cast<unsigned>(kRate), 256);
        routeChanges_ = platform::NotificationCenter::defaultCenter()->addObserver(
            platform::kSessionRouteChangeNotification, nullptr, [this](const platform::Notification& notification) {
                reasons_.push_back(std::any_cast<std::uint64_t>(
                    notification.userInfo.at(platform::kSessionRouteChangeReasonKey)));
            });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter()->removeObserver(routeChanges_);
        platform::MainQueue::runPending();
        kxtest::restoreManagerState();
    }

    /// Pumps the main queue until a route change with that reason has come (bounded).
    bool waitForRouteChange(std::uint64_t reason) {
        return platform::MainQueue::runUntil(
            [&] { return std::find(reasons_.begin(), reasons_.end(), reason) != reasons_.end(); }, 10.0);
    }

    /// Stops the server and starts it again at `rate`: true once the engine plays on it and the
    /// settings have taken its rate (bounded).
    bool bringServerBackAt(double rate, platform::AudioEngine& engine) {
        server_->stop();
        if (!waitForRouteChange(2)) return false;
        server_.reset();
        server_ = kxtest::JackServer::start(name_, static_cast<unsigned>(rate), 256);
        return platform::MainQueue::runUntil(
            [&] { return runsOnJack(engine) && TWSettings::sampleRate() == rate; }, 10.0);
    }

    static bool runsOnJack(platform::AudioEngine& engine) {
        const auto device = engine.device();
        return engine.isRunning() && device && device->name().rfind("JACK (", 0) == 0 && device->isRunning();
    }

    const std::string name_ = kxtest::JackServer::privateName("restart");
    ScopedEnvironment server{"JACK_DEFAULT_SERVER", name_.c_str()};
    ScopedEnvironment choice{"KX_AUDIO_DEVICE", nullptr};
    ScopedEnvironment unconnected{"KX_JACK_NO_AUTOCONNECT", "1"};
    std::unique_ptr<kxtest::JackServer> server_;
    platform::ObserverToken routeChanges_;
    std::vector<std::uint64_t> reasons_; // main thread
};

} // namespace

// The server goes: the engine renders into the null device (the route changes with reason 2).
// It comes back under the same name 2 s later: the engine plays on it again (reason 1), and what a
// recorder of the server hears from its ports is the sine.
TEST_F(JackManagerServerRestart, EngineRendersIntoTheNullDeviceMeanwhileAndPlaysOnTheReturnedServer) {
    platform::LogCapture log;
    TWSettings::setSampleRate(kRate);
    auto engine = platform::AudioEngine::make();
    TWManager::setEngine(engine);
    const auto mixer = TWMixer::make({kxtest::SourceTWNode::make(kxtest::sine(440, 0.5))});
    TWManager::setOutput(mixer);
    kxtest::TapRecording tapped;
    mixer->outputNode()->installTap(0, 1024, platform::AudioFormat(), tapped.block());
    struct TapRemoval {
        std::shared_ptr<platform::AudioNode> node;
        ~TapRemoval() { node->removeTap(0); }
    } const tapRemoval{mixer->outputNode()};
    TWManager::start();
    ASSERT_TRUE(runsOnJack(*engine));
    platform::MainQueue::runPending();
    reasons_.clear();

    server_->stop();
    ASSERT_TRUE(waitForRouteChange(2));
    EXPECT_TRUE(engine->isRunning());
    ASSERT_EQ(engine->device()->name(), "Null");
    EXPECT_EQ(engine->device()->sampleRate(), kRate);
    const auto onNull = tapped.waitFor(tapped.size(), static_cast<std::size_t>(kRate / 2));
    ASSERT_FALSE(onNull.empty()) << "the graph did not render while the server was gone";
    const auto whileGone = kxtest::measureSine(onNull, kRate);
    EXPECT_NEAR(whileGone.frequency, 440, 1);
    EXPECT_NEAR(whileGone.rms, 0.5 / std::sqrt(2.0), 0.02 * 0.5 / std::sqrt(2.0));

    platform::MainQueue::runUntil([] { return false; }, 2.0); // the server stays away for 2 s
    EXPECT_EQ(reasons_, std::vector<std::uint64_t>{2});
    EXPECT_EQ(engine->device()->name(), "Null");

    server_.reset(); // it clears what the old server left in /dev/shm
    server_ = kxtest::JackServer::start(name_, static_cast<unsigned>(kRate), 256);
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
            return std::find(reasons_.begin(), reasons_.end(), 1u) != reasons_.end() && runsOnJack(*engine);
        },
        10.0))
        << "the engine did not return to the server";
    const double delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    EXPECT_LT(delay, 1.0);
    EXPECT_EQ(reasons_, (std::vector<std::uint64_t>{2, 1}));

    const auto route = engine->device()->route();
    const auto path = kxtest::temporaryPath("kx-manager-restart", ".wav");
    const kxtest::RemoveOnExit removePath(path);
    const auto recording = kxtest::recordOneSecond(route, path);
    TWManager::stop();
    ASSERT_EQ(recording.exitCode, 0) << recording.output;
    kxtest::expectRecordedSine(path, kRate);
    EXPECT_FALSE(log.contains("error restarting engine"));
}

// The server comes back at another rate: the engine plays on it, the settings take its rate and the
// graph moves to it, so an oscillator of 440 Hz made at the old rate still sounds at 440 Hz within a
// cent (had the graph stayed at 48 kHz on a 44.1 kHz server, it would sound at 404 Hz).
TEST_F(JackManagerServerRestart, AServerBackAtAnotherRateTakesTheGraphToThatRate) {
    TWSettings::setSampleRate(kRate);
    auto engine = platform::AudioEngine::make();
    TWManager::setEngine(engine);
    const auto oscillator = TWOscillator::make(std::make_shared<TWTable>(TWTableType::sine), 440, 0.5);
    TWManager::setOutput(TWMixer::make({oscillator}));
    TWManager::start();
    ASSERT_TRUE(runsOnJack(*engine));
    oscillator->start(); // a generator sounds once started after its allocation
    platform::MainQueue::runPending();
    reasons_.clear();
    {
        const auto before = kxtest::temporaryPath("kx-manager-rate", ".wav");
        const kxtest::RemoveOnExit removeBefore(before);
        ASSERT_EQ(kxtest::recordOneSecond(engine->device()->route(), before).exitCode, 0);
        kxtest::expectRecordedSine(before, kRate);
    }

    ASSERT_TRUE(bringServerBackAt(kOtherRate, *engine))
        << "the engine did not return to the server at its rate; the settings say " << TWSettings::sampleRate();
    EXPECT_EQ(engine->device()->sampleRate(), kOtherRate);
    EXPECT_EQ(TWSettings::audioFormat().sampleRate(), kOtherRate);
    oscillator->start(); // allocated again, at the new rate

    const auto path = kxtest::temporaryPath("kx-manager-rate", ".wav");
    const kxtest::RemoveOnExit removePath(path);
    const auto recording = kxtest::recordOneSecond(engine->device()->route(), path);
    TWManager::stop();
    ASSERT_EQ(recording.exitCode, 0) << recording.output;
    kxtest::expectRecordedSine(path, kOtherRate);
    double fileRate = 0;
    const auto channels = kxtest::readChannels(path, fileRate);
    ASSERT_FALSE(channels.empty());
    const auto measure = kxtest::measureSine(kxtest::trimSilence(channels[0]), fileRate);
    EXPECT_NEAR(1200 * std::log2(measure.frequency / 440), 0, 1.0) << measure.frequency << " Hz";
}

// The same for a pulse-width synth's note 69 (its voices' modules take the rate at allocation):
// the recording's fundamental is 440 Hz within a cent on the server that came back at 44.1 kHz.
TEST_F(JackManagerServerRestart, APulseSynthsNoteStaysInTuneOnAServerBackAtAnotherRate) {
    TWSettings::setSampleRate(kRate);
    auto engine = platform::AudioEngine::make();
    TWManager::setEngine(engine);
    const auto synth = TWPWMOscillatorFilterSynth::make();
    TWManager::setOutput(TWMixer::make({synth}));
    TWManager::start();
    ASSERT_TRUE(runsOnJack(*engine));
    synth->play(69, 100, 440, 0); // a voice that has sounded at the old rate
    platform::MainQueue::runUntil([] { return false; }, 0.2);
    synth->stop(69);
    platform::MainQueue::runPending();
    reasons_.clear();

    ASSERT_TRUE(bringServerBackAt(kOtherRate, *engine));
    synth->play(69, 100, 440, 0);

    const auto path = kxtest::temporaryPath("kx-manager-rate-pwm", ".wav");
    const kxtest::RemoveOnExit removePath(path);
    const auto recording = kxtest::recordOneSecond(engine->device()->route(), path);
    TWManager::stop();
    ASSERT_EQ(recording.exitCode, 0) << recording.output;
    double fileRate = 0;
    const auto channels = kxtest::readChannels(path, fileRate);
    ASSERT_FALSE(channels.empty());
    const auto note = kxtest::trimSilence(channels[0]);
    ASSERT_GE(note.size(), 32768u);
    const double pitch = kxtest::peakFrequency(note, note.size() - 32768, 32768, fileRate);
    EXPECT_NEAR(1200 * std::log2(pitch / 440), 0, 1.0) << pitch << " Hz";
}
