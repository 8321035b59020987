// A playing music sequence sent to a JACK MIDI port that Debian's jack_midi_dump reads: the events
// leave ahead with their future time stamps, so they land at their own frames, not at the cycle
// the player happened to wake in.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

TEST_F(JackMusicPlayer, EventsLandAtTheirOwnFrames) {
    const double rate = std::stod(kxtest::runProgram({"jack_samplerate"}, 10.0, kNoStartServer).output);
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
    sequencer->setGlobalMIDIOutput(destination);
    sequencer->play();

    // jack_midi_dump -a prints "<frame>: 90 3c 64 ..." for each event.
    std::vector<long long> onFrames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (onFrames.size() < kNotes && std::chrono::steady_clock::now() < deadline) {
        platform::MIDISystem::flush();
        onFrames.clear();
        std::istringstream text(kxtest::readText(dumpPath));
        for (std::string line; std::getline(text, line);) {
            const auto colon = line.find(": ");
            if (colon == std::string::npos || line.compare(colon + 2, 2, "90") != 0) continue;
            onFrames.push_back(std::stoll(line.substr(0, colon)));
        }
    }
    sequencer->stop();
    ASSERT_EQ(onFrames.size(), static_cast<std::size_t>(kNotes)) << kxtest::readText(dumpPath);
    for (int i = 1; i < kNotes; ++i)
        EXPECT_NEAR(static_cast<double>(onFrames[i] - onFrames[0]), i * 0.25 * rate, 2.0) << i;
}

} // namespace jack_music_player_test
