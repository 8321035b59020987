#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioGraphTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "QueueTestSupport.hpp"

using kxtest::FakeDevice;
using platform::AudioBufferList;
using platform::AudioEngine;
using platform::AudioFormat;
using platform::AudioSession;

namespace {

class AudioEngineDevice : public testing::Test {
protected:
    void SetUp() override { AudioSession::sharedInstance().reset(); }
    void TearDown() override { AudioSession::sharedInstance().reset(); }

    std::shared_ptr<AudioEngine> engine = AudioEngine::make();
};

TEST_F(AudioEngineDevice, StartsTheDeviceAndFillsItsPeriodsFromTheGraph)
{
    auto device = std::make_shared<FakeDevice>(44100, 128, 2, 0);
    engine->setDevice(device);
    EXPECT_EQ(engine->device(), device);
    auto ramp = kxtest::rampSource();
    engine->attach(ramp);
    engine->connect(ramp, engine->mainMixerNode(), std::nullopt);
    EXPECT_EQ(engine->mainMixerNode()->outputFormat(0), AudioFormat::standard(44100, 2));
    EXPECT_FALSE(device->period(128)); // not started

    engine->start();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(device->starts.load(), 1);
    EXPECT_EQ(AudioSession::sharedInstance().sampleRate(), 44100);
    EXPECT_DOUBLE_EQ(AudioSession::sharedInstance().ioBufferDuration(), 128.0 / 44100);
    ASSERT_EQ(AudioSession::sharedInstance().currentRoute().outputs.size(), 1u);
    EXPECT_EQ(AudioSession::sharedInstance().currentRoute().outputs[0].uid, "fake:out");

    // Periods longer than the prepared size render as several cycles, seamlessly.
    std::int64_t next = 0;
    for (std::uint32_t frames : {128u, 300u, 5u}) {
        ASSERT_TRUE(device->period(frames));
        for (std::uint32_t i = 0; i < frames; ++i, ++next) {
            ASSERT_EQ(device->output[0][i], static_cast<float>(next)) << "frame " << next;
            ASSERT_EQ(device->output[1][i], static_cast<float>(next)) << "frame " << next;
        }
    }
    EXPECT_EQ(ramp->lastRenderTime().sampleTime(), 428); // the last cycle of the last period
    EXPECT_TRUE(ramp->lastRenderTime().isHostTimeValid());

    engine->pause();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(device->period(128));
    engine->start();
    EXPECT_EQ(device->starts.load(), 2);
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(device->stops.load(), 2);
    EXPECT_FALSE(device->period(128));
}

TEST_F(AudioEngineDevice, FeedsTheDeviceInputToTheInputNode)
{
    auto device = std::make_shared<FakeDevice>(48000, 64, 2, 1);
    engine->setDevice(device);
    auto input = engine->inputNode();
    EXPECT_EQ(input->outputFormat(0), AudioFormat::standard(48000, 1));
    engine->connect(input, engine->mainMixerNode(), std::nullopt);
    engine->start();

    std::vector<float> samples(64);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.01f * static_cast<float>(i);
    AudioBufferList list;
    list.numberBuffers = 1;
    list.buffers[0] = {1, 64 * sizeof(float), samples.data()};
    ASSERT_TRUE(device->period(64, &list));
    EXPECT_EQ(device->output[0], samples);
    EXPECT_EQ(device->output[1], samples);

    ASSERT_TRUE(device->period(64)); // no input this period: silence
    EXPECT_EQ(device->output[1], std::vector<float>(64, 0.0f));
}

TEST_F(AudioEngineDevice, ConfigurationChangeStopsTheEngineAndNotifiesWithTheEngineAsSender)
{
    auto device = std::make_shared<FakeDevice>(48000, 256, 2, 0);
    engine->setDevice(device);
    engine->mainMixerNode();
    kxtest::Recorder<const void*> senders;
    auto center = platform::NotificationCenter::defaultCenter();
    auto token = center->addObserver(platform::kEngineConfigurationChangeNotification, nullptr,
                                      [&](const platform::Notification& note) { senders.add(note.sender); });

    engine->start();
    ASSERT_TRUE(device->period(256));
    device->changeConfiguration();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(device->stops.load(), 1);
    EXPECT_FALSE(device->period(256));
    EXPECT_EQ(senders.values(), std::vector<const void*>{engine.get()});

    // Not running: nothing to report.
    device->changeConfiguration();
    EXPECT_EQ(senders.values().size(), 1u);

    // The engine starts again on the same device.
    engine->start();
    EXPECT_TRUE(device->period(256));
    center->removeObserver(token);
}

TEST_F(AudioEngineDevice, ADeviceThatWillNotStartLeavesTheEngineStopped)
{
    auto device = std::make_shared<FakeDevice>(48000, 256, 2, 0);
    device->refuseStart = true;
    engine->setDevice(device);
    engine->mainMixerNode();
    EXPECT_THROW(engine->start(), platform::Error);
    EXPECT_FALSE(engine->isRunning());
    device->refuseStart = false;
    engine->start();
    EXPECT_TRUE(engine->isRunning());
}

TEST_F(AudioEngineDevice, ReplacingTheDeviceStopsTheEngineOnTheOldOne)
{
    auto first = std::make_shared<FakeDevice>(48000, 256, 2, 0);
    auto second = std::make_shared<FakeDevice>(44100, 512, 2, 0);
    engine->setDevice(first);
    engine->mainMixerNode();
    engine->start();
    engine->setDevice(second);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(first->stops.load(), 1);
    first->changeConfiguration(); // no longer the engine's device: ignored
    engine->start();
    EXPECT_TRUE(second->period(512));
    EXPECT_EQ(engine->mainMixerNode()->outputFormat(0).sampleRate(), 44100);
}

// A device lost for good: the engine renders into a null device of the lost one's rate, period
// and channels at once, and moves to the device's successor once one can be opened; a successor
// that will not start leaves it on the null device, still watching.
TEST_F(AudioEngineDevice, ALostDeviceIsReplacedByTheNullDeviceUntilItsSuccessorStarts)
{
    platform::MainQueue::bindToCurrentThread();
    auto center = platform::NotificationCenter::defaultCenter();
    std::vector<std::uint64_t> reasons; // main thread
    auto routeToken = center->addObserver(platform::kSessionRouteChangeNotification, nullptr,
                                          [&](const platform::Notification& note) {
                                              reasons.push_back(std::any_cast<std::uint64_t>(
                                                  note.userInfo.at(platform::kSessionRouteChangeReasonKey)));
                                          });
    kxtest::Recorder<const void*> senders;
    kxtest::Signal changes;
    auto changeToken = center->addObserver(platform::kEngineConfigurationChangeNotification, nullptr,
                                           [&](const platform::Notification& note) {
                                               senders.add(note.sender);
                                               changes.notify();
                                           });
    auto lost = std::make_shared<FakeDevice>(48000, 256, 2, 1);
    engine->setDevice(lost);
    kxtest::Signal tapped;
    engine->mainMixerNode()->installTap(0, 256, AudioFormat(),
                                        [&](const platform::PCMBuffer&, const platform::AudioTime&) { tapped.notify(); });
    engine->start();
    platform::MainQueue::runPending();
    reasons.clear();

    lost->lose();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(lost->stops.load(), 1);
    const auto standIn = engine->device();
    ASSERT_EQ(standIn->name(), "Null");
    EXPECT_EQ(standIn->sampleRate(), 48000);
    EXPECT_EQ(standIn->bufferFrames(), 256u);
    EXPECT_EQ(standIn->outputChannels(), 2u);
    EXPECT_EQ(standIn->inputChannels(), 1u);
    EXPECT_TRUE(tapped.waitFor(tapped.count() + 4)) << "the null device does not render the graph";
    EXPECT_EQ(senders.values(), std::vector<const void*>{engine.get()});

    auto successor = std::make_shared<FakeDevice>(44100, 512, 2, 0);
    successor->refuseStart = true;
    lost->setSuccessor(successor);
    ASSERT_TRUE(changes.waitFor(2));
    EXPECT_EQ(engine->device(), standIn);
    EXPECT_TRUE(engine->isRunning());

    successor->refuseStart = false;
    ASSERT_TRUE(changes.waitFor(3));
    EXPECT_EQ(engine->device(), successor);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(successor->starts.load(), 1);
    EXPECT_EQ(engine->mainMixerNode()->outputFormat(0).sampleRate(), 44100);
    EXPECT_TRUE(successor->period(512));
    EXPECT_EQ(senders.values(), (std::vector<const void*>{engine.get(), engine.get(), engine.get()}));
    platform::MainQueue::runPending();
    EXPECT_EQ(reasons, (std::vector<std::uint64_t>{2, 1}));

    engine->mainMixerNode()->removeTap(0);
    engine->stop();
    center->removeObserver(routeToken);
    center->removeObserver(changeToken);
}

// A client that tells what it saw of each period, and which came first: its call or the graph's
// render of that period.
class PeriodClient final : public platform::AudioDevice::Client {
public:
    void renderDevice(std::uint32_t frames, const AudioBufferList*, AudioBufferList& output,
                      const platform::AudioTimeStamp& timeStamp) noexcept override {
        if (count < calls.size()) calls[count++] = {frames, timeStamp.sampleTime, rendered};
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c)
            for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = 1e6f; // scratch
    }
    struct Call {
        std::uint32_t frames;
        double sampleTime;
        int renderedBefore;
    };
    std::array<Call, 8> calls{}; // the fake device's periods run on the test's thread
    std::size_t count = 0;
    int rendered = 0;
};

// The period device ticks with the engine's device, before the graph renders each period, at that
// device's rate; the device's output is the graph's alone; after stop its client is not called.
TEST_F(AudioEngineDevice, APeriodDeviceTicksWithTheEnginesDeviceBeforeTheGraph)
{
    auto device = std::make_shared<FakeDevice>(48000, 128, 2, 0);
    engine->setDevice(device);
    PeriodClient client;
    auto counted = platform::SourceNode::make(
        [&client](bool&, const platform::AudioTimeStamp&, std::uint32_t frames, AudioBufferList& output) -> platform::OSStatus {
            ++client.rendered;
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c)
                for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = 0.25f;
            return platform::RenderStatus::NoErr;
        },
        AudioFormat::standard(48000, 1));
    engine->attach(counted);
    engine->connect(counted, engine->mainMixerNode(), std::nullopt);

    const auto period = engine->makePeriodDevice();
    EXPECT_EQ(period->name(), "period of Fake");
    EXPECT_EQ(period->outputChannels(), 2u);
    period->start(client);
    EXPECT_TRUE(period->isRunning());
    engine->start();
    EXPECT_EQ(period->sampleRate(), 48000);
    EXPECT_EQ(period->bufferFrames(), 128u);
    for (std::uint32_t frames : {128u, 64u, 128u}) ASSERT_TRUE(device->period(frames));
    ASSERT_EQ(client.count, 3u);
    double sampleTime = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(client.calls[i].frames, i == 1 ? 64u : 128u);
        EXPECT_EQ(client.calls[i].sampleTime, sampleTime);
        EXPECT_EQ(client.calls[i].renderedBefore, static_cast<int>(i)) << "the graph rendered first";
        sampleTime += client.calls[i].frames;
    }
    EXPECT_EQ(device->output[0][0], 0.25f) << "the period client's scratch reached the device";

    period->stop();
    EXPECT_FALSE(period->isRunning());
    ASSERT_TRUE(device->period(128));
    EXPECT_EQ(client.count, 3u);

    // Four can tick at once; a fifth is refused.
    std::vector<std::shared_ptr<platform::AudioDevice>> periods;
    std::vector<PeriodClient> clients(5);
    for (int i = 0; i < 4; ++i) {
        periods.push_back(engine->makePeriodDevice());
        periods.back()->start(clients[static_cast<std::size_t>(i)]);
    }
    auto fifth = engine->makePeriodDevice();
    EXPECT_THROW(fifth->start(clients[4]), platform::Error);
    ASSERT_TRUE(device->period(128));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(clients[static_cast<std::size_t>(i)].count, 1u);
    periods.clear(); // destroyed running: stopped first
    ASSERT_TRUE(device->period(128));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(clients[static_cast<std::size_t>(i)].count, 1u);
    engine->stop();
}

// A device that comes back at another rate: the period device hears it, the device stays silent
// until the graph moves (rendered at a rate it was not made for, it would play out of tune and off
// time), and the connections at the old rate, made so or following their source's, move to the new
// one (one at a third rate stays).
TEST_F(AudioEngineDevice, AfterTheDeviceReturnsAtAnotherRateTheConnectionsMoveToIt)
{
    auto lost = std::make_shared<FakeDevice>(48000, 256, 2, 0);
    engine->setDevice(lost);
    auto ramp = kxtest::rampSource();
    auto slow = kxtest::rampSource();
    auto mixer = platform::MixerNode::make();
    engine->attach(ramp);
    engine->attach(slow);
    engine->attach(mixer);
    engine->connect(ramp, mixer, std::nullopt); // follows the ramp's own 48 kHz
    engine->connect(slow, mixer, AudioFormat::standard(22050, 1));
    engine->connect(mixer, engine->mainMixerNode(), AudioFormat::standard(48000, 2));

    const auto period = engine->makePeriodDevice();
    kxtest::Signal heard;
    std::atomic<double> rateHeard{0};
    period->setConfigurationChangeHandler([&] {
        rateHeard.store(period->sampleRate());
        heard.notify();
    });
    engine->start();

    auto successor = std::make_shared<FakeDevice>(44100, 256, 2, 0);
    lost->setSuccessor(successor);
    lost->lose();
    ASSERT_TRUE(heard.waitFor(2)) << "the period device heard of the return";
    EXPECT_EQ(rateHeard.load(), 44100);
    EXPECT_EQ(engine->device(), successor);
    const auto sounds = [](const FakeDevice& device) {
        return std::any_of(device.output[0].begin(), device.output[0].end(), [](float x) { return x != 0; });
    };
    ASSERT_TRUE(successor->period(256));
    EXPECT_FALSE(sounds(*successor)) << "rendered before the graph moved to the device's rate";

    engine->moveConnectionsToSampleRate(48000, 44100);
    EXPECT_EQ(mixer->inputFormat(0), AudioFormat::standard(44100, 1));
    EXPECT_EQ(mixer->inputFormat(1), AudioFormat::standard(22050, 1));
    EXPECT_EQ(mixer->outputFormat(0), AudioFormat::standard(44100, 2));
    ASSERT_TRUE(successor->period(256));
    EXPECT_TRUE(sounds(*successor));

    // Lost again, it comes back at 48 kHz and the graph does not move: silent; back at the graph's
    // 44.1 kHz before it moved, it sounds at once.
    auto third = std::make_shared<FakeDevice>(48000, 256, 2, 0);
    auto fourth = std::make_shared<FakeDevice>(44100, 256, 2, 0);
    third->setSuccessor(fourth);
    successor->setSuccessor(third);
    successor->lose(); // the period device hears the loss and the return
    ASSERT_TRUE(heard.waitFor(4));
    ASSERT_EQ(engine->device(), third);
    ASSERT_TRUE(third->period(256));
    EXPECT_FALSE(sounds(*third));
    third->lose();
    ASSERT_TRUE(heard.waitFor(6));
    ASSERT_EQ(engine->device(), fourth);
    ASSERT_TRUE(fourth->period(256));
    EXPECT_TRUE(sounds(*fourth));
    // Nothing at that rate, or no rate at all: nothing moves.
    engine->moveConnectionsToSampleRate(96000, 48000);
    engine->moveConnectionsToSampleRate(44100, std::nan(""));
    EXPECT_EQ(mixer->outputFormat(0), AudioFormat::standard(44100, 2));
    engine->stop();
}

} // namespace

// The same graph on the null device: rendered in real time on its timer thread, and heard
// through a tap on the main mixer.
TEST_F(AudioEngineDevice, NullDeviceRendersTheGraphInRealTime)
{
    engine->setDevice(platform::AudioDevice::openNull(kxtest::kGraphRate, 256, 2, 0));
    auto sine = kxtest::sineSource(440);
    engine->attach(sine);
    engine->connect(sine, engine->mainMixerNode(), std::nullopt);

    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<float> heard;
    std::vector<std::int64_t> times;
    engine->mainMixerNode()->installTap(
        0, 1024, AudioFormat(), [&](const platform::PCMBuffer& buffer, const platform::AudioTime& when) {
            std::lock_guard lock(mutex);
            heard.insert(heard.end(), buffer.floatChannelData()[0], buffer.floatChannelData()[0] + buffer.frameLength());
            times.push_back(when.sampleTime());
            delivered.notify_all();
        });
    const auto started = std::chrono::steady_clock::now();
    engine->start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(delivered.wait_for(lock, std::chrono::seconds(10), [&] { return times.size() >= 4; }));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    engine->mainMixerNode()->removeTap(0);
    engine->stop();

    std::lock_guard lock(mutex);
    // Four taps of 1024 frames at 48 kHz cannot arrive sooner than their real duration.
    EXPECT_GE(elapsed, 3 * 1024 / kxtest::kGraphRate);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1024);
    const auto first = times.front();
    for (std::size_t i = 0; i < 4 * 1024; ++i)
        ASSERT_NEAR(heard[i], kxtest::sineAt(440, first + static_cast<std::int64_t>(i)), 1e-5) << i;
}
