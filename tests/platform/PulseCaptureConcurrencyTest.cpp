// The daemon killed under a PulseAudio device that records: the device and the capture source
// report the loss as a lost output is reported, refuse to start again, and nothing hangs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CaptureTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/CaptureSource.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "QueueTestSupport.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using platform::AudioDevice;
using platform::AudioSession;
using kxtest::PulseServer;
using kxtest::ScopedEnvironment;

namespace {

// Polls `done` without sleeping, so the condition should be cheap and free of side effects. When
// the time is up it is asked once more, so a condition that came true after the last check still
// counts.
bool becomesTrue(const std::function<bool()>& done, double seconds = 15.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::yield();
    }
    return true;
}

// Members are built in the order declared, before SetUp runs: `absent_` must precede `noJack_`,
// and `server_` must precede `address_`, which asks it for its address. Moving either pair would
// read an object that does not exist yet.
class PulseCaptureLossConcurrency : public testing::Test {
protected:
    void SetUp() override { AudioSession::sharedInstance().reset(); }
    void TearDown() override { AudioSession::sharedInstance().reset(); }

    const std::string absent_ = "kx-absent-" + std::to_string(::getpid());
    ScopedEnvironment noJack_{"JACK_DEFAULT_SERVER", absent_.c_str()};
    ScopedEnvironment noAlsa_{"ALSA_CONFIG_PATH", "/dev/null"};
    ScopedEnvironment choice_{"KX_AUDIO_DEVICE", nullptr};
    PulseServer server_{48000, true};
    ScopedEnvironment address_{"PULSE_SERVER", server_.address().c_str()};
};

TEST_F(PulseCaptureLossConcurrency, ADeviceThatRecordsIsLostWithItsInput) {
    // The preference has to be in place before the recording device opens; the device opened here
    // serves only this call.
    kxtest::preferInput(*AudioDevice::openDefault(), PulseServer::kMicrophone);
    auto device = AudioDevice::openDefault({.inputChannels = 2});
    kxtest::Signal changed;
    device->setConfigurationChangeHandler([&] { changed.notify(); });
    kxtest::InputRecorder recorder(4800);
    device->start(recorder);
    // A full recorder proves that input was flowing, so the kill hits a stream at work.
    ASSERT_TRUE(recorder.waitUntilFull());

    server_.kill();
    ASSERT_TRUE(changed.waitFor(1, 15.0));
    EXPECT_TRUE(device->isLost());
    EXPECT_FALSE(device->isRunning());
    // Stopping after the loss must return, and must not make the device startable again.
    device->stop();
    EXPECT_THROW(device->start(recorder), platform::Error);
    // `device` is declared before `changed` and `recorder`, which it was given, so at the end of
    // the scope it would be destroyed after them. The reset closes it while both still exist.
    device.reset();
}

TEST_F(PulseCaptureLossConcurrency, ACaptureSourceIsLostWithItsInput) {
    kxtest::preferInput(*AudioDevice::openDefault(), PulseServer::kMicrophone);
    // Atomic, because the callback counts while the test thread polls.
    std::atomic<std::size_t> buffers{0};
    auto source = platform::CaptureSource::openPulse(
        [&](const platform::AudioBufferList&, std::uint32_t, std::uint32_t, double) { buffers.fetch_add(1); });
    source->start();
    ASSERT_TRUE(becomesTrue([&] { return buffers.load() >= 4; }));

    server_.kill();
    // No change handler is set here, so the loss is found by asking repeatedly.
    EXPECT_TRUE(becomesTrue([&] { return source->isLost(); }));
    source->stop();
    EXPECT_THROW(source->start(), platform::Error);
    source.reset();
}

} // namespace
