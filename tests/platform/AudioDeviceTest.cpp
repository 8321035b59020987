#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "DeviceTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Session/AudioSession.hpp"

using platform::AudioDevice;
using platform::AudioSession;
using platform::SessionPort;
namespace TimeStampFlag = platform::TimeStampFlag;

namespace {

/// Sets an environment variable for the test's duration.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) previous_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (previous_)
            setenv(name_.c_str(), previous_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

class SessionResetTest : public ::testing::Test {
protected:
    void SetUp() override { AudioSession::sharedInstance().reset(); }
    void TearDown() override { AudioSession::sharedInstance().reset(); }
};

class NullDeviceTest : public SessionResetTest {};
class NullDeviceConcurrency : public SessionResetTest {};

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
    ASSERT_EQ(route.outputs.size(), 2u);
    ASSERT_EQ(route.inputs.size(), 1u);
    EXPECT_EQ(route.outputs[0].portType, SessionPort::LineOut);
    EXPECT_EQ(route.outputs[1].portName, "out_2");
    EXPECT_EQ(route.inputs[0].portType, SessionPort::LineIn);
    EXPECT_EQ(route.inputs[0].portName, "in_1");
    EXPECT_NE(route.outputs[0].uid, route.outputs[1].uid);
}

TEST_F(NullDeviceTest, RefusesConfigurationsItCannotRun) {
    struct Case {
        double rate;
        std::uint32_t frames, outputs, inputs;
    };
    for (const Case& item : {Case{0, 512, 2, 0}, Case{-44100, 512, 2, 0}, Case{std::nan(""), 512, 2, 0},
                             Case{44100, 0, 2, 0}, Case{44100, 512, 65, 0}, Case{44100, 512, 2, 65}}) {
        SCOPED_TRACE(testing::Message() << item.rate << " Hz, " << item.frames << " frames, " << item.outputs
                                        << " out, " << item.inputs << " in");
        try {
            AudioDevice::openNull(item.rate, item.frames, item.outputs, item.inputs);
            ADD_FAILURE() << "opened";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
            EXPECT_EQ(error.code(), -50);
        }
    }
    EXPECT_NO_THROW(AudioDevice::openNull(44100, 512, 64, 64));
}

TEST_F(NullDeviceTest, DefaultIsTheNullDeviceWhenAskedForAndFollowsTheSessionsPreferences) {
    ScopedEnvironment choice("KX_AUDIO_DEVICE", "null");
    auto& session = AudioSession::sharedInstance();
    session.setPreferredSampleRate(48000);
    session.setPreferredIOBufferDuration(0.005);

    auto device = AudioDevice::openDefault({.outputChannels = 3, .inputChannels = 1});
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "Null");
    EXPECT_EQ(device->sampleRate(), 48000);
    EXPECT_EQ(device->bufferFrames(), 240u);
    EXPECT_EQ(device->outputChannels(), 3u);
    EXPECT_EQ(device->inputChannels(), 1u);
}

TEST_F(NullDeviceConcurrency, RendersInRealTimeOnItsOwnThreadUntilStopped) {
    constexpr double kRate = 48000;
    constexpr std::uint32_t kFrames = 480; // 10 ms periods
    auto device = AudioDevice::openNull(kRate, kFrames, 2, 1);
    kxtest::SineClient client(440, 0.5f, kRate);

    const auto started = std::chrono::steady_clock::now();
    device->start(client);
    EXPECT_TRUE(device->isRunning());
    EXPECT_EQ(AudioSession::sharedInstance().sampleRate(), kRate);
    EXPECT_DOUBLE_EQ(AudioSession::sharedInstance().ioBufferDuration(), kFrames / kRate);
    EXPECT_EQ(AudioSession::sharedInstance().currentRoute().outputs.size(), 2u);

    // 30 periods are 0.3 s of audio; the deadlines are absolute, so they cannot be done sooner
    // than 29 periods after the start.
    ASSERT_TRUE(client.waitForCallbacks(30));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(elapsed, 29 * kFrames / kRate - 0.001);
    EXPECT_LT(elapsed, 10.0);

    device->stop();
    EXPECT_FALSE(device->isRunning());
    client.mark();

    const auto& records = client.records();
    std::uint64_t previousHostTime = 0;
    for (std::size_t i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const auto& record = records[i];
        EXPECT_EQ(record.frames, kFrames);
        EXPECT_EQ(record.sampleTime, double(i * kFrames));
        EXPECT_EQ(record.flags, TimeStampFlag::SampleTimeValid | TimeStampFlag::HostTimeValid);
        EXPECT_GE(record.hostTime, previousHostTime);
        previousHostTime = record.hostTime;
        EXPECT_EQ(record.outputBuffers, 2u);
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
    first.mark();
    ASSERT_TRUE(second.waitForCallbacks(5));
    EXPECT_EQ(first.callbacksAfterMark(), 0u);
    EXPECT_EQ(second.records()[0].sampleTime, 0);
    EXPECT_EQ(second.records()[4].sampleTime, 4 * 64);
    EXPECT_EQ(second.records()[0].inputBuffers, -1);

    device->stop();
    device->stop();
    const auto before = second.callbacks();
    device->start(second);
    ASSERT_TRUE(second.waitForCallbacks(before + 2));
    EXPECT_TRUE(device->isRunning());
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
    void start(Client&) override {}
    void stop() override {}
    bool isRunning() const override { return false; }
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
    for (int i = 0; i < 2000; ++i) {
        auto counted = std::make_shared<int>(0); // captured state released off the calling thread
        device.setConfigurationChangeHandler([&calls, counted] {
            ++*counted;
            calls.fetch_add(1);
        });
    }
    done.store(true);
    changer.join();

    const int before = calls.load();
    device.change();
    EXPECT_EQ(calls.load(), before + 1);

    device.setConfigurationChangeHandler(nullptr);
    device.change();
    EXPECT_EQ(calls.load(), before + 1);
}

TEST_F(AudioDeviceConcurrency, HandlerMayReplaceItselfWhileRunning) {
    ChangingDevice device;
    int first = 0;
    int second = 0;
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
