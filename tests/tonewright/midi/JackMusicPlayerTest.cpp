// A playing music sequence sent to a JACK MIDI port: Debian's jack_midi_dump reads a whole pass of
// a looping sequence, in order, as the bytes played; a plain libjack client of the test's own
// reads a long fast sequence and the frame of each event.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWAppleSequencer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackMIDIRecorder.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace jack_music_player_test {

const std::vector<std::string> kNoStartServer{"JACK_NO_START_SERVER=1"};

class JackMusicPlayer : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::Jack));
    }
    void TearDown() override { platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess); }
};

/// The destination whose name starts with `prefix`, waited for (at most 10 s).
platform::MIDIEndpointRef destinationNamed(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < platform::MIDIGetNumberOfDestinations(); ++i) {
            const auto endpoint = platform::MIDIGetDestination(i);
            std::string name;
            if (platform::MIDIObjectGetStringProperty(endpoint, platform::kMIDIPropertyName, &name) == 0 &&
                name.rfind(prefix, 0) == 0)
                return endpoint;
        }
        platform::MIDISystem::flush();
    }
    return 0;
}

TEST_F(JackMusicPlayer, AWholePassArrivesInOrder) {
    const auto dumpPath = kxtest::temporaryPath("kx-player-dump", ".txt");
    kxtest::RemoveOnExit removeDump(dumpPath);
    kxtest::ChildProcess dump({"stdbuf", "-oL", "jack_midi_dump", "-a", "kx-player-dump"}, kNoStartServer, dumpPath);
    const auto destination = destinationNamed("kx-player-dump:");
    ASSERT_NE(destination, 0u) << "the monitor's port did not appear";

    auto sequencer = TWAppleSequencer::make();
    sequencer->setTempo(240); // a quarter of a second a beat
    auto track = sequencer->newTrack("jack");
    constexpr int kNotes = 8;
    for (int i = 0; i < kNotes; ++i) track->add(static_cast<MIDIByte>(60 + i), 100, TWDuration(i), TWDuration(0.5));
    track->setLengthSoft(TWDuration(kNotes));
    sequencer->setGlobalMIDIOutput(destination);
    sequencer->enableLooping(); // a pass lost while the back end connects its port comes again
    sequencer->play();

    // jack_midi_dump -a prints "<frame>: 90 3c 64 ..." for each event.
    std::vector<std::string> expected;
    for (int i = 0; i < kNotes; ++i) {
        char on[16];
        std::snprintf(on, sizeof on, "90 %02x 64", 60 + i);
        expected.emplace_back(on);
    }
    auto noteOns = [&] {
        std::vector<std::string> ons;
        std::istringstream text(kxtest::readText(dumpPath));
        for (std::string line; std::getline(text, line);) {
            const auto colon = line.find(": ");
            if (colon != std::string::npos && line.compare(colon + 2, 2, "90") == 0) ons.push_back(line.substr(colon + 2, 8));
        }
        return ons;
    };
    bool complete = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!complete && std::chrono::steady_clock::now() < deadline) {
        platform::MIDISystem::flush();
        const auto ons = noteOns();
        complete = std::search(ons.begin(), ons.end(), expected.begin(), expected.end()) != ons.end();
    }
    sequencer->stop();
    EXPECT_TRUE(complete) << kxtest::readText(dumpPath);
}

// The queue to a JACK port holds tens of thousands of messages waiting for their time; a send
// that finds it full is refused, and the drops are counted and reported in the log, never silent.
TEST_F(JackMusicPlayer, SendsPastTheQueuesRoomAreRefusedCountedAndReported) {
    auto recorder = kxtest::JackMIDIRecorder::open("kx-player-full", 16);
    ASSERT_TRUE(recorder) << "no JACK client";
    const auto destination = destinationNamed(recorder->portName());
    ASSERT_NE(destination, 0u) << "the reader's port did not appear";
    platform::MIDIClientRef client = 0;
    platform::MIDIPortRef port = 0;
    ASSERT_EQ(platform::MIDIClientCreateWithBlock("full", &client, nullptr), 0);
    ASSERT_EQ(platform::MIDIOutputPortCreate(client, "out", &port), 0);
    const platform::LogCapture log;
    // An hour ahead: nothing leaves while the test runs.
    const platform::MIDITimeStamp later = platform::HostTime::now() + platform::HostTime::secondsToTicks(3600);
    constexpr int kSends = 80'000;
    int refused = 0;
    for (int i = 0; i < kSends; ++i) {
        alignas(4) std::uint8_t buffer[64];
        auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer);
        const std::uint8_t note[] = {0x90, 60, 100};
        platform::MIDIPacketListAdd(list, sizeof buffer, platform::MIDIPacketListInit(list), later, sizeof note, note);
        if (platform::MIDISend(port, destination, list) != 0) ++refused;
    }
    platform::MIDISystem::flush();
    EXPECT_GT(refused, 0);
    EXPECT_GE(kSends - refused, 50'000) << "the queue's room";
    long reported = 0; // "<n> MIDI sends to JACK were dropped: ...", in one line or several
    for (const auto& message : log.messages())
        if (message.find(" MIDI sends to JACK were dropped") != std::string::npos) reported += std::atol(message.c_str());
    EXPECT_EQ(reported, refused);
    EXPECT_EQ(recorder->count(), 0u);
    platform::MIDIClientDispose(client);
}

/// Seconds from `earlier` to `later` in host time, negative when `later` is earlier.
double secondsFrom(std::uint64_t earlier, std::uint64_t later) {
    return later >= earlier ? platform::HostTime::ticksToSeconds(later - earlier)
                            : -platform::HostTime::ticksToSeconds(earlier - later);
}

/// A private dummy server of the period the test names, synchronous so that a client a loaded
/// machine runs late delays the cycle instead of missing it (an asynchronous server then loses
/// what that client's port held, whoever sent it), with the MIDI services on it.
class JackMusicPlayerTiming : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        try {
            server_ = kxtest::JackServer::start(name_, 48000, GetParam(), true);
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::Jack));
    }
    void TearDown() override { platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess); }

    const std::string name_ = kxtest::JackServer::privateName("player-" + std::to_string(GetParam()));
    kxtest::ScopedEnvironment server{"JACK_DEFAULT_SERVER", name_.c_str()};
    std::unique_ptr<kxtest::JackServer> server_;
};

// Ten thousand controller events a millisecond apart, played cold (no pass before, the port to the reader not
// yet made when the destination is set) to the port of a plain libjack client: every one arrives,
// once and in order; none before its frame (within a period of it once the server had an xrun);
// the first within a period after play() is called (the player takes its origin within that
// call); and the others within a period of their place on the grid. Event i carries i: its
// controller number holds the high seven bits, its value the low seven. An event whose time the server's timeline skipped (the server lost time: an xrun on
// a loaded machine) leaves in the first cycle after the gap instead. The player queues its events
// 100 ms ahead from an ordinary thread, which a loaded machine now and then holds up for longer (up
// to 150 ms seen): a few events (at most 3 %) may then leave later than a period, but none by more
// than a quarter second.
TEST_P(JackMusicPlayerTiming, EveryEventOfAFastSequenceArrivesWithinAPeriodOfItsTime) {
    constexpr int events = 10'000;
    constexpr double kSpacing = 0.001; // seconds: 0.002 beats at 120 BPM
    auto recorder = kxtest::JackMIDIRecorder::open("kx-player-reader", 2 * events);
    ASSERT_TRUE(recorder) << "no JACK client";
    ASSERT_EQ(recorder->period(), GetParam());
    const auto destination = destinationNamed(recorder->portName());
    ASSERT_NE(destination, 0u) << "the reader's port did not appear";

    auto sequencer = TWAppleSequencer::make();
    sequencer->setTempo(120);
    auto track = sequencer->newTrack("fast");
    for (int i = 0; i < events; ++i)
        track->addController(static_cast<MIDIByte>(i >> 7), static_cast<MIDIByte>(i & 0x7F), TWDuration(i * 2 * kSpacing));
    sequencer->setGlobalMIDIOutput(destination);
    const std::uint64_t before = platform::HostTime::now();
    sequencer->play();
    const std::uint64_t after = platform::HostTime::now();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(events * kSpacing) + 10);
    while (recorder->count() < static_cast<std::size_t>(events) && std::chrono::steady_clock::now() < deadline)
        platform::MIDISystem::flush();
    sequencer->stop();
    recorder->stop();

    const auto arrived = recorder->events();
    std::vector<int> indices;
    for (const auto& event : arrived) {
        const bool controller = event.size == 3 && event.bytes[0] == 0xB0;
        EXPECT_TRUE(controller) << "foreign event " << int(event.bytes[0]) << " of " << int(event.size) << " bytes";
        if (controller) indices.push_back(event.bytes[1] << 7 | event.bytes[2]);
    }
    std::vector<int> expected(static_cast<std::size_t>(events));
    for (int i = 0; i < events; ++i) expected[static_cast<std::size_t>(i)] = i;
    ASSERT_EQ(indices.size(), expected.size()) << "events lost or repeated";
    ASSERT_TRUE(indices == expected) << "events out of order";

    // ThreadSanitizer slows every client of the process many times over: there the run checks
    // what arrives and the threads' sharing, not the time it keeps.
#if defined(__SANITIZE_THREAD__)
    constexpr bool timed = false;
#else
    constexpr bool timed = true;
#endif
    const double period = recorder->period() / recorder->sampleRate();
    const double frame = 1 / recorder->sampleRate();
    const double slack = 0.001;                     // the server's timeline against the host clock
    const double call = secondsFrom(before, after); // the origin lies within play()
    const auto gaps = recorder->gaps();
    // An xrun makes the server estimate its timeline against the host clock afresh: until that
    // settles its frames map to host times up to a period off, so an event may seem early by that.
    const double earliest = -(frame + (recorder->xruns() > 0 ? period : slack));
    int skipped = 0, held = 0;
    double worst = 0;
    for (int i = 0; i < events; ++i) {
        const double due = i * kSpacing; // after `before`
        const double late = secondsFrom(before, arrived[static_cast<std::size_t>(i)].hostTime) - due;
        double allowed = call + period + slack;
        bool afterGap = false;
        for (const auto& gap : gaps) {
            if (secondsFrom(before, gap.from) <= due + allowed && secondsFrom(before, gap.to) > due) {
                allowed = std::max(allowed, secondsFrom(before, gap.to) - due + period + slack);
                afterGap = true;
            }
        }
        if (timed) {
            EXPECT_GE(late, earliest) << "event " << i << " early";
            if (i == 0) {
                EXPECT_LE(late, allowed) << "the first event late by " << late * 1e3 << " ms";
            }
            EXPECT_LE(late, 0.25) << "event " << i;
        }
        skipped += afterGap;
        if (late > allowed) {
            ++held;
            worst = std::max(worst, late);
        }
    }
    // A server whose timeline jumped (a machine loaded past its periods) holds events back whatever
    // the player does; there every event still arrives, in order, never early and at most 250 ms
    // late.
    if (timed && gaps.empty()) {
        EXPECT_LE(held, events * 3 / 100) << "events later than a period";
    }
    std::printf("%u-frame cycles: play() took %.3f ms; %d events later than a period (the latest by %.3f ms), %d after "
                "%zu gaps in the server's timeline (%llu xruns)\n",
                GetParam(), call * 1e3, held, worst * 1e3, skipped, gaps.size(),
                static_cast<unsigned long long>(recorder->xruns()));
}

INSTANTIATE_TEST_SUITE_P(ServerPeriods, JackMusicPlayerTiming, ::testing::Values(64u, 256u, 2048u),
                         [](const ::testing::TestParamInfo<unsigned>& period) { return std::to_string(period.param) + "Frames"; });

} // namespace jack_music_player_test
