// Input through PulseAudio: a private daemon whose microphone (a real source, not a monitor)
// records a tone that pacat plays; the device's input and the capture source hear it at its
// pitch and level and at the server's rate, the record stream follows the input chosen, an input
// that stops delivering is silence, and the rate of the default device is the sink's before
// anything is opened.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/CaptureSource.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/StandardOutputCapture.hpp"

using platform::AudioDevice;
using platform::AudioSession;
using platform::SessionPort;
using kxtest::PulseServer;
using kxtest::ScopedEnvironment;

namespace {

constexpr double kToneFrequency = 523.25;
constexpr double kToneAmplitude = 0.4;

// No JACK server or ALSA output answers: the default device is PulseAudio's.
class PulseCapture : public testing::Test {
protected:
    void SetUp() override { AudioSession::sharedInstance().reset(); }
    void TearDown() override { AudioSession::sharedInstance().reset(); }

    /// A daemon with a microphone at `rate`, reached through PULSE_SERVER, playing the tone
    /// into the microphone for a minute.
    void startServer(unsigned rate) {
        address_.reset();
        player_.reset();
        server_ = std::make_unique<PulseServer>(rate, true);
        address_ = std::make_unique<ScopedEnvironment>("PULSE_SERVER", server_->address().c_str());
        player_ = server_->play(kxtest::toneSamples(kToneFrequency, kToneAmplitude, rate, std::size_t(60) * rate));
    }

    /// The blocks of `pactl list <what>` (one per item), each as its lines.
    std::vector<std::string> pactlBlocks(const std::string& what) const {
        const auto listing = server_->pactl({"list", what});
        EXPECT_EQ(listing.exitCode, 0) << listing.output;
        std::vector<std::string> blocks;
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '\t' && line[0] != ' ') blocks.emplace_back();
            if (!blocks.empty()) blocks.back() += line + "\n";
        }
        return blocks;
    }

    /// The source that the server says the record stream of `client` records from; empty when
    /// it lists no such stream.
    std::string recordedSource(const std::string& client = "Kestrix") const {
        std::map<std::string, std::string> sourceNames; // index → name
        const auto sources = server_->pactl({"list", "short", "sources"});
        std::istringstream lines(sources.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, name;
            if (fields >> index >> name) sourceNames[index] = name;
        }
        for (const auto& block : pactlBlocks("source-outputs")) {
            if (block.find("application.name = \"" + client + "\"") == std::string::npos) continue;
            const auto at = block.find("\tSource: ");
            if (at == std::string::npos) continue;
            std::istringstream index(block.substr(at + 9));
            std::string number;
            index >> number;
            return sourceNames[number];
        }
        return {};
    }

    static std::size_t silentFrames(const std::vector<float>& samples) {
        std::size_t count = 0;
        for (float sample : samples) count += std::abs(sample) < 1e-6f ? 1 : 0;
        return count;
    }

    const std::string absent_ = "kx-absent-" + std::to_string(::getpid());
    ScopedEnvironment noJack_{"JACK_DEFAULT_SERVER", absent_.c_str()};
    ScopedEnvironment noAlsa_{"ALSA_CONFIG_PATH", "/dev/null"};
    ScopedEnvironment choice_{"KX_AUDIO_DEVICE", nullptr};
    ScopedEnvironment name_{"KX_AUDIO_DEVICE_NAME", nullptr};
    std::unique_ptr<PulseServer> server_;
    std::unique_ptr<ScopedEnvironment> address_;
    std::unique_ptr<kxtest::ChildProcess> player_;
};

// The device records the session's preferred input beside its output, each period's input handed
// over with the period's output: played back out, the tone reaches the sink as well. Nothing is
// printed, and the server knows the client and both streams as Kestrix.
TEST_F(PulseCapture, TheMicrophonesToneArrivesThroughTheInputAtItsPitchAndLevelAtTheServersRate) {
    for (const unsigned rate : {48000u, 44100u}) {
        SCOPED_TRACE(rate);
        AudioSession::sharedInstance().reset();
        startServer(rate);
        kxtest::preferInput(*AudioDevice::openDefault(), PulseServer::kMicrophone);

        kxtest::InputRecorder recorder(std::size_t(rate) * 2, /*loopback=*/true);
        kxtest::StandardOutputCapture printed;
        auto device = AudioDevice::openDefault({.inputChannels = 2});
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name(), "PulseAudio (" + std::string(PulseServer::kDescription) + ")");
        EXPECT_EQ(device->sampleRate(), rate);
        EXPECT_EQ(device->inputChannels(), 2u);
        ASSERT_EQ(device->route().inputs.size(), 2u);
        EXPECT_EQ(device->route().inputs[0].uid, std::string(PulseServer::kMicrophone) + ":in_1");
        device->start(recorder);
        ASSERT_TRUE(recorder.waitUntilFull());
        std::string error;
        const auto played = server_->record(rate, error);
        EXPECT_EQ(recordedSource(), PulseServer::kMicrophone);
        const std::string clients = server_->pactl({"list", "clients"}).output;
        const std::string sinkInputs = server_->pactl({"list", "sink-inputs"}).output;
        device->stop();
        EXPECT_EQ(printed.take(), "");

        EXPECT_FALSE(recorder.calledWithoutInput());
        EXPECT_EQ(recorder.inputBuffers(), 2u);
        for (std::uint32_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            kxtest::expectTone(recorder.channel(c), rate, kToneFrequency, kToneAmplitude, 1.5);
        }
        ASSERT_FALSE(played.empty()) << error;
        std::vector<float> left;
        for (std::size_t i = 0; i < played.size(); i += 2) left.push_back(played[i]);
        kxtest::expectTone(left, rate, kToneFrequency, kToneAmplitude, 0.5);
        EXPECT_NE(clients.find("application.name = \"Kestrix\""), std::string::npos) << clients;
        EXPECT_NE(sinkInputs.find("media.name = \"Kestrix\""), std::string::npos) << sinkInputs;
    }
}

// The record stream moves to the input chosen while running; a monitor (what is played) or a
// source that is not there is refused, logged, and the stream stays where it is.
TEST_F(PulseCapture, SelectInputMovesTheRecordStreamWhileRunningAndRefusesMonitors) {
    startServer(48000);
    kxtest::preferInput(*AudioDevice::openDefault(), PulseServer::kSource); // a null source: silence
    kxtest::InputRecorder recorder(24000);
    auto device = AudioDevice::openDefault({.inputChannels = 2});
    device->start(recorder);
    ASSERT_TRUE(recorder.waitUntilFull());
    EXPECT_EQ(recordedSource(), PulseServer::kSource);
    EXPECT_EQ(silentFrames(recorder.channel(0)), 24000u);

    device->selectInput(SessionPort{SessionPort::LineIn, PulseServer::kMicrophoneDescription, PulseServer::kMicrophone});
    EXPECT_EQ(recordedSource(), PulseServer::kMicrophone);
    EXPECT_EQ(device->route().inputs[0].uid, std::string(PulseServer::kMicrophone) + ":in_1");
    // What was recorded before the move may still wait: the tone follows it.
    ASSERT_TRUE(recorder.waitForCallbacks(20));
    recorder.restart();
    ASSERT_TRUE(recorder.waitUntilFull());
    kxtest::expectTone(recorder.channel(0), 48000, kToneFrequency, kToneAmplitude, 0.4);

    for (const std::string refused : {std::string(PulseServer::kSink) + ".monitor", std::string("kx-no-such-source")}) {
        SCOPED_TRACE(refused);
        platform::LogCapture log;
        device->selectInput(SessionPort{SessionPort::LineIn, refused, refused});
        EXPECT_TRUE(log.contains(refused));
        EXPECT_EQ(recordedSource(), PulseServer::kMicrophone);
    }
    device->stop();
}

// Without a preferred input the server's default source is recorded, unless it is a monitor:
// then the first source that is not.
TEST_F(PulseCapture, WithoutAPreferredInputTheDefaultSourceIsRecordedButNeverAMonitor) {
    startServer(48000);
    const std::pair<std::string, std::string> cases[] = {
        {PulseServer::kMicrophone, PulseServer::kMicrophone},
        {std::string(PulseServer::kSink) + ".monitor", PulseServer::kSource},
    };
    for (const auto& [serverDefault, recorded] : cases) {
        SCOPED_TRACE(serverDefault);
        ASSERT_EQ(server_->pactl({"set-default-source", serverDefault}).exitCode, 0);
        auto device = AudioDevice::openDefault({.inputChannels = 2});
        EXPECT_EQ(device->inputChannels(), 2u);
        EXPECT_EQ(recordedSource(), recorded);
        EXPECT_EQ(device->route().inputs[1].uid, recorded + ":in_2");
    }
}

// A source that stops delivering (suspended) leaves the output running: its renders get silence
// as input, counted, and the tone again once it delivers.
TEST_F(PulseCapture, AnInputThatStopsDeliveringIsSilenceCountedWhileTheOutputGoesOn) {
    startServer(48000);
    kxtest::preferInput(*AudioDevice::openDefault(), PulseServer::kMicrophone);
    kxtest::InputRecorder recorder(24000);
    auto device = AudioDevice::openDefault({.inputChannels = 2});
    device->start(recorder);
    ASSERT_TRUE(recorder.waitUntilFull());
    const std::uint64_t xruns = device->xrunCount();

    ASSERT_EQ(server_->pactl({"suspend-source", PulseServer::kMicrophone, "1"}).exitCode, 0);
    ASSERT_TRUE(recorder.waitForCallbacks(20));
    recorder.restart();
    ASSERT_TRUE(recorder.waitUntilFull()) << "the output stopped with the input";
    EXPECT_EQ(silentFrames(recorder.channel(0)), 24000u);
    EXPECT_GT(device->xrunCount(), xruns);

    ASSERT_EQ(server_->pactl({"suspend-source", PulseServer::kMicrophone, "0"}).exitCode, 0);
    ASSERT_TRUE(recorder.waitForCallbacks(20));
    recorder.restart();
    ASSERT_TRUE(recorder.waitUntilFull());
    kxtest::expectTone(recorder.channel(0), 48000, kToneFrequency, kToneAmplitude, 0.4);
    device->stop();
}

// A source that goes away while the daemon lives: the daemon moves the record stream on to its
// default source, and the device follows, still recording, not lost.
TEST_F(PulseCapture, WhenItsSourceGoesAwayTheRecordStreamMovesOnAndTheDeviceFollows) {
    startServer(48000);
    ASSERT_EQ(server_->pactl({"set-default-source", PulseServer::kSource}).exitCode, 0);
    kxtest::preferInput(*AudioDevice::openDefault(), PulseServer::kMicrophone);
    kxtest::InputRecorder recorder(9600);
    auto device = AudioDevice::openDefault({.inputChannels = 2});
    device->start(recorder);
    ASSERT_TRUE(recorder.waitUntilFull());
    ASSERT_EQ(server_->pactl({"unload-module", "module-remap-source"}).exitCode, 0);
    EXPECT_EQ(recordedSource(), PulseServer::kSource);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (device->route().inputs[0].uid != std::string(PulseServer::kSource) + ":in_1" &&
           std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(recorder.waitForCallbacks(1));
    EXPECT_EQ(device->route().inputs[0].uid, std::string(PulseServer::kSource) + ":in_1");
    EXPECT_FALSE(device->isLost());
    // What the microphone recorded before may still be on its way; silence follows it.
    recorder.restart();
    ASSERT_TRUE(recorder.waitUntilFull());
    const auto& recorded = recorder.channel(0);
    EXPECT_EQ(silentFrames({recorded.begin() + 4800, recorded.end()}), 4800u);
    device->stop();
}

// The capture source records the preferred input at the source's rate on a record stream of its
// own, and tells the session nothing.
TEST_F(PulseCapture, TheCaptureSourceRecordsThePreferredInputAtItsRate) {
    startServer(44100);
    kxtest::preferInput(*AudioDevice::openDefault(), PulseServer::kMicrophone);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<float> samples;
    bool shaped = true;
    auto source = platform::CaptureSource::openDefault(
        [&](const platform::AudioBufferList& buffers, std::uint32_t frames, std::uint32_t channels, double rate) {
            std::lock_guard lock(mutex);
            shaped = shaped && channels == 2 && rate == 44100;
            const auto* first = static_cast<const float*>(buffers.buffers[0].data);
            samples.insert(samples.end(), first, first + frames);
            arrived.notify_all();
        });
    EXPECT_EQ(source->name(), "PulseAudio (" + std::string(PulseServer::kMicrophoneDescription) + ")");
    source->start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(15), [&] { return samples.size() >= 2 * 44100; }));
    }
    EXPECT_EQ(recordedSource("Kestrix Capture"), PulseServer::kMicrophone);
    source->stop();
    EXPECT_FALSE(source->isLost());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(shaped);
    kxtest::expectTone(samples, 44100, kToneFrequency, kToneAmplitude, 1.5);
    EXPECT_EQ(AudioSession::sharedInstance().outputLatency(), 0);
}

// Before any device opens, the rate is the one the sink gives a stream (not the server's default
// of 44.1 kHz), kept until asked again; a server that does not answer is given up on.
TEST_F(PulseCapture, TheDefaultDevicesRateIsTheSinksAndIsAskedAgainOnRequest) {
    PulseServer server(48000);
    ScopedEnvironment address("PULSE_SERVER", server.address().c_str());
    auto& session = AudioSession::sharedInstance();
    EXPECT_EQ(AudioDevice::defaultDeviceSampleRate(/*askAgain=*/true), 48000);
    EXPECT_EQ(session.sampleRate(), 48000);
    EXPECT_EQ(session.defaultDeviceSampleRate(), 48000);
    EXPECT_EQ(AudioDevice::openDefault()->sampleRate(), 48000);

    server.restart(44100);
    EXPECT_EQ(session.defaultDeviceSampleRate(), 48000); // kept
    EXPECT_EQ(session.defaultDeviceSampleRate(/*askAgain=*/true), 44100);
    EXPECT_EQ(AudioDevice::openDefault()->sampleRate(), 44100);

    // Another output named: asked anew.
    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=kx_fast", "rate=96000"}).exitCode, 0);
    {
        ScopedEnvironment named("KX_AUDIO_DEVICE_NAME", "kx_fast");
        EXPECT_EQ(session.defaultDeviceSampleRate(), 96000);
        EXPECT_EQ(AudioDevice::openDefault()->sampleRate(), 96000);
    }

    session.setPreferredSampleRate(22050);
    server.freeze(true);
    EXPECT_EQ(AudioDevice::defaultDeviceSampleRate(/*askAgain=*/true), std::nullopt);
    EXPECT_EQ(session.defaultDeviceSampleRate(), 22050);
    server.freeze(false);
    server.kill();
    EXPECT_EQ(AudioDevice::defaultDeviceSampleRate(/*askAgain=*/true), std::nullopt);
}

} // namespace
