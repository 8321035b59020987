// Audio input on a JACK server: the server's physical capture ports listed as input devices, the
// engine's input ports moved to the input chosen, a tone at the stereo input, the microphone
// tracker reading a tone captured by a client of its own, and a server that stops while a source
// captures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ManagerTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/CaptureSource.hpp"
#include "Tonewright/Common/Internals/TWDevice.hpp"
#include "Tonewright/Common/Nodes/Analysis/MicrophoneTracker/TWMicrophoneTracker.hpp"
#include "Tonewright/Common/Nodes/Input/TWStereoInput.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace jack_audio_input_test {

// A sound card: kx_jack_card (beside the test executable), a JACK client in a process of its own
// whose physical capture ports capture_1 … play one sine. Its ports are there once the server
// lists it among its inputs.
class TestSoundCard {
public:
    // Starts the child process, then polls the server every 5 ms for up to 10 s until an input
    // with this name is listed. Tests can therefore use the card's ports as soon as the
    // constructor returns; a card that never appears makes it throw.
    TestSoundCard(const std::string& name, int ports, double frequency, float level)
        : process_({(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kx_jack_card").string(), name,
                    std::to_string(ports), std::to_string(frequency), std::to_string(level)}) {
        // The probe only looks: it has no outputs and makes no connections, so it does not disturb
        // the port connections the tests compare.
        auto probe = platform::AudioDevice::openJack({.outputChannels = 0, .clientName = "kx-card-probe",
                                                      .autoConnect = false});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // A missing list counts as an empty one, so the loop simply tries again.
            const auto inputs = probe->availableInputs().value_or(std::vector<platform::SessionPort>{});
            if (std::any_of(inputs.begin(), inputs.end(), [&](const auto& port) { return port.uid == name; })) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("the sound card " + name + " did not appear");
    }

private:
    kxtest::ChildProcess process_;
};

/// The ports `jack_lsp -c` lists under a port: those it is connected to.
std::vector<std::string> jackConnectionsOf(const std::string& port) {
    // jack_lsp prints each port at the start of a line and its connections indented below it. For
    // "system:capture_1" followed by "   engine:in_1", asking for system:capture_1 gives
    // {"engine:in_1"}. A port that is unknown or unconnected gives an empty list.
    const auto listing = kxtest::runProgram({"jack_lsp", "-c"}).output;
    std::vector<std::string> connections;
    bool inPort = false;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // An unindented line begins a new port, which ends the previous port's connections. The
        // name must match in full, so capture_1 does not also pick up capture_10.
        if (line[0] != ' ')
            inPort = line == port;
        else if (inPort)
            connections.push_back(line.substr(line.find_first_not_of(' ')));
    }
    return connections;
}

class JackAudioInput : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
    }
    // The engine stops before the pending main-queue work is run. The observer is cleared because
    // the audio session is shared and would keep it beyond this test.
    void TearDown() override {
        TWManager::stop();
        platform::MainQueue::runPending();
        platform::AudioSession::sharedInstance().setPreferredInputObserver({});
        kxtest::restoreManagerState();
    }

    /// The manager's engine on the default JACK device with the stereo input as its output.
    std::shared_ptr<TWStereoInput> startStereoInput() {
        // The settings take the server's rate before the engine and the input node are made, with
        // 48000 as the fallback when no rate can be read.
        TWSettings::setSampleRate(platform::AudioDevice::defaultJackSampleRate(true).value_or(48000));
        TWManager::setEngine(platform::AudioEngine::make());
        auto input = TWStereoInput::make();
        TWManager::setOutput(input);
        TWManager::start();
        return input;
    }

    // Names are returned in route order, so the tests can match index 0 with the first capture
    // port of a pair and index 1 with the second.
    static std::vector<std::string> engineInputPorts() {
        std::vector<std::string> ports;
        for (const auto& port : TWManager::engine()->device()->route().inputs) ports.push_back(port.uid);
        return ports;
    }

    // As members of the fixture, both environment settings are in force before SetUp runs and last
    // until after TearDown.
    kxtest::ScopedEnvironment choice{"KX_AUDIO_DEVICE", "jack"};
    kxtest::ScopedEnvironment connected{"KX_JACK_NO_AUTOCONNECT", nullptr};
};

} // namespace jack_audio_input_test

using namespace jack_audio_input_test;

TEST_F(JackAudioInput, InputDevicesAreTheCaptureClientsAndTheEngineInputsFollowTheChoice) {
    TestSoundCard card("kxcard", 4, 440, 0.5f);
    auto input = startStereoInput();
    const auto ports = engineInputPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(jackConnectionsOf(ports[0]), std::vector<std::string>{"system:capture_1"});
    EXPECT_EQ(jackConnectionsOf(ports[1]), std::vector<std::string>{"system:capture_2"});

    const auto devices = TWManager::inputDevices();
    ASSERT_TRUE(devices.has_value());
    std::vector<std::string> ids;
    for (const auto& device : *devices) ids.push_back(device->name() + "|" + device->deviceID());
    // The card's four ports are offered as two stereo devices, each with its port pair in its ID,
    // while the system device is known by its plain name.
    EXPECT_EQ(ids, (std::vector<std::string>{"system|system", "kxcard|kxcard capture_1+capture_2",
                                              "kxcard|kxcard capture_3+capture_4"}));

    // Index 2 is the pair capture_3+capture_4. Comparing whole connection lists also shows that
    // the old system connections are gone, not merely joined by new ones.
    TWManager::setInputDevice(*devices->at(2));
    EXPECT_EQ(jackConnectionsOf(ports[0]), std::vector<std::string>{"kxcard:capture_3"});
    EXPECT_EQ(jackConnectionsOf(ports[1]), std::vector<std::string>{"kxcard:capture_4"});
    EXPECT_EQ(TWManager::inputDevice()->deviceID(), "kxcard capture_3+capture_4");

    TWManager::setInputDevice(*devices->at(0));
    EXPECT_EQ(jackConnectionsOf(ports[0]), std::vector<std::string>{"system:capture_1"});
    EXPECT_EQ(jackConnectionsOf(ports[1]), std::vector<std::string>{"system:capture_2"});
    EXPECT_EQ(TWManager::inputDevice()->deviceID(), "system");
}

TEST_F(JackAudioInput, AToneAtTheStereoInputComesOutAtItsFrequencyAndVolumeTimesItsLevel) {
    TestSoundCard card("kxtone", 2, 440, 0.5f);
    auto input = startStereoInput();
    input->setVolume(0.5);
    kxtest::TapRecording tapped;
    input->mixer()->installTap(0, 1024, platform::AudioFormat(), tapped.block());
    // Removes the tap on every way out, including a failed assertion. It is declared after the
    // recording and so destroyed before it, which means the tap goes while the recording it writes
    // to still exists.
    struct TapRemoval {
        std::shared_ptr<platform::AudioNode> node;
        ~TapRemoval() { node->removeTap(0); }
    } const tapRemoval{input->mixer()};
    // The device is built by hand rather than taken from the list. A card with a single pair is
    // addressed here by its plain name, without port names.
    TWManager::setInputDevice(TWDevice("kxtone", "kxtone", ""));

    const double rate = TWManager::engine()->device()->sampleRate();
    // The start position lies a tenth of a second past what is already recorded, so sound from
    // before the switch stays out of the measurement. At 48000 Hz that is 4800 samples further on,
    // with 24000 requested.
    const auto samples = tapped.waitFor(tapped.size() + std::size_t(rate / 10), std::size_t(rate / 2));
    ASSERT_FALSE(samples.empty());
    const auto measured = kxtest::measureSine(samples, rate);
    EXPECT_NEAR(measured.frequency, 440, 1);
    // Level 0.5 times volume 0.5 gives a peak of 0.25, and a sine's RMS is its peak divided by √2,
    // about 0.177. Without the volume it would be about 0.354, far outside the tolerance.
    EXPECT_NEAR(measured.rms, 0.5 * 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(JackAudioInput, TheMicrophoneTrackerReadsAToneCapturedByAClientOfItsOwn) {
    TestSoundCard card("kxpitch", 2, 440, 0.5f);
    // The session lists the server's inputs as the engine's device would, and prefers the card.
    auto& session = platform::AudioSession::sharedInstance();
    session.setAvailableInputs(platform::AudioDevice::openJack({.outputChannels = 0, .autoConnect = false})->availableInputs());
    ASSERT_TRUE(session.availableInputs().has_value());
    // The preference is set before the tracker is made, so it is already there when the tracker's
    // engine and microphone come into being.
    session.setPreferredInput(platform::SessionPort{platform::SessionPort::LineIn, "kxpitch", "kxpitch"});

    TWMicrophoneTracker tracker(4096, 20);
    // rfind with position 0 tests for a prefix, so whatever follows in the name is left open.
    EXPECT_EQ(tracker.engine()->microphone()->name().rfind("JACK (Kestrix Capture", 0), 0u);
    tracker.start();
    // Runs main-queue work while waiting, for at most 10 s, until the reading is within 2 Hz of
    // the tone.
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return std::abs(tracker.frequency() - 440) < 2; }, 10.0))
        << tracker.frequency();
    EXPECT_GT(tracker.amplitude(), 0.1);
    tracker.stop();
    const double last = tracker.frequency();
    platform::MainQueue::runPending();
    // Work still queued when the tracker stopped has now run, and it must not have changed the
    // reading.
    EXPECT_EQ(tracker.frequency(), last);
}

// Uses a private server of its own instead of the fixture's, since the test stops it midway.
TEST(JackAudioInputServerLoss, AServerThatStopsWhileASourceCapturesEndsNothingBadly) {
    const std::string name = kxtest::JackServer::privateName("capture");
    auto server = kxtest::JackServer::start(name, 48000, 256);
    std::mutex mutex;
    std::condition_variable captured;
    std::size_t buffers = 0;
    bool finite = true;
    auto source = platform::CaptureSource::openJack(
        [&](const platform::AudioBufferList& list, std::uint32_t frames, std::uint32_t channels, double rate) {
            // The callback and the test share the counter and the flag, so both touch them only
            // under this mutex.
            std::lock_guard lock(mutex);
            for (std::uint32_t c = 0; c < channels; ++c)
                for (std::uint32_t f = 0; f < frames; ++f)
                    finite = finite && std::isfinite(static_cast<const float*>(list.buffers[c].data)[f]);
            finite = finite && rate == 48000 && channels == 2;
            ++buffers;
            captured.notify_all();
        },
        {.serverName = name});
    source->start();
    {
        // The lock is held only in this block. Kept any longer, it would block a callback that is
        // still running while the server stops.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(captured.wait_for(lock, std::chrono::seconds(10), [&] { return buffers >= 4; }));
    }
    server->stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!source->isLost() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(source->isLost());
    source->stop();
    // A source that has lost its server cannot be started again; it reports this by throwing.
    EXPECT_THROW(source->start(), platform::Error);
    // The source goes first, as its callback refers to the locals above, and only then is the
    // result read.
    source.reset();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(finite);
}
