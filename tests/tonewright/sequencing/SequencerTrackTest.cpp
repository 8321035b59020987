// The sequencer track node and the multi-track sequencer: forwarding to the engine, what a track
// accepts as an event, tracks without engine, and loading standard MIDI files written byte by
// byte into sequencers with more or fewer tracks than the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFile.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"
#include "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrument.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencer.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerEngine.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack.hpp"
#include "tests/tonewright/midi/MIDIFileBytes.hpp"

namespace sequencer_track_test {

using kxtest::smf::Bytes;
using kxtest::smf::endOfTrack;
using kxtest::smf::header;
using kxtest::smf::join;
using kxtest::smf::track;

// Takes the bytes as they are, so a test can hand over an empty or unsuitable message. The
// position stays unset unless one is given.
TWMIDIEvent eventOf(std::vector<MIDIByte> bytes, std::optional<double> position = std::nullopt) {
    TWMIDIEvent event;
    event.data = std::move(bytes);
    event.positionInBeats = position;
    return event;
}

TEST(SequencerTrack, IsRegisteredAndWaitsToBePulled) {
    const auto track = TWSequencerTrack::make();
    ASSERT_NE(track->internalAU(), nullptr);
    EXPECT_EQ(track->internalAU()->audioUnitName(), "Local TWSequencerTrack");
    EXPECT_EQ(track->internalAU()->componentVersion(), 0xFFFFFFFFu);
    const auto waiting = TWManager::internalConnections();
    EXPECT_NE(std::find(waiting.begin(), waiting.end(), track), waiting.end());
    // Engine defaults, read through the track.
    EXPECT_EQ(track->tempo(), 120.0);
    EXPECT_EQ(track->length(), 4.0);
    EXPECT_TRUE(track->loopEnabled());
    EXPECT_TRUE(track->seqEnabled());
    EXPECT_FALSE(track->isPlaying());
}

// Each event carries its own position 0.5 while add() names another beat, so the beat of the
// surviving one tells which of the two counts. The system message has three bytes and is still
// dropped, so size alone doesn't decide; the empty event has no status byte to look at.
TEST(SequencerTrack, AddsOnlyThreeByteChannelMessagesAtTheGivenPosition) {
    const auto track = TWSequencerTrack::make();
    track->add(eventOf({0xC3, 5}, 0.5), 1.0);              // program change
    track->add(eventOf({0xD3, 5}, 0.5), 1.0);              // channel pressure
    track->add(eventOf({0xF2, 1, 2}, 0.5), 1.0);           // system
    track->add(eventOf({}, 0.5), 1.0);
    track->add(eventOf({0x93, 60, 100}, 0.5), 2.0);        // note on: at 2.0, not 0.5
    const auto events = track->internalAU()->kernel().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0x93);
    EXPECT_EQ(events[0].data1, 60);
    EXPECT_EQ(events[0].beat, 2.0);
}

TEST(SequencerTrack, NotesPlayOnChannelZeroAndRemoveByExactBeat) {
    const auto track = TWSequencerTrack::make();
    // Asked for on channel 9, yet the stored status is 0x90 and not 0x99. The off beat is start
    // plus duration, 1.0 + 0.5 = 1.5.
    track->add(60, 100, 9, 1.0, 0.5);
    // So close to 1.0 that a comparison with a tolerance would take both notes away; only an exact
    // match leaves this one standing after removeNote(1.0).
    track->add(62, 100, 0, 1.0000001, 0.5);
    auto notes = track->internalAU()->kernel().notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].noteOn.status, 0x90);
    EXPECT_EQ(notes[0].noteOff.status, 0x80);
    EXPECT_EQ(notes[0].noteOff.beat, 1.5);
    track->removeNote(1.0);
    notes = track->internalAU()->kernel().notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].noteOn.data1, 62);
}

TEST(SequencerTrack, TransportForwards) {
    const auto track = TWSequencerTrack::make();
    // A delay shows as a position below zero, and the track counts as playing while it waits.
    track->playAfterDelay(2);
    EXPECT_LT(track->currentPosition(), 0);
    EXPECT_TRUE(track->isPlaying());
    track->stop();
    track->seek(1.0);
    EXPECT_DOUBLE_EQ(track->currentPosition(), 1.0);
    EXPECT_FALSE(track->isPlaying());
    track->playFromStart();
    EXPECT_DOUBLE_EQ(track->currentPosition(), 0.0);
    EXPECT_TRUE(track->isPlaying());
}

TEST(SequencerTrack, TargetIsTheNodesUnitOrNothing) {
    const auto track = TWSequencerTrack::make();
    const auto instrument = TWCallbackInstrument::make();
    track->setTarget(instrument);
    EXPECT_EQ(track->internalAU()->kernel().target(), instrument->callbackUnit().get());
    // The earlier instrument must not linger as the engine's target. The track still reports a
    // node, so a set targetNode() doesn't mean that there is a unit to play.
    track->setTarget(TWNode::make()); // no audio unit
    EXPECT_EQ(track->internalAU()->kernel().target(), nullptr);
    EXPECT_NE(track->targetNode(), nullptr);
}

// MARK: Sequencer

std::vector<std::shared_ptr<TWNode>> targets(std::size_t count) {
    std::vector<std::shared_ptr<TWNode>> nodes;
    for (std::size_t i = 0; i < count; ++i) nodes.push_back(TWCallbackInstrument::make());
    return nodes;
}

TEST(Sequencer, WithoutTracksReadsZeroAndFalse) {
    platform::LogCapture capture;
    // An optional that holds an empty list, unlike nullopt below: both leave the sequencer without
    // tracks, but only the missing list is logged. The capture covers both, so the check for
    // silence has to come before the second one is built.
    TWSequencer empty(std::optional<std::vector<std::shared_ptr<TWNode>>>{std::vector<std::shared_ptr<TWNode>>{}});
    EXPECT_FALSE(capture.contains("no nodes connected"));
    TWSequencer none(std::nullopt);
    EXPECT_TRUE(capture.contains("no nodes connected to sequencer at init - be sure to connect some via addTrack"));
    for (TWSequencer* sequencer : {&empty, &none}) {
        sequencer->play();
        EXPECT_EQ(sequencer->tempo(), 0);
        EXPECT_EQ(sequencer->length(), 0);
        EXPECT_FALSE(sequencer->loopEnabled());
        EXPECT_FALSE(sequencer->isPlaying());
    }
}

// The length is the minimum over the tracks, here min(8, 16) = 8. The tempo is read back from the
// second track, as a setter that stopped at the first would otherwise go unnoticed.
TEST(Sequencer, LengthIsTheShortestTracks) {
    TWSequencer sequencer(targets(2));
    sequencer.tracks[0]->setLength(8);
    sequencer.tracks[1]->setLength(16);
    EXPECT_EQ(sequencer.length(), 8);
    sequencer.setTempo(90);
    EXPECT_EQ(sequencer.tracks[1]->tempo(), 90);
}

TEST(Sequencer, BadTrackIndexIsLogged) {
    platform::LogCapture capture;
    TWSequencer sequencer(targets(2));
    sequencer.add(eventOf({0x90, 60, 100}), 0, -1);
    EXPECT_TRUE(capture.contains("Track index -1 out of range (sequencer has 2 tracks)"));
    // The last argument is the track index. Two tracks have the indices 0 and 1, so 2 is the first
    // past the end, as -1 is the first before the start.
    sequencer.add(60, 100, 0, 0, 1, 2);
    EXPECT_TRUE(capture.contains("Track index 2 out of range (sequencer has 2 tracks)"));
    for (const auto& track : sequencer.tracks) {
        EXPECT_TRUE(track->internalAU()->kernel().events().empty());
        EXPECT_TRUE(track->internalAU()->kernel().notes().empty());
    }
}

TEST(Sequencer, PauseKeepsPositionsAsStopDoes) {
    TWSequencer sequencer(targets(2));
    sequencer.seek(1.5);
    sequencer.play();
    // Nothing is rendered between play() and pause(), so the tracks still stand at 1.5; a pause
    // that rewound them would read 0.
    sequencer.pause();
    EXPECT_FALSE(sequencer.isPlaying());
    for (const auto& track : sequencer.tracks) EXPECT_DOUBLE_EQ(track->currentPosition(), 1.5);
}

/// A format-1 file, 96 ticks a beat: the tempo track, then the given track bodies.
TWMIDIFile fileWith(const std::vector<Bytes>& bodies) {
    // The header has to count the tempo track as well, hence the size plus one: two bodies make a
    // file of three tracks.
    Bytes bytes = join({header(1, static_cast<int>(bodies.size() + 1), 96),
                        track(join({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, endOfTrack()}))});
    for (const auto& body : bodies) bytes = join({bytes, track(body)});
    return kxtest::smf::read(bytes);
}

TEST(Sequencer, TwoTrackFileIntoThreeTracksFillsTwoAndKeepsTheThird) {
    platform::LogCapture capture;
    TWSequencer sequencer(targets(3));
    // Content set before loading, to tell a track left alone from one that was cleared. Its length
    // is not spared, though: it drops from 16 to 2.
    sequencer.tracks[2]->add(70, 100, 0, 0.25, 0.25);
    sequencer.tracks[2]->setLength(16);
    // Track 1: note on at beat 1, program change and pitch bend interleaved, note off, end at 4.
    const Bytes first = join({{0x60, 0x90, 0x3C, 0x64}, {0x00, 0xC0, 0x05}, {0x00, 0xE0, 0x00, 0x50},
                              {0x00, 0xD0, 0x20}, {0x30, 0x80, 0x3C, 0x00}, {0x00, 0xB0, 0x07, 0x64},
                              {0x81, 0x20 + 0x10, 0xFF, 0x2F, 0x00}});
    // Track 2: one note at beat 0, ends at beat 2.
    const Bytes second = join({{0x00, 0x91, 0x40, 0x64}, {0x60, 0x81, 0x40, 0x00}, endOfTrack(0x60)});
    sequencer.load(fileWith({first, second}));
    EXPECT_TRUE(capture.contains("Error: Track count less than file track count, ignoring 1 nodes"));

    // Beats are the running sum of the delta ticks over 96: the note on at 96 gives 1.0, the note
    // off 48 ticks later 144 / 96 = 1.5. A delta of 0 shares the beat before it. The program
    // change (0xC0) and channel pressure (0xD0) are missing because a track accepts three-byte
    // messages only. The tempo track takes up no sequencer track, so the first body is in
    // tracks[0].
    const auto events = sequencer.tracks[0]->internalAU()->kernel().events();
    std::vector<std::pair<std::uint8_t, double>> got;
    for (const auto& event : events) got.emplace_back(event.status, event.beat);
    EXPECT_EQ(got, (std::vector<std::pair<std::uint8_t, double>>{{0x90, 1.0}, {0xE0, 1.0}, {0x80, 1.5}, {0xB0, 1.5}}));
    EXPECT_EQ(sequencer.tracks[1]->internalAU()->kernel().events().size(), 2u);
    EXPECT_EQ(sequencer.tracks[2]->internalAU()->kernel().notes().size(), 1u); // kept
    // Lengths 3.0, 2.0 and 16: every track ends with the shortest.
    for (const auto& track : sequencer.tracks) EXPECT_EQ(track->length(), 2.0);
}

TEST(Sequencer, ThreeTrackFileIntoOneTrackFillsTrackZero) {
    platform::LogCapture capture;
    TWSequencer sequencer(targets(1));
    const Bytes body = join({{0x00, 0x90, 0x3C, 0x64}, endOfTrack(0x60)});
    // Two notes here against one in the first body, so the event count tells whether the later
    // tracks were dropped or written into track 0 as well.
    const Bytes other = join({{0x00, 0x90, 0x40, 0x64}, {0x00, 0x90, 0x41, 0x64}, endOfTrack(0x60)});
    sequencer.load(fileWith({body, other, other}));
    EXPECT_TRUE(capture.contains("Error: Track count and file track count do not match, dropped 2 tracks"));
    EXPECT_EQ(sequencer.tracks[0]->internalAU()->kernel().events().size(), 1u);
    EXPECT_EQ(sequencer.length(), 1.0);
}

} // namespace sequencer_track_test
