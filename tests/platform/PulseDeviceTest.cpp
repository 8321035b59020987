/*
 * Opens the default device on a private PulseAudio daemon and checks what it reports, how its
 * threads treat denormals, what the sink's monitor hears, which inputs it lists and how it takes
 * odd settings. The tests share one daemon, held in a static member, while the environment and the
 * audio session are set up anew around each of them. Session preferences and environment variables
 * are put in place before the device is opened, because opening is where they take effect.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "DesktopDeviceTestSupport.hpp"
#include "DeviceTestSupport.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using platform::AudioDevice;
using platform::AudioSession;
using kxtest::PulseServer;
using kxtest::ScopedEnvironment;

namespace {

// One private daemon for the suite; each test points libpulse at it.
class PulseDevice : public testing::Test {
protected:
    // Runs once, before the first fixture object is built, so the member initializers below can
    // already ask the daemon for its address.
    static void SetUpTestSuite() { server = std::make_unique<PulseServer>(48000); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override { AudioSession::sharedInstance().reset(); }
    void TearDown() override { AudioSession::sharedInstance().reset(); }

    static inline std::unique_ptr<PulseServer> server;
    // Evaluated anew for each test; the fallback path avoids going through a null pointer when
    // there is no daemon.
    ScopedEnvironment address{"PULSE_SERVER", server ? server->address().c_str() : "unix:/nonexistent"};
    ScopedEnvironment choice{"KX_AUDIO_DEVICE", "pulse"};
    ScopedEnvironment name{"KX_AUDIO_DEVICE_NAME", nullptr};
};

// The sink runs at 48 kHz while the server's default rate is 44.1 kHz: the device takes the rate
// of the output it plays to, and the period the server granted, before it starts.
TEST_F(PulseDevice, ReportsTheSinksRateAndTheGrantedPeriodBeforeStart) {
    // 0.005 s at 48 kHz is 240 frames. The server may grant another period, so the bounds below
    // accept half to double that: 120 to 480.
    AudioSession::sharedInstance().setPreferredIOBufferDuration(0.005);
    auto device = AudioDevice::openDefault();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "PulseAudio (" + std::string(PulseServer::kDescription) + ")");
    EXPECT_EQ(device->sampleRate(), 48000);
    EXPECT_GE(device->bufferFrames(), 120u);
    EXPECT_LE(device->bufferFrames(), 480u);
    EXPECT_EQ(device->outputChannels(), 2u);
    EXPECT_FALSE(device->isRunning());
    EXPECT_FALSE(device->isLost());
}

// Opening answers the server's first request for data on the opening thread: that thread keeps
// its floating-point mode, and the stream's own thread renders with denormals flushed once started.
TEST_F(PulseDevice, OpeningLeavesTheCallersFloatingPointModeAndTheStreamRendersFlushed) {
    std::shared_ptr<AudioDevice> device;
    // Starts as true, so the check below passes only if the opener thread has really read its mode
    // as not flushed.
    bool openerFlushed = true;
    // A thread of its own lets the test change the floating-point mode without touching the main
    // thread's. The flush bits are cleared first, so if they are set afterwards, opening the
    // device did it.
    std::thread opener([&] {
        namespace mode = platform::denormal_detail;
        mode::write(mode::read() & ~mode::kFlushBits);
        device = AudioDevice::openDefault();
        openerFlushed = platform::flushDenormalsEnabledOnThisThread();
    });
    // The join also makes `device` and `openerFlushed`, written by the other thread without a
    // lock, ready to read here.
    opener.join();
    ASSERT_TRUE(device);
    EXPECT_FALSE(openerFlushed);

    kxtest::SineClient client(440.0, 0.25f, device->sampleRate());
    device->start(client);
    ASSERT_TRUE(client.waitForCallbacks(kxtest::SineClient::kRecorded));
    // Stopped before the records are read and before `client`, which the device was given, goes
    // out of scope.
    device->stop();
#if defined(__x86_64__) || defined(__aarch64__)
    for (std::size_t i = 0; i < kxtest::SineClient::kRecorded; ++i) EXPECT_TRUE(client.records()[i].flushDenormals) << i;
#endif
}

TEST_F(PulseDevice, EnginePlaysASineThatTheSinksMonitorRecords) {
    kxtest::SineEngine sine(AudioDevice::openDefault());
    sine.engine().start();
    ASSERT_TRUE(sine.engine().isRunning());
    EXPECT_EQ(AudioSession::sharedInstance().sampleRate(), 48000);
    std::string error;
    auto recorded = server->record(server->rate() * 3 / 2, error);
    // Up to two more takes while the recording is not steady, so that one disturbed take does not
    // decide the test.
    for (int take = 1; take < 3 && !kxtest::isSteady(recorded, 2, server->rate()); ++take)
        recorded = server->record(server->rate() * 3 / 2, error);
    ASSERT_FALSE(recorded.empty()) << error;
    kxtest::expectSine(recorded, 2, server->rate(), 1.0);
    // More than 48000 frames, one second's worth, must have been rendered by the time the
    // recording is done.
    EXPECT_GT(sine.frames(), server->rate());
}

// The inputs are the server's sources as pactl lists them, without the sinks' monitors; the
// engine hands them to the session when it starts.
TEST_F(PulseDevice, ListsTheSourcesButNotTheMonitorsAsInputs) {
    // pactl gives a view of the server that does not pass through the device code.
    const auto listing = kxtest::runProgram({"pactl", "list", "short", "sources"}, 10.0,
                                            {"PULSE_SERVER=" + server->address()});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    // The listing must hold both a monitor and a real source; without the monitor, the single
    // input expected below would not show that anything was filtered out.
    ASSERT_NE(listing.output.find(std::string(PulseServer::kSink) + ".monitor"), std::string::npos) << listing.output;
    ASSERT_NE(listing.output.find(PulseServer::kSource), std::string::npos) << listing.output;

    auto device = AudioDevice::openDefault();
    const auto inputs = device->availableInputs();
    ASSERT_TRUE(inputs.has_value());
    ASSERT_EQ(inputs->size(), 1u);
    EXPECT_EQ(inputs->at(0).uid, PulseServer::kSource);
    EXPECT_EQ(inputs->at(0).portName, PulseServer::kSourceDescription);
    EXPECT_TRUE(inputs->at(0).dataSources.empty());

    // The device moves into the engine here, but `inputs` is a separate value and can still be
    // compared afterwards.
    kxtest::SineEngine sine(std::move(device));
    sine.engine().start();
    EXPECT_EQ(AudioSession::sharedInstance().availableInputs(), inputs);
}

TEST_F(PulseDevice, WithoutAServerPulseIsAnError) {
    // Replaces the fixture's address for this test only; with the process id in it, the path is
    // not one that another test process would use.
    ScopedEnvironment absent("PULSE_SERVER", ("unix:/nonexistent/kx-" + std::to_string(::getpid())).c_str());
    try {
        AudioDevice::openDefault();
        // Reached only if opening did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "opened";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), 0x73746f70);
    }
}

// Settings from outside: each is logged and the nearest sound setting used, never a crash.
TEST_F(PulseDevice, HostileSettingsAreLoggedAndTheNearestSoundSettingUsed) {
    struct Case {
        const char* choice;
        const char* name;
        double duration;
        const char* logged; // null: no log line expected
        unsigned minFrames, maxFrames;
        // Rows that leave this out expect the first sink. "kx_second" and "secOND" both lead to
        // the output "Second", so an output is found by its sink name or by its description in
        // other letter case.
        const char* output = PulseServer::kDescription;
    };
    // NaN compares false with everything, so a plain range check would let it through; it has a
    // row of its own beside -1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The frame bounds follow from 48 kHz: 10 s would be 480000 frames, yet at most 8192 are
    // accepted, and 1e-9 s is far less than one frame, yet at least 1 is required.
    const Case cases[] = {
        {"pulse", "no-such-output", 0.005, "no-such-output", 120, 480},
        {"pulse", "kx_second", 0.005, nullptr, 120, 480, "Second"},
        {"pulse", "secOND", 0.005, nullptr, 120, 480, "Second"},
        {"PULSE", nullptr, 0.005, "KX_AUDIO_DEVICE=PULSE", 120, 480},
        {"pulse", nullptr, 0, "no preferred I/O buffer duration", 32, 1024},
        {"pulse", nullptr, nan, "is not a duration", 32, 1024},
        {"pulse", nullptr, -1, "is not a duration", 32, 1024},
        {"pulse", nullptr, 10, "longer than the longest period", 1024, 8192},
        {"pulse", nullptr, 1e-9, "shorter than the shortest period", 1, 256},
    };
    // "PULSE" in capitals is logged instead of being taken as "pulse", yet PulseAudio must still
    // be opened; with no JACK server to be found, one running on the machine cannot take its
    // place.
    ScopedEnvironment noJack("JACK_DEFAULT_SERVER", ("kx-absent-" + std::to_string(::getpid())).c_str());
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.choice) + " " + (item.name ? item.name : "-") + " " + std::to_string(item.duration));
        ScopedEnvironment caseChoice("KX_AUDIO_DEVICE", item.choice);
        ScopedEnvironment caseName("KX_AUDIO_DEVICE_NAME", item.name);
        // The session is not reset between rows, so each row sets its duration, zero included, or
        // the previous one would carry over.
        AudioSession::sharedInstance().setPreferredIOBufferDuration(item.duration);
        // Capturing starts before the device opens, since the messages expected are logged during
        // opening.
        platform::LogCapture log;
        auto device = AudioDevice::openDefault();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name(), "PulseAudio (" + std::string(item.output) + ")");
        if (item.logged) {
            EXPECT_TRUE(log.contains(item.logged));
        } else {
            // Rules out only the message about an output not found; other log lines do not fail
            // the row.
            EXPECT_FALSE(log.contains("No PulseAudio output"));
        }
        EXPECT_GE(device->bufferFrames(), item.minFrames);
        EXPECT_LE(device->bufferFrames(), item.maxFrames);
    }
}

} // namespace
