// End to end on a JACK server: Debian's jack_midiseq plays into our input, jack_midi_dump reads
// our output. Both are clients from outside the project; kx_jack_clock (tests/tools) sends clocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"

using Calls = std::vector<std::string>;
using kxtest::RecordingListener;

namespace {

const std::vector<std::string> kNoStart{"JACK_NO_START_SERVER=1"};

class JackMIDI : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::Jack));
    }
    void TearDown() override { platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess); }

    /// Waits (at most 10 s) until `condition` holds, re-checking after each pass of the MIDI
    /// services' receive thread.
    static bool waitUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::MIDISystem::flush();
        }
        return true;
    }

    static std::string jackRate() {
        const auto result = kxtest::runProgram({"jack_samplerate"}, 10.0, kNoStart);
        return result.output.substr(0, result.output.find('\n'));
    }
};

/// Records the time stamp of each packet a port receives.
struct StampRecorder {
    std::mutex mutex;
    std::vector<std::tuple<platform::MIDITimeStamp, std::uint8_t, std::uint8_t>> stamps; // stamp, status, note
    std::size_t size() {
        std::lock_guard lock(mutex);
        return stamps.size();
    }
};

} // namespace

TEST_F(JackMIDI, ListenersReceiveAnOutsideSequencerAtItsPitchesAndSpacing) {
    const double rate = std::stod(jackRate());
    // C4 for 8000 frames at the start of a 24000-frame loop, D#4 for 8000 frames from 12000.
    kxtest::ChildProcess sequencer({"jack_midiseq", "kx-midiseq", "24000", "0", "60", "8000", "12000", "63", "8000"},
                                   kNoStart);
    TWMIDI midi;
    auto listener = std::make_shared<RecordingListener>();
    midi.addListener(listener);
    std::string source;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& name : midi.inputNames())
            if (name.rfind("kx-midiseq:", 0) == 0) source = name;
        return !source.empty();
    })) << "the sequencer's port did not appear";
    EXPECT_TRUE(waitUntil([&] { return !listener->notifications().empty(); })) << "no setup notification";

    // A port of the layer's own beside the object's, to read the packets' time stamps.
    StampRecorder recorder;
    platform::MIDIPortRef stampPort = 0;
    ASSERT_EQ(platform::MIDIInputPortCreateWithBlock(midi.client, "stamps", &stampPort,
                                                     [&](const platform::MIDIPacketList* list, void*) {
                                                         std::lock_guard lock(recorder.mutex);
                                                         const auto* packet = list->packet;
                                                         for (std::uint32_t i = 0; i < list->numPackets; ++i) {
                                                             const platform::MIDITimeStamp stamp = packet->timeStamp;
                                                             recorder.stamps.emplace_back(stamp, packet->data[0], packet->data[1]);
                                                             packet = platform::MIDIPacketNext(packet);
                                                         }
                                                     }),
              0);
    const auto sources = midi.inputNames();
    const auto index = static_cast<std::size_t>(std::find(sources.begin(), sources.end(), source) - sources.begin());
    ASSERT_EQ(platform::MIDIPortConnectSource(stampPort, platform::MIDIGetSource(index), nullptr), 0);
    midi.openInput(source);
    const MIDIUniqueID uid = midi.inputUIDs()[index];

    // The sequence's four events, and in the stamps the same four and the next note-on. A cycle
    // that a loaded machine runs late may lose events (the server then reports an xrun), so the
    // test waits for one whole loop rather than expecting every event.
    const std::string port = " ch0 port" + std::to_string(uid);
    const Calls loop{"noteOn 60 64" + port, "noteOff 60 64" + port, "noteOn 63 64" + port, "noteOff 63 64" + port};
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> pattern{
        {0x90, 60}, {0x80, 60}, {0x90, 63}, {0x80, 63}, {0x90, 60}};
    using Stamps = std::vector<std::tuple<platform::MIDITimeStamp, std::uint8_t, std::uint8_t>>;
    Stamps window;
    bool wholeLoop = false;
    const bool found = waitUntil([&] {
        const auto calls = listener->calls();
        wholeLoop = std::search(calls.begin(), calls.end(), loop.begin(), loop.end()) != calls.end();
        std::lock_guard lock(recorder.mutex);
        const auto& stamps = recorder.stamps;
        for (std::size_t i = 0; i + pattern.size() <= stamps.size() && window.empty(); ++i) {
            bool match = true;
            for (std::size_t k = 0; k < pattern.size() && match; ++k)
                match = std::get<1>(stamps[i + k]) == pattern[k].first && std::get<2>(stamps[i + k]) == pattern[k].second;
            if (match) window.assign(stamps.begin() + static_cast<std::ptrdiff_t>(i),
                                     stamps.begin() + static_cast<std::ptrdiff_t>(i + pattern.size()));
        }
        return wholeLoop && !window.empty();
    });
    platform::MIDIPortDispose(stampPort);
    midi.closeInput(source);
    ASSERT_TRUE(found) << testing::PrintToString(listener->calls());

    // Nothing but the sequence's notes arrives.
    for (const auto& call : listener->calls())
        EXPECT_NE(std::find(loop.begin(), loop.end(), call), loop.end()) << call;

    // Spacing: 8000, 4000, 8000 and 4000 frames between consecutive events.
    const double gaps[] = {8000, 4000, 8000, 4000};
    const double tolerance = 0.010 + 1024 / rate; // the dummy driver's cycles are timed by sleeping
    for (std::size_t k = 0; k + 1 < window.size(); ++k) {
        const double seconds = platform::HostTime::ticksToSeconds(std::get<0>(window[k + 1]) - std::get<0>(window[k]));
        EXPECT_NEAR(seconds, gaps[k] / rate, tolerance) << "gap " << k;
    }
}

TEST_F(JackMIDI, AnOutsideMonitorReadsExactlyTheBytesSent) {
    const auto dumpPath = kxtest::temporaryPath("kx-midi-dump", ".txt");
    kxtest::RemoveOnExit removeDump(dumpPath);
    kxtest::ChildProcess dump({"stdbuf", "-oL", "jack_midi_dump", "kx-midi-dump"}, kNoStart, dumpPath);
    TWMIDI midi;
    std::string destination;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& name : midi.destinationNames())
            if (name.rfind("kx-midi-dump:", 0) == 0) destination = name;
        return !destination.empty();
    })) << "the monitor's port did not appear";
    midi.openOutput(destination);

    // One batch per attempt, told apart by its controller value: a cycle that a loaded machine
    // runs late may lose a batch, but what arrives must be exactly what was sent.
    auto batch = [](int attempt) {
        char controller[16];
        std::snprintf(controller, sizeof controller, "b0 07 %02x", attempt);
        // A chord sent as one packet with running status arrives as one JACK event per note.
        return std::vector<std::string>{controller,         "91 3c 64", "e0 00 40", "f0 7e 01 02 f7",
                                        "90 40 50",         "90 43 50", "81 3c 00"};
    };
    auto dumped = [&] {
        // jack_midi_dump prints each event's time, its bytes in hexadecimal and, for notes, their meaning.
        std::vector<std::string> lines;
        std::istringstream text(kxtest::readText(dumpPath));
        for (std::string line; std::getline(text, line);) {
            const auto colon = line.find(": ");
            if (colon == std::string::npos) continue;
            std::istringstream words(line.substr(colon + 2));
            std::string bytes;
            for (std::string word; words >> word && word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]);)
                bytes += (bytes.empty() ? "" : " ") + word;
            lines.push_back(bytes);
        }
        return lines;
    };
    bool complete = false;
    int attempt = 0;
    for (; attempt < 10 && !complete; ++attempt) {
        midi.sendControllerMessage(7, static_cast<MIDIByte>(attempt));
        midi.sendNoteOnMessage(60, 100, 1);
        midi.sendPitchBendMessage(8192, 0);
        midi.sendMessage({0xF0, 0x7E, 0x01, 0x02, 0xF7});
        midi.sendMessage({0x90, 0x40, 0x50, 0x43, 0x50});
        midi.sendNoteOffMessage(60, 0, 1);
        const auto expected = batch(attempt);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!complete && std::chrono::steady_clock::now() < deadline) {
            platform::MIDISystem::flush();
            const auto lines = dumped();
            complete = std::search(lines.begin(), lines.end(), expected.begin(), expected.end()) != lines.end();
        }
    }
    EXPECT_TRUE(complete) << kxtest::readText(dumpPath);
    // Every line is a line of a batch that was sent.
    for (const auto& line : dumped()) {
        bool sent = false;
        for (int a = 0; a < attempt && !sent; ++a) {
            const auto expected = batch(a);
            sent = std::find(expected.begin(), expected.end(), line) != expected.end();
        }
        EXPECT_TRUE(sent) << line;
    }
}

TEST_F(JackMIDI, VirtualEndpointsArePortsOtherProgramsSee) {
    TWMIDI midi;
    midi.createVirtualPorts();
    const std::string ports = kxtest::runProgram({"jack_lsp", "-t"}, 10.0, kNoStart).output;
    EXPECT_NE(ports.find(":MIDI Client\n"), std::string::npos) << ports;
    EXPECT_NE(ports.find("midi"), std::string::npos) << ports;
    midi.destroyVirtualPorts();
    const std::string after = kxtest::runProgram({"jack_lsp"}, 10.0, kNoStart).output;
    EXPECT_EQ(after.find(":MIDI Client\n"), std::string::npos) << after;
}

// An outside clock: kx_jack_clock, a JACK client in a process of its own, sends timing clocks at
// 120 beats per minute; the tempo listener follows them.
TEST_F(JackMIDI, TheTempoListenerFollowsAnOutsideClock) {
    platform::HostTime::setTimebase(1, 1);
    auto tempo = TWMIDITempoListener::make(0.98, 1);
    auto stamps = std::make_shared<kxtest::RecordingListener>();
    TWMIDI midi;
    midi.addListener(tempo);
    midi.addListener(stamps);
    const auto clockPath = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kx_jack_clock";
    kxtest::ChildProcess clock({clockPath.string(), "kx-clock", "120"}, kNoStart);
    std::string source;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& name : midi.inputNames())
            if (name.rfind("kx-clock:", 0) == 0) source = name;
        return !source.empty();
    })) << "the clock's port did not appear";
    midi.openInput(source);
    // Three seconds of clocks: past the 49th measurement, so the regression line is in use.
    ASSERT_TRUE(waitUntil([&] { return tempo->clockListener->quantumCounter.load() >= 150; }));
    midi.closeInput(source);
    platform::MIDISystem::flush();
    EXPECT_TRUE(tempo->incomingClockActive());
    // The clocks were placed on JACK's timeline; they reach us at 120 beats per minute of host
    // time unless that timeline moved meanwhile (a loaded machine can make the dummy server lose
    // time).
    const auto offsets = stamps->offsets();
    ASSERT_GE(offsets.size(), 49u);
    const double span = double(offsets.back() - offsets[offsets.size() - 49]) * platform::HostTime::ticksToSeconds(1);
    const double delivered = 48.0 / 24 / span * 60;
    if (std::abs(delivered - 120) > 0.1) GTEST_SKIP() << "the JACK server did not keep time: " << delivered;
    EXPECT_NEAR(tempo->tempo(), 120.0, 0.5);
    tempo.reset();
    platform::MainQueue::runPending();
    clock.terminate();
}
