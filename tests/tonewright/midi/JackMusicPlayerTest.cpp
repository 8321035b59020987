// A playing music sequence sent to a JACK MIDI port that Debian's jack_midi_dump reads: a whole
// pass of the looping sequence arrives, in order, as the bytes played. (The dummy driver's frames
// drift against the host clock on a loaded machine, so frame spacing is not checked here; the
// sequencing tests check the time stamps.)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWAppleSequencer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"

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

} // namespace jack_music_player_test
