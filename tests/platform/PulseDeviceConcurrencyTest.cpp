/*
 * Follows one engine through the loss and the return of its output. A counted notification marks
 * each change of device, the engine's frame count shows that the graph goes on rendering, and a
 * recording from the daemon shows that the sine is heard again. The steps depend on their order:
 * the daemon restarts only after the fallback has been seen, so that the two changes can be told
 * apart.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DesktopDeviceTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "QueueTestSupport.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using platform::AudioDevice;
using kxtest::PulseServer;
using kxtest::ScopedEnvironment;

namespace {

// Gives `start` a valid client for the lost device; it leaves the output untouched, as the start
// is expected to throw.
class SilentClient final : public AudioDevice::Client {
public:
    void renderDevice(std::uint32_t, const platform::AudioBufferList*, platform::AudioBufferList&,
                      const platform::AudioTimeStamp&) noexcept override {}
};

// The daemon is killed under a playing engine: the engine reports the change, keeps its graph
// rendering on the null device, and plays through the daemon again once it is back.
TEST(PulseDeviceLossConcurrency, EngineFallsBackToTheNullDeviceAndReturnsToTheRestartedServer) {
    platform::AudioSession::sharedInstance().reset();
    PulseServer server(48000);
    ScopedEnvironment address("PULSE_SERVER", server.address().c_str());
    auto center = platform::NotificationCenter::defaultCenter();
    kxtest::Signal changes;
    auto token = center->addObserver(platform::kEngineConfigurationChangeNotification, nullptr,
                                     [&](const platform::Notification&) { changes.notify(); });

    // The test keeps its own handle, so the old device can still be questioned after the engine
    // has replaced it.
    auto device = AudioDevice::openPulse();
    const std::uint32_t period = device->bufferFrames();
    kxtest::SineEngine sine(device);
    sine.engine().start();
    ASSERT_TRUE(sine.waitForFrames(4 * period));

    server.kill();
    ASSERT_TRUE(changes.waitFor(1, 15.0));
    EXPECT_TRUE(device->isLost());
    EXPECT_EQ(sine.engine().device()->name(), "Null");
    EXPECT_EQ(sine.engine().device()->sampleRate(), 48000);
    EXPECT_TRUE(sine.engine().isRunning());
    // Counts from the frames rendered so far, so only new rendering can satisfy the wait.
    EXPECT_TRUE(sine.waitForFrames(sine.frames() + 4 * period)) << "the graph stopped rendering";
    SilentClient silent;
    EXPECT_THROW(device->start(silent), platform::Error) << "a lost device started again";
    device.reset();

    server.restart();
    ASSERT_TRUE(changes.waitFor(2, 15.0));
    EXPECT_EQ(sine.engine().device()->name(), "PulseAudio (" + std::string(PulseServer::kDescription) + ")");
    EXPECT_TRUE(sine.engine().isRunning());
    std::string error;
    auto recorded = server.record(server.rate(), error);
    // At most three takes in all, repeated while the recording is not steady; `expectSine` judges
    // the last one either way.
    for (int take = 1; take < 3 && !kxtest::isSteady(recorded, 2, server.rate()); ++take)
        recorded = server.record(server.rate(), error);
    ASSERT_FALSE(recorded.empty()) << error;
    kxtest::expectSine(recorded, 2, server.rate(), 0.8);

    // The observer refers to `changes`, so it is removed while that still exists.
    center->removeObserver(token);
    platform::AudioSession::sharedInstance().reset();
}

} // namespace
