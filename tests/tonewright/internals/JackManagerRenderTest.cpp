/*
 * A 440 Hz sine is played from the manager's engine through a mixer to a JACK device, recorded
 * from that device's output ports into a file and measured there. The fixture binds the main queue
 * and restores the manager's state around the test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "ManagerTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/JackServer.hpp"

using kxtest::SourceTWNode;
using kxtest::sine;

namespace {

// The manager's engine on the JACK server's device.
class JackManagerOutput : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
    }
    void TearDown() override {
        platform::MainQueue::runPending();
        kxtest::restoreManagerState();
    }
};

} // namespace

TEST_F(JackManagerOutput, SineThroughTheFinalMixerPlaysOnTheDevice) {
    auto device = platform::AudioDevice::openJack({.autoConnect = false});
    // Set before the engine and nodes are made, so that they start from the device's own rate.
    TWSettings::setSampleRate(device->sampleRate());
    const auto route = device->route();
    ASSERT_EQ(route.outputs.size(), 2u);
    auto engine = platform::AudioEngine::make();
    engine->setDevice(device);
    TWManager::setEngine(engine);

    const auto mixer = TWMixer::make({SourceTWNode::make(sine(440, 0.5))});
    TWManager::setOutput(mixer);
    TWManager::start();
    // The process id keeps test processes running at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("kx-manager-" + std::to_string(::getpid()) + ".wav");
    // Recording happens between start and stop, while the engine is playing.
    const auto recording = kxtest::recordOneSecond(route, path);
    TWManager::stop();
    ASSERT_EQ(recording.exitCode, 0) << recording.output;
    kxtest::expectRecordedSine(path, device->sampleRate());
    std::filesystem::remove(path);
}
