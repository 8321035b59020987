/*
 * Checks a JACK audio device against a live server, with JACK's own command-line tools as the
 * independent witness for rate, period, ports, connections and latencies. A typical test opens a
 * device, starts it with a client whose callback runs on JACK's thread, waits with a bound for
 * callbacks or notifications, stops the device and then reads what the client kept. Tests that
 * leave the server's settings alone share one fixture; those that resize or stop it start a
 * private server. Both fixtures reset the process-wide audio session before and after, since the
 * device publishes its rate, period and latency there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/RenderGuard.hpp"

using platform::AudioDevice;
using platform::AudioDeviceOptions;
using platform::AudioSession;
using platform::SessionPort;
namespace TimeStampFlag = platform::TimeStampFlag;
using kxtest::expectRecordedSine;
using kxtest::recordOneSecond;

namespace {

/// Counts configuration changes; waited on with a bound.
class ChangeCounter {
public:
    // The closure holds a bare pointer to this counter, so the counter has to outlive whatever may
    // still call the handler. The lock is needed because the call comes from another thread than
    // the one that waits.
    std::function<void()> handler() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Counts from construction, not from this call: if the handler has already run once,
    // waitFor(1) returns at once, so a change that beats the wait is not missed. Returns false
    // when the time runs out.
    bool waitFor(int count, double seconds = 10.0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Text without a newline comes back whole, because find then gives npos and substr takes
// everything.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

/// kx_jack_tone, which the build puts beside the test executable.
std::string jackTonePath() {
    // The link /proc/self/exe leads to the running executable, so the path does not depend on the
    // working directory.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kx_jack_tone").string();
}

/// The port kx_jack_tone prints once it plays, waited for (at most 15 s); empty when it ended.
std::string waitForTonePort(kxtest::ChildProcess& tone, const std::filesystem::path& output) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // Doubles as the pause between polls: it waits up to 50 ms for the process to end. Output
        // is accepted only once it holds a newline, so a half-written port name is not returned. A
        // timeout gives the same empty string as an early exit.
        if (tone.waitFor(0.05)) return {};
        const std::string text = kxtest::readText(output);
        if (text.find('\n') != std::string::npos) return firstLine(text);
    }
    return {};
}

/// The lines of `jack_lsp -c` that follow a port: the ports it is connected to.
std::vector<std::string> connectionsOf(const std::string& port, const std::vector<std::string>& environment = {}) {
    // In this listing a port's name starts in the first column and its connections follow,
    // indented by spaces. With "KxConnected:out_1" followed by "   system:playback_1", the result
    // for KxConnected:out_1 is {"system:playback_1"}. A port that is not listed gives an empty
    // result, just like one without connections.
    const auto listing = kxtest::runProgram({"jack_lsp", "-c"}, 10.0, environment).output;
    std::vector<std::string> connections;
    bool inPort = false;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            // Compares the whole line, so out_1 does not also pick up the connections of a port
            // such as out_10.
            inPort = line == port;
        } else if (inPort) {
            connections.push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    return connections;
}

/// Waits (bounded) until the session's output latency satisfies `predicate`: the device reports
/// JACK's latency recomputations (after connections, after a period change) from a thread of its own.
bool waitForOutputLatency(const std::function<bool(double)>& predicate) {
    // The predicate is tried before the clock is looked at, so a latency that already fits returns
    // true without a sleep. After 10 s without a match the result is false, which the callers
    // assert on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate(AudioSession::sharedInstance().outputLatency())) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The session is one object for the whole process. Without the resets, a rate or latency left by
// one test could satisfy or break an expectation in the next.
class JackDeviceTest : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        AudioSession::sharedInstance().reset();
    }
    void TearDown() override { AudioSession::sharedInstance().reset(); }
};

TEST_F(JackDeviceTest, DefaultDeviceIsAJackClientWithTheServersConfiguration) {
    auto device = AudioDevice::openDefault({.autoConnect = false});
    ASSERT_TRUE(device);
    // The prefix test also rules out the null device, which openDefault returns when no server
    // answers.
    ASSERT_EQ(device->name().rfind("JACK (Kestrix", 0), 0u) << device->name();

    const auto rate = kxtest::runProgram({"jack_samplerate"});
    const auto frames = kxtest::runProgram({"jack_bufsize"});
    ASSERT_EQ(rate.exitCode, 0) << rate.output;
    ASSERT_EQ(frames.exitCode, 0) << frames.output;
    // The tools ask the server directly, so the device's figures are compared with the server's
    // own and not with constants that would tie the test to one configuration.
    EXPECT_EQ(device->sampleRate(), std::stod(firstLine(rate.output)));
    EXPECT_EQ(device->bufferFrames(), std::stoul(firstLine(frames.output)));
    EXPECT_EQ(device->outputChannels(), 2u);
    EXPECT_EQ(device->inputChannels(), 0u);

    const auto route = device->route();
    EXPECT_TRUE(route.inputs.empty());
    ASSERT_EQ(route.outputs.size(), 2u);
    const std::string listing = kxtest::runProgram({"jack_lsp"}).output;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& port = route.outputs[i];
        EXPECT_EQ(port.portType, SessionPort::LineOut);
        EXPECT_EQ(port.portName, "out_" + std::to_string(i + 1));
        // A uid has the form client:port. Dropping everything up to the first colon must leave the
        // port's name, as in "KxNamed:out_1" and "out_1".
        EXPECT_EQ(port.uid.substr(port.uid.find(':') + 1), port.portName);
        // The added newline makes the match end where the port's name ends, so a longer name with
        // the same beginning does not count.
        EXPECT_NE(listing.find(port.uid + "\n"), std::string::npos) << listing;
    }
}

TEST_F(JackDeviceTest, ClientNameAndInputPortsAreConfigurable) {
    auto device = AudioDevice::openJack({.outputChannels = 1, .inputChannels = 3, .clientName = "KxNamed"});
    const auto route = device->route();
    ASSERT_EQ(route.outputs.size(), 1u);
    ASSERT_EQ(route.inputs.size(), 3u);
    EXPECT_EQ(route.outputs[0].uid, "KxNamed:out_1");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(route.inputs[i].portType, SessionPort::LineIn);
        EXPECT_EQ(route.inputs[i].uid, "KxNamed:in_" + std::to_string(i + 1));
    }
    const std::string listing = kxtest::runProgram({"jack_lsp"}).output;
    EXPECT_NE(listing.find("KxNamed:in_3\n"), std::string::npos) << listing;

    // A second client of the same name gets a name of its own.
    auto twin = AudioDevice::openJack({.outputChannels = 1, .clientName = "KxNamed"});
    // The first device is still open here, which is what keeps its name taken.
    EXPECT_NE(twin->route().outputs[0].uid, "KxNamed:out_1");
}

TEST_F(JackDeviceTest, WithoutAServerTheDefaultIsTheNullDeviceAndJackIsAnError) {
    // No server is started under this private name, so the outcome does not depend on the server
    // the fixture provides. The same options must give a fallback from openDefault and an
    // exception from openJack.
    const AudioDeviceOptions absent{.serverName = kxtest::JackServer::privateName("absent")};
    auto device = AudioDevice::openDefault(absent);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "Null");
    // A try block rather than a throw assertion, because the error's domain, code and reason are
    // examined too. ADD_FAILURE is reached only if openJack returns normally.
    try {
        AudioDevice::openJack(absent);
        ADD_FAILURE() << "opened a client of a server that does not run";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        EXPECT_EQ(error.code(), 0x73746f70); // 'stop'
        EXPECT_FALSE(error.failureReason().value_or("").empty());
    }
}

TEST_F(JackDeviceTest, RendersASineThatJackRecRecords) {
    auto device = AudioDevice::openDefault({.autoConnect = false});
    ASSERT_TRUE(device);
    kxtest::SineClient client(440, 0.5f, device->sampleRate());
    device->start(client);
    // Waiting for two callbacks makes sure the sine is being rendered before the recorder connects
    // to the ports.
    ASSERT_TRUE(client.waitForCallbacks(2));

    const auto route = device->route();
    const auto path = kxtest::temporaryPath("kx-jackrec", ".wav");
    const kxtest::RemoveOnExit removePath(path);
    const auto recording = recordOneSecond(route, path);
    // Stopped before the exit code is asserted: a failing ASSERT returns from the test at once,
    // and the client, declared after the device, would be destroyed first while the device could
    // still call it.
    device->stop();
    ASSERT_EQ(recording.exitCode, 0) << recording.output;

    expectRecordedSine(path, device->sampleRate());
}

TEST_F(JackDeviceTest, EngineOnJackPlaysASineNodeThatJackRecRecords) {
    auto device = AudioDevice::openDefault({.autoConnect = false});
    ASSERT_TRUE(device);
    const double rate = device->sampleRate();
    // The source keeps its phase between callbacks, so the sine runs on without a jump at buffer
    // boundaries. At 48000 Hz the step is 2π · 440 / 48000, about 0.0576 radians a frame.
    auto sine = platform::SourceNode::make(
        [step = 2 * std::numbers::pi * 440 / rate, phase = 0.0](bool&, const platform::AudioTimeStamp&,
                                                                 std::uint32_t frames,
                                                                 platform::AudioBufferList& output) mutable {
            for (std::uint32_t i = 0; i < frames; ++i, phase += step) {
                const auto value = static_cast<float>(0.5 * std::sin(phase));
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            // Wrapping by whole turns leaves the sine unchanged and keeps the phase small, so
            // adding the tiny step does not lose precision over a long run.
            phase = std::fmod(phase, 2 * std::numbers::pi);
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(rate, 1));
    auto engine = platform::AudioEngine::make();
    // The device is set before the graph is connected and started, so the engine renders to the
    // JACK client whose ports the recorder is given below.
    engine->setDevice(device);
    engine->attach(sine);
    engine->connect(sine, engine->mainMixerNode(), std::nullopt);
    engine->start();
    ASSERT_TRUE(engine->isRunning());

    const auto route = device->route();
    const auto path = kxtest::temporaryPath("kx-engine-jackrec", ".wav");
    const kxtest::RemoveOnExit removePath(path);
    const auto recording = recordOneSecond(route, path);
    engine->stop();
    ASSERT_EQ(recording.exitCode, 0) << recording.output;

    expectRecordedSine(path, device->sampleRate());
}

TEST_F(JackDeviceTest, CallbacksCarryContiguousTimeStampsAndPortBuffers) {
    auto device = AudioDevice::openDefault({.autoConnect = false});
    kxtest::SineClient client(440, 0.5f, device->sampleRate());
    device->start(client);
    EXPECT_TRUE(device->isRunning());
    ASSERT_TRUE(client.waitForCallbacks(kxtest::SineClient::kRecorded));
    // The device is stopped before the records are read, so the render thread is no longer writing
    // them.
    device->stop();
    EXPECT_FALSE(device->isRunning());

    const std::uint32_t frames = device->bufferFrames();
    // The expected time is the running sum of the frames rendered so far. With periods of 256
    // frames the stamps must read 0, 256, 512 and so on; a gap or a repeated period breaks the
    // sequence.
    double expectedSampleTime = 0;
    std::uint64_t previousHostTime = 0;
    for (std::size_t i = 0; i < kxtest::SineClient::kRecorded; ++i) {
        SCOPED_TRACE(i);
        const auto& record = client.records()[i];
        EXPECT_EQ(record.frames, frames);
        EXPECT_EQ(record.sampleTime, expectedSampleTime);
        expectedSampleTime += record.frames;
        EXPECT_EQ(record.flags, TimeStampFlag::SampleTimeValid | TimeStampFlag::HostTimeValid);
        // Host times may be equal but must not go back.
        EXPECT_GE(record.hostTime, previousHostTime);
        previousHostTime = record.hostTime;
        EXPECT_EQ(record.outputBuffers, 2u);
        EXPECT_EQ(record.outputBytes, frames * sizeof(float));
        EXPECT_TRUE(record.outputsSilentOnEntry);
        // The client records -1 for this device, which has no input ports. With two input ports it
        // records 2, as the input test further down expects.
        EXPECT_EQ(record.inputBuffers, -1);
#if defined(__x86_64__) || defined(__aarch64__)
        EXPECT_TRUE(record.flushDenormals);
#endif
    }
    EXPECT_EQ(AudioSession::sharedInstance().sampleRate(), device->sampleRate());
    EXPECT_TRUE(AudioSession::sharedInstance().currentRoute().outputs.empty()); // the engine's to report
}

TEST_F(JackDeviceTest, NoCallbackAfterStopAndARestartBeginsAtZero) {
    auto device = AudioDevice::openJack({.clientName = "KxStopped", .autoConnect = false});
    kxtest::SineClient client(440, 0.5f, device->sampleRate());
    device->start(client);
    ASSERT_TRUE(client.waitForCallbacks(5));
    device->stop();
    // Marked after stop has returned, so a callback that was still under way during the stop is
    // not held against the device.
    client.mark();

    // The server keeps cycling for another client; the stopped one is not called.
    auto witness = AudioDevice::openJack({.clientName = "KxWitness", .autoConnect = false});
    kxtest::SineClient witnessClient(440, 0.5f, witness->sampleRate());
    witness->start(witnessClient);
    // Twenty cycles of a second client show that the server really went on running. Without them,
    // zero callbacks could just mean that no cycle had taken place.
    ASSERT_TRUE(witnessClient.waitForCallbacks(20));
    EXPECT_EQ(client.callbacksAfterMark(), 0u);

    // A fresh client, so that its record 0 is the first callback after the restart and the old
    // client can still be watched for stray calls.
    kxtest::SineClient restarted(440, 0.5f, device->sampleRate());
    device->start(restarted);
    ASSERT_TRUE(restarted.waitForCallbacks(3));
    EXPECT_EQ(restarted.records()[0].sampleTime, 0);
    EXPECT_EQ(client.callbacksAfterMark(), 0u);
    device.reset(); // closing a running client stops it first
    witness->stop();
}

TEST_F(JackDeviceTest, ConnectsToThePhysicalPortsUnlessToldNotTo) {
    {
        auto device = AudioDevice::openJack({.outputChannels = 2, .inputChannels = 1, .clientName = "KxConnected",
                                             .autoConnect = true});
        kxtest::SineClient client(440, 0.5f, device->sampleRate());
        device->start(client);
        // There is no wait between start and this query: the connections must be in place when
        // start returns. Comparing whole vectors also catches an extra connection.
        EXPECT_EQ(connectionsOf("KxConnected:out_1"), std::vector<std::string>{"system:playback_1"});
        EXPECT_EQ(connectionsOf("KxConnected:out_2"), std::vector<std::string>{"system:playback_2"});
        EXPECT_EQ(connectionsOf("KxConnected:in_1"), std::vector<std::string>{"system:capture_1"});
        // Stopping deactivates the client, which drops its connections.
        device->stop();
        EXPECT_TRUE(connectionsOf("KxConnected:out_1").empty());
        EXPECT_TRUE(connectionsOf("KxConnected:in_1").empty());
    }
    {
        auto device = AudioDevice::openJack({.inputChannels = 1, .clientName = "KxAlone", .autoConnect = false});
        kxtest::SineClient client(440, 0.5f, device->sampleRate());
        device->start(client);
        const std::string listing = kxtest::runProgram({"jack_lsp"}).output;
        // The port must be seen in the listing first. connectionsOf returns an empty vector for an
        // unknown port too, so the two checks below would pass even if the client had no ports.
        ASSERT_NE(listing.find("KxAlone:out_1\n"), std::string::npos) << listing;
        EXPECT_TRUE(connectionsOf("KxAlone:out_1").empty());
        EXPECT_TRUE(connectionsOf("KxAlone:in_1").empty());
        device->stop();
    }
}

/// The largest playback latency `jack_lsp -l` reports for a port, in frames; -1 when it lists none.
long playbackLatencyOf(const std::string& port, const std::vector<std::string>& environment = {}) {
    const auto listing = kxtest::runProgram({"jack_lsp", "-l", port}, 10.0, environment).output;
    long largest = -1;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The searched text is 20 characters long, so reading starts just after the bracket. From
        // "playback latency = [ 256 512 ] frames" the loop takes low 256 and high 512 and keeps
        // 512. Lines for the capture latency do not match and are skipped.
        const auto at = line.find("playback latency = [");
        if (at == std::string::npos) continue;
        long low = 0, high = 0;
        std::istringstream(line.substr(at + 20)) >> low >> high;
        largest = std::max(largest, high);
    }
    return largest;
}

// The session's output latency is what JACK reports for the device's connected output ports;
// without connections nothing lies between them and the sound, and the null device has none.
TEST_F(JackDeviceTest, TheSessionReportsThePlaybackLatencyOfTheOutputPorts) {
    {
        kxtest::SineClient client(440, 0.5f, 48000); // outlives the device; its tone is not listened to
        auto device = AudioDevice::openJack({.clientName = "KxLatency", .autoConnect = true});
        device->start(client);
        ASSERT_TRUE(waitForOutputLatency([](double seconds) { return seconds > 0; }))
            << "the dummy back end's playback ports report a latency";
        // Read only after the wait above, because the latency is not yet known when start returns.
        // If the tool reports 512 frames at 48000 Hz, the session must say about 10.7 ms.
        const long frames = playbackLatencyOf("KxLatency:out_1");
        EXPECT_EQ(playbackLatencyOf("KxLatency:out_2"), frames);
        EXPECT_DOUBLE_EQ(AudioSession::sharedInstance().outputLatency(), static_cast<double>(frames) / device->sampleRate());
        device->stop();
    }
    auto null = AudioDevice::openNull();
    kxtest::SineClient client(440, 0.5f, null->sampleRate());
    // A value other than zero is planted first, so that the 0.0 expected below proves that
    // starting the null device wrote it and is not just the state left by a reset.
    AudioSession::sharedInstance().setOutputLatency(0.25);
    null->start(client);
    EXPECT_EQ(AudioSession::sharedInstance().outputLatency(), 0.0);
    null->stop();
}

// A render callback that overruns its period by two periods is an xrun the device counts; the
// render-thread guard sees the sleep on JACK's process thread.
TEST_F(JackDeviceTest, ACallbackSleepingForTwoPeriodsIsCountedAsAnXrun) {
    // Renders nothing and sleeps in a single callback. The counter is atomic because the test
    // thread polls it while JACK's thread increments it.
    class LateClient : public AudioDevice::Client {
    public:
        explicit LateClient(std::chrono::nanoseconds late) : late_(late) {}
        void renderDevice(std::uint32_t, const platform::AudioBufferList*, platform::AudioBufferList&,
                          const platform::AudioTimeStamp&) noexcept override {
            // fetch_add returns the count before the increment, so the 21st callback is the one
            // that sleeps, and no other. The twenty before it let the client run on time first.
            if (callbacks.fetch_add(1, std::memory_order_relaxed) == 20) std::this_thread::sleep_for(late_);
        }
        std::atomic<int> callbacks{0};

    private:
        std::chrono::nanoseconds late_;
    };

    auto device = AudioDevice::openJack({.clientName = "KxLate", .autoConnect = false});
    EXPECT_EQ(device->xrunCount(), 0u);
    // With 256 frames at 48000 Hz a period is about 5.3 ms, so the callback sleeps for about 10.7
    // ms.
    const auto period = std::chrono::duration<double>(device->bufferFrames() / device->sampleRate());
    LateClient client(std::chrono::duration_cast<std::chrono::nanoseconds>(2 * period));
    device->start(client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both conditions are needed: 40 callbacks show that rendering went on after the late one, and
    // the xrun may be reported some time after the sleep. The deadline ends the wait if either
    // fails to come.
    while ((client.callbacks.load() < 40 || device->xrunCount() == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    device->stop();
    EXPECT_GE(device->xrunCount(), 1u);

    // Exactly one blocking call is expected because one callback sleeps. The report must name
    // nanosleep, in which sleep_for ends, and this source file as the place of the call.
    const auto findings = kxtest::RenderGuard::take();
    EXPECT_EQ(findings.heapOperations, 0);
    EXPECT_EQ(findings.blockingCalls, 1);
    EXPECT_NE(findings.report.find("nanosleep on a render thread at "), std::string::npos) << findings.report;
    EXPECT_NE(findings.report.find("JackDeviceTest.cpp:"), std::string::npos) << findings.report;
}

TEST_F(JackDeviceTest, InputPortsDeliverWhatIsConnectedToThem) {
    // The source plays in a process of its own: between two clients of one process JACK hands
    // buffers over in ways ThreadSanitizer cannot follow, least of all when a cycle runs late.
    const auto toneOutput = kxtest::temporaryPath("kx-jack-tone", ".out");
    const kxtest::RemoveOnExit removeToneOutput(toneOutput);
    kxtest::ChildProcess tone({jackTonePath(), "KxTone", "440", "0.5"}, {}, toneOutput);
    const std::string tonePort = waitForTonePort(tone, toneOutput);
    ASSERT_FALSE(tonePort.empty()) << "kx_jack_tone did not start: " << kxtest::readText(toneOutput);

    auto sink = AudioDevice::openJack({.outputChannels = 1, .inputChannels = 2, .clientName = "KxSink", .autoConnect = false});
    kxtest::SineClient sinkClient(220, 0.1f, sink->sampleRate());
    sink->start(sinkClient);
    // Connected by hand because the sink was opened with autoConnect off. Only its first input
    // gets the tone; the second stays unconnected.
    const auto connect = kxtest::runProgram({"jack_connect", tonePort, sink->route().inputs[0].uid});
    ASSERT_EQ(connect.exitCode, 0) << connect.output;

    // Once the connection has taken effect, a quarter of a second of input.
    ASSERT_TRUE(sinkClient.waitForCallbacks(sinkClient.callbacks() + 4));
    // Drops what was measured before the connection took effect; that silence would pull the RMS
    // down.
    sinkClient.restartInputMeasurement();
    // The cycles that cover a quarter of a second, rounded up. At 48000 Hz and 256 frames, 46.875
    // is cut to 46 and one is added: 47 cycles carry 12032 frames, enough for the 12000 required
    // below.
    const auto quarter = static_cast<std::uint64_t>(sink->sampleRate() / 4 / sink->bufferFrames()) + 1;
    ASSERT_TRUE(sinkClient.waitForCallbacks(sinkClient.callbacks() + quarter + 1));
    sink->stop();
    EXPECT_EQ(tone.terminate(), 0) << kxtest::readText(toneOutput);

    EXPECT_GE(sinkClient.inputFramesMeasured(), sink->sampleRate() / 4);
    // A sine of amplitude 0.5 has an RMS of about 0.354. The sink's own output has amplitude 0.1,
    // so about 0.071, and could not be mistaken for the tone.
    EXPECT_NEAR(sinkClient.inputRms(), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(sinkClient.records()[0].inputBuffers, 2);
}

// A client upstream in the graph that returns 3 ms late on every other cycle wakes the sink that
// late on those cycles; the sink's time stamps still fall one period apart, on JACK's timeline.
TEST_F(JackDeviceTest, TimeStampsFollowTheServersTimelineNotTheWakeUp) {
    // Keeps both times of each stamp and the moment the callback ran. The storage is a fixed
    // array, so the render thread allocates nothing; once 400 stamps are in, later callbacks are
    // ignored.
    class StampClient : public AudioDevice::Client {
    public:
        void renderDevice(std::uint32_t, const platform::AudioBufferList*, platform::AudioBufferList&,
                          const platform::AudioTimeStamp& stamp) noexcept override {
            const std::size_t index = count_.load(std::memory_order_relaxed);
            if (index < stamps_.size()) {
                stamps_[index] = {stamp.sampleTime, stamp.hostTime, platform::HostTime::now()};
                // The slot is filled before the count is released, and count() acquires it, so a
                // reader that sees the new count also sees the complete stamp. The relaxed load
                // above is enough because this thread is the only writer.
                count_.store(index + 1, std::memory_order_release);
            }
        }
        struct Stamp {
            double sampleTime = 0;
            std::uint64_t hostTime = 0;
            std::uint64_t woke = 0;
        };
        std::size_t count() const { return count_.load(std::memory_order_acquire); }
        const Stamp& operator[](std::size_t i) const { return stamps_[i]; }

    private:
        std::array<Stamp, 400> stamps_{};
        std::atomic<std::size_t> count_{0};
    };

    const auto toneOutput = kxtest::temporaryPath("kx-jack-tone", ".out");
    const kxtest::RemoveOnExit removeToneOutput(toneOutput);
    kxtest::ChildProcess tone({jackTonePath(), "KxLateTone", "440", "0.5", "3000"}, {}, toneOutput);
    const std::string tonePort = waitForTonePort(tone, toneOutput);
    ASSERT_FALSE(tonePort.empty()) << "kx_jack_tone did not start: " << kxtest::readText(toneOutput);

    auto sink = AudioDevice::openJack({.outputChannels = 1, .inputChannels = 1, .clientName = "KxStamped", .autoConnect = false});
    StampClient client;
    sink->start(client);
    const auto connect = kxtest::runProgram({"jack_connect", tonePort, sink->route().inputs[0].uid});
    ASSERT_EQ(connect.exitCode, 0) << connect.output;
    // The wait below needs 100 more stamps from here, so connectedAt + 100 has to stay within the
    // array's 400.
    const std::size_t connectedAt = client.count() + 4; // the graph with the connection runs by then
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client.count() < connectedAt + 100 && std::chrono::steady_clock::now() < waitUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sink->stop();
    EXPECT_EQ(tone.terminate(), 0) << kxtest::readText(toneOutput);
    ASSERT_GE(client.count(), connectedAt + 100);

    const double period = sink->bufferFrames() / sink->sampleRate();
    const auto seconds = [](std::uint64_t ticks) { return platform::HostTime::ticksToSeconds(ticks); };
    // Where the wake-up fell against the stamp (JACK's estimate of the period's start may lie
    // either side of it, by a constant of the back end's).
    std::vector<double> wokeAfter;
    std::size_t onTheTimeline = 0;
    // Starting one past connectedAt puts both stamps of every pair after the connection. At least
    // 99 pairs result, of which 99 * 9 / 10 = 89 must be on the timeline.
    for (std::size_t i = connectedAt + 1; i < client.count(); ++i) {
        const auto& before = client[i - 1];
        const auto& stamp = client[i];
        // A whole number of periods apart (more than one where the sink missed a cycle). A server
        // that fell behind on a loaded machine runs cycles back to back: a few pairs may not be.
        const double apart = seconds(stamp.hostTime - before.hostTime) / period;
        // Adds 1 when the gap is within 0.5 ms of a whole number of periods. At 5.33 ms a period,
        // a gap of 10.67 ms gives 2.0 and passes, while one of 8.33 ms gives 1.56 and does not.
        // The lower bound of 1 keeps two nearly equal stamps from passing as zero periods apart.
        onTheTimeline += std::fabs(apart - std::max(1.0, std::round(apart))) < 0.5e-3 / period;
        // Host times are unsigned, so the smaller is subtracted from the larger and the sign put
        // on afterwards; a direct subtraction would wrap when the wake-up came before the stamp.
        wokeAfter.push_back(stamp.woke >= stamp.hostTime ? seconds(stamp.woke - stamp.hostTime)
                                                         : -seconds(stamp.hostTime - stamp.woke));
    }
    // Stamped on the wake-up, every other pair would be 3 ms off.
    EXPECT_GE(onTheTimeline, wokeAfter.size() * 9 / 10);
    // The upstream client did hold half of the sink's wake-ups back by its 3 ms.
    const double earliest = *std::min_element(wokeAfter.begin(), wokeAfter.end());
    // Lateness is measured from the earliest wake-up, which cancels the constant offset between
    // stamp and wake-up. The limit of 2.5 ms lies just under the 3 ms delay. About half of at
    // least 99 wake-ups should exceed it, so 40 leaves some room.
    const auto late = std::count_if(wokeAfter.begin(), wokeAfter.end(), [&](double t) { return t > earliest + 2.5e-3; });
    EXPECT_GE(late, 40);
}

// Each test here runs its own server under a name no one else uses, and changes or kills it.
// The render client and the handler's counter are made before the device, so that they outlive a
// device a failed assertion leaves running.
class JackDeviceServerChange : public ::testing::Test {
protected:
    // Fixed here so that a client can be built with the right rate before any device exists to
    // ask.
    static constexpr unsigned kRate = 48000;

    void SetUp() override {
        AudioSession::sharedInstance().reset();
        server_ = kxtest::JackServer::start(kxtest::JackServer::privateName("change"), kRate, 256);
    }
    void TearDown() override { AudioSession::sharedInstance().reset(); }

    // Belongs to the fixture, so it outlives the devices, which are local to the test bodies.
    std::unique_ptr<kxtest::JackServer> server_;
};

TEST_F(JackDeviceServerChange, ServerShutdownCallsTheHandlerAndStopsTheDevice) {
    kxtest::SineClient client(440, 0.5f, kRate);
    ChangeCounter changes;
    auto device = AudioDevice::openJack({.serverName = server_->name(), .autoConnect = false});
    device->setConfigurationChangeHandler(changes.handler());
    device->start(client);
    ASSERT_TRUE(client.waitForCallbacks(5));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(device->isLost());

    server_->stop();
    // The notification comes from another thread, so the device's state is checked only after the
    // handler has run.
    ASSERT_TRUE(changes.waitFor(1));
    EXPECT_FALSE(device->isRunning());
    EXPECT_TRUE(device->isLost());
    // Stopping a device that the server's end has already stopped must be harmless. The start that
    // follows must throw, since a lost device does not come back.
    device->stop();
    try {
        device->start(client);
        ADD_FAILURE() << "started on a server that is gone";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), 0x73746f70); // 'stop'
    }
}

TEST_F(JackDeviceServerChange, BufferSizeChangeCallsTheHandlerWithTheNewSize) {
    kxtest::SineClient client(440, 0.5f, kRate);
    ChangeCounter changes;
    auto device = AudioDevice::openJack({.serverName = server_->name(), .autoConnect = false});
    // The size must be 256 to begin with, or the request for 512 below would change nothing and
    // the handler would not be called.
    ASSERT_EQ(device->bufferFrames(), 256u);
    device->setConfigurationChangeHandler(changes.handler());
    device->start(client);
    ASSERT_TRUE(client.waitForCallbacks(3));

    // The environment directs the tool to this test's private server; without it the tool would
    // address the default one.
    const auto resize = kxtest::runProgram({"jack_bufsize", "512"}, 10.0, server_->environment());
    ASSERT_EQ(resize.exitCode, 0) << resize.output;
    ASSERT_TRUE(changes.waitFor(1));
    EXPECT_EQ(device->bufferFrames(), 512u);
    EXPECT_DOUBLE_EQ(AudioSession::sharedInstance().ioBufferDuration(), 512 / device->sampleRate());
    // Counted from the present, because the callbacks before the resize had 256 frames. Two more
    // make sure that the last one seen ran with the new size.
    const auto now = client.callbacks();
    ASSERT_TRUE(client.waitForCallbacks(now + 2));
    EXPECT_EQ(client.lastFrames(), 512u);
    EXPECT_TRUE(device->isRunning());
    device->stop();
}

// The dummy back end's playback latency follows its period: the session's follows it too.
// JACK recomputes the latencies after a new connection and after the period's notification; the
// ports' values are read once the device has reported the recomputation.
TEST_F(JackDeviceServerChange, BufferSizeChangeUpdatesTheOutputLatency) {
    kxtest::SineClient client(440, 0.5f, kRate);
    ChangeCounter changes;
    auto device = AudioDevice::openJack({.clientName = "KxLatencyChange", .serverName = server_->name(),
                                         .autoConnect = true});
    device->setConfigurationChangeHandler(changes.handler());
    device->start(client);
    ASSERT_TRUE(waitForOutputLatency([](double seconds) { return seconds > 0; }));
    // Taken before the resize, as the value that the later wait compares against.
    const double beforeSeconds = AudioSession::sharedInstance().outputLatency();
    const long before = playbackLatencyOf("KxLatencyChange:out_1", server_->environment());
    EXPECT_DOUBLE_EQ(beforeSeconds, static_cast<double>(before) / kRate);

    const auto resize = kxtest::runProgram({"jack_bufsize", "512"}, 10.0, server_->environment());
    ASSERT_EQ(resize.exitCode, 0) << resize.output;
    ASSERT_TRUE(changes.waitFor(1));
    // A second wait is needed because the handler's call tells of the new period, not of the new
    // latency. Reading the ports straight after it could still give the old figure.
    ASSERT_TRUE(waitForOutputLatency([&](double seconds) { return seconds != beforeSeconds; }));
    const long after = playbackLatencyOf("KxLatencyChange:out_1", server_->environment());
    EXPECT_NE(after, before);
    EXPECT_DOUBLE_EQ(AudioSession::sharedInstance().outputLatency(), static_cast<double>(after) / kRate);
    device->stop();
}

TEST_F(JackDeviceServerChange, HandlerMayReleaseTheLastReferenceToTheDevice) {
    // Shared by the test and the handler. The device keeps the handler, the handler keeps the
    // holder and the holder keeps the device; this cycle ends when the handler moves the device
    // out.
    struct Holder {
        std::mutex mutex;
        std::shared_ptr<AudioDevice> device;
    };
    kxtest::SineClient client(440, 0.5f, kRate); // outlives the device
    auto holder = std::make_shared<Holder>();
    ChangeCounter released;
    {
        auto device = AudioDevice::openJack({.serverName = server_->name(), .autoConnect = false});
        device->start(client);
        device->setConfigurationChangeHandler([holder, done = released.handler()] {
            std::shared_ptr<AudioDevice> last;
            {
                std::lock_guard lock(holder->mutex);
                // Moved out under the lock but destroyed after it is released, so the device's
                // teardown does not run with the mutex held.
                last = std::move(holder->device);
            }
            last.reset(); // the device is destroyed on the thread that called the handler
            // Signalled after the destruction, so the waiting test knows that the device is gone.
            // As done is a capture of this handler, the device must keep the handler it is calling
            // alive until it returns, even while being destroyed by it.
            done();
        });
        std::lock_guard lock(holder->mutex);
        // Moving the pointer leaves the holder with the only reference, so the reset in the
        // handler really destroys the device.
        holder->device = std::move(device);
    }
    ASSERT_TRUE(client.waitForCallbacks(3));
    server_->stop();
    ASSERT_TRUE(released.waitFor(1));
    std::lock_guard lock(holder->mutex);
    // Empty only if the handler took the device out; the lock is needed because that happened on
    // another thread.
    EXPECT_FALSE(holder->device);
}

} // namespace
