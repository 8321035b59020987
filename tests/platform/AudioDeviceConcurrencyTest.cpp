/*
 * Runs audio devices against real threads. The null device is timed, stopped, restarted and
 * destroyed while clients record what each callback received; a client's mark, set once a device
 * should be done with it, lets the test count callbacks that come too late. A minimal device then
 * exercises the configuration change handler, which is replaced while another thread calls it and
 * from within itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "DeviceTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Session/AudioSession.hpp"

using platform::AudioDevice;
using platform::AudioSession;
namespace TimeStampFlag = platform::TimeStampFlag;

namespace {

// Starting a device writes its rate and buffer duration to the shared session, so the session is
// reset on both sides of each test.
class NullDeviceConcurrency : public ::testing::Test {
protected:
    void SetUp() override { AudioSession::sharedInstance().reset(); }
    void TearDown() override { AudioSession::sharedInstance().reset(); }
};

TEST_F(NullDeviceConcurrency, RendersInRealTimeOnItsOwnThreadUntilStopped) {
    constexpr double kRate = 48000;
    constexpr std::uint32_t kFrames = 480; // 10 ms periods
    auto device = AudioDevice::openNull(kRate, kFrames, 2, 1);
    kxtest::SineClient client(440, 0.5f, kRate);

    const auto started = std::chrono::steady_clock::now();
    device->start(client);
    EXPECT_TRUE(device->isRunning());
    EXPECT_EQ(AudioSession::sharedInstance().sampleRate(), kRate);
    // 480 / 48000 = 0.01 s.
    EXPECT_DOUBLE_EQ(AudioSession::sharedInstance().ioBufferDuration(), kFrames / kRate);
    EXPECT_TRUE(AudioSession::sharedInstance().currentRoute().outputs.empty()); // the engine's to report

    // 30 periods are 0.3 s of audio; the deadlines are absolute, so they cannot be done sooner
    // than 29 periods after the start.
    ASSERT_TRUE(client.waitForCallbacks(30));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The first callback may come at once, so 30 callbacks span at least 29 periods: 29 * 480 /
    // 48000 = 0.29 s, less 1 ms of slack.
    EXPECT_GE(elapsed, 29 * kFrames / kRate - 0.001);
    // A loose limit that catches a stall without failing on a busy machine.
    EXPECT_LT(elapsed, 10.0);

    device->stop();
    EXPECT_FALSE(device->isRunning());
    client.mark();

    // Read only after stop has returned, when the device no longer adds records.
    const auto& records = client.records();
    std::uint64_t previousHostTime = 0;
    for (std::size_t i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const auto& record = records[i];
        EXPECT_EQ(record.frames, kFrames);
        // Sample time advances by whole periods with no gap: the last record checked, i = 29,
        // holds 13920.
        EXPECT_EQ(record.sampleTime, double(i * kFrames));
        EXPECT_EQ(record.flags, TimeStampFlag::SampleTimeValid | TimeStampFlag::HostTimeValid);
        EXPECT_GE(record.hostTime, previousHostTime);
        previousHostTime = record.hostTime;
        EXPECT_EQ(record.outputBuffers, 2u);
        // One channel per buffer, so 480 * 4 = 1920 bytes each.
        EXPECT_EQ(record.outputBytes, kFrames * sizeof(float));
        EXPECT_TRUE(record.outputsSilentOnEntry);
        EXPECT_EQ(record.inputBuffers, 1);
        EXPECT_TRUE(record.inputSilent);
#if defined(__x86_64__) || defined(__aarch64__)
        EXPECT_TRUE(record.flushDenormals);
#endif
    }

    // Another device's periods pass; the stopped one calls nothing.
    auto witness = AudioDevice::openNull(kRate, 64);
    kxtest::SineClient witnessClient(440, 0.5f, kRate);
    witness->start(witnessClient);
    // 20 periods of 64 frames take about 27 ms, more than two of the stopped device's 10 ms
    // periods, so a device still running would have had time to call.
    ASSERT_TRUE(witnessClient.waitForCallbacks(20));
    witness->stop();
    EXPECT_EQ(client.callbacksAfterMark(), 0u);
}

TEST_F(NullDeviceConcurrency, RestartsFromSampleTimeZeroAndSwitchesClients) {
    auto device = AudioDevice::openNull(48000, 64, 1);
    kxtest::SineClient first(440, 0.5f, 48000);
    kxtest::SineClient second(440, 0.5f, 48000);

    device->start(first);
    ASSERT_TRUE(first.waitForCallbacks(3));
    // Starting again while running hands the device to the new client: the old one is done with
    // when start returns.
    device->start(second);
    // The mark comes straight after start returns, since from that point the first client must not
    // be called again.
    first.mark();
    ASSERT_TRUE(second.waitForCallbacks(5));
    EXPECT_EQ(first.callbacksAfterMark(), 0u);
    // The new client starts from 0 and does not continue the count of the first.
    EXPECT_EQ(second.records()[0].sampleTime, 0);
    EXPECT_EQ(second.records()[4].sampleTime, 4 * 64);
    // This device was opened without inputs, which the client records as -1; the device with one
    // input above gave 1.
    EXPECT_EQ(second.records()[0].inputBuffers, -1);

    device->stop();
    // Stopping a stopped device has no effect.
    device->stop();
    const auto before = second.callbacks();
    device->start(second);
    // The client's count goes on across restarts, so the wait is for two more than it already had.
    ASSERT_TRUE(second.waitForCallbacks(before + 2));
    EXPECT_TRUE(device->isRunning());
    // The clients are declared after the device and would go out of scope before it, so the
    // running device has to end here, while they still exist.
    device.reset(); // destroying a running device stops it
    second.mark();
    EXPECT_EQ(second.callbacksAfterMark(), 0u);
}

// A device whose configuration changes on demand, from whichever thread asks.
class ChangingDevice : public AudioDevice {
public:
    std::string name() const override { return "Changing"; }
    double sampleRate() const override { return 48000; }
    std::uint32_t bufferFrames() const override { return 256; }
    std::uint32_t outputChannels() const override { return 2; }
    std::uint32_t inputChannels() const override { return 0; }
    platform::SessionRoute route() const override { return {}; }
    // Starting and stopping do nothing, as the tests below need only the handler.
    void start(Client&) override {}
    void stop() override {}
    bool isRunning() const override { return false; }
    // The handler runs on the calling thread before this returns, so callers can check its effect
    // at once.
    void change() { configurationChanged(); }
};

class AudioDeviceConcurrency : public ::testing::Test {};

TEST_F(AudioDeviceConcurrency, HandlerSetOnOneThreadIsCalledFromAnother) {
    ChangingDevice device;
    device.change(); // no handler: nothing happens

    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::thread changer([&] {
        while (!done.load()) device.change();
    });
    // Each round replaces the handler while the other thread may be inside the previous one. Every
    // closure owns a counter of its own, so one freed too early would be written to after its
    // release.
    for (int i = 0; i < 2000; ++i) {
        auto counted = std::make_shared<int>(0); // captured state released off the calling thread
        device.setConfigurationChangeHandler([&calls, counted] {
            ++*counted;
            calls.fetch_add(1);
        });
    }
    done.store(true);
    // After the join no other thread calls the handler, so the count below is stable and one
    // change adds exactly one.
    changer.join();

    const int before = calls.load();
    device.change();
    EXPECT_EQ(calls.load(), before + 1);

    // A null handler removes the current one.
    device.setConfigurationChangeHandler(nullptr);
    device.change();
    EXPECT_EQ(calls.load(), before + 1);
}

TEST_F(AudioDeviceConcurrency, HandlerMayReplaceItselfWhileRunning) {
    ChangingDevice device;
    int first = 0;
    int second = 0;
    // The closure replaces itself while it is executing, so the device must neither hold a lock
    // that the setter needs nor destroy the closure under the call. The new handler takes effect
    // from the next change, so two changes leave each count at 1.
    device.setConfigurationChangeHandler([&] {
        ++first;
        device.setConfigurationChangeHandler([&] { ++second; });
    });
    device.change();
    device.change();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

} // namespace
