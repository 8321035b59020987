// The music-sequence sequencer and its tracks: tempo map and time signatures, length, loop and
// quantised positions, track edits and raw views, standard MIDI files in and out (checked against
// bytes worked out by hand and the framework's own reader), and the player on virtual time into
// a callback instrument and into a MIDI destination.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/Music/MusicSequence.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFile.hpp"
#include "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrument.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWAppleSequencer.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWMusicSequenceFile.hpp"
#include "tests/platform/AudioUnitTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MidoReading.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/midi/MIDIFileBytes.hpp"
#include "tests/tonewright/midi/MIDITestSupport.hpp"

namespace apple_sequencer_test {

using kxtest::smf::Bytes;
using kxtest::smf::endOfTrack;
using kxtest::smf::header;
using kxtest::smf::join;
using kxtest::smf::track;
using platform::Clock;
using platform::MusicTrack;

// Compares a sequencer's tracks and tempo map with values worked out beforehand. The helpers turn
// a track into plain values: notesOf gives its notes, rawOf each of its events as text, so whole
// tracks can be compared in one line. Data loaded straight into a sequence must be followed by
// collectSequenceTracks before the sequencer's track list is read. The playing tests run on
// virtual time, which moves when a test advances it, so event times can be stated exactly. Refused
// input is checked by what it leaves unchanged.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Tried beside NaN because the two slip past different checks: each ordered comparison with NaN is
// false, while infinity passes a plain lower bound.
constexpr double kInf = std::numeric_limits<double>::infinity();

/// A format-1 file at 96 ticks per quarter: 120 BPM and 3/4 from beat 0, 60 BPM from beat 4; a
/// track "Lead" with note 60 (0…1, release 64), a controller at 1 and note 62 on channel 1
/// (1.5…2); a track holding only a controller.
Bytes twoTrackFile() {
    // Delta times are in ticks, 96 to a beat, in groups of seven bits: 0x83 0x00 is 3 × 128 = 384
    // ticks or 4 beats, 0x60 is one beat and 0x30 half a beat. Tempos are microseconds per beat:
    // 0x07A120 is 500000, so 120 BPM, and 0x0F4240 is 1000000, so 60 BPM.
    return join({header(1, 3, 96),
                 track(join({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                             {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                             {0x83, 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},
                             endOfTrack()})),
                 track(join({{0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'},
                             {0x00, 0x90, 60, 100},
                             {0x60, 0x80, 60, 64},
                             {0x00, 0xB0, 7, 100},
                             {0x30, 0x91, 62, 80},
                             {0x30, 0x81, 62, 0},
                             endOfTrack()})),
                 track(join({{0x00, 0xB0, 10, 64}, endOfTrack()}))});
}

std::filesystem::path writeFile(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    const auto path = folder / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

platform::MusicTrack tempoTrackOf(const TWAppleSequencer& sequencer) {
    MusicTrack tempo = nullptr;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing.
    EXPECT_EQ(platform::MusicSequenceGetTempoTrack(sequencer.sequence, &tempo), 0);
    return tempo;
}

// Writes the event's bytes directly, which lets a test store a bottom value that TWTimeSignature
// could not express.
void addTimeSignatureBytes(MusicTrack track, double at, std::uint8_t top, std::uint8_t bottom) {
    // The event ends in a data array of variable length, so the record takes the bytes up to that
    // array plus the four of a time signature.
    std::uint8_t record[offsetof(platform::MIDIMetaEvent, data) + 4] = {};
    auto* meta = reinterpret_cast<platform::MIDIMetaEvent*>(record);
    meta->metaEventType = 0x58;
    meta->dataLength = 4;
    // The bottom is stored as a power of two: 3 stands for 8. The last two bytes are MIDI clocks
    // per metronome click and 32nd notes per quarter.
    const std::uint8_t data[4] = {top, bottom, 24, 8};
    std::memcpy(record + offsetof(platform::MIDIMetaEvent, data), data, 4);
    ASSERT_EQ(platform::MusicTrackNewMetaEvent(track, at, meta), 0);
}

// A note as plain numbers that compare by value, position before duration.
struct NoteView {
    int note, velocity, channel;
    double position, duration;
    friend bool operator==(const NoteView&, const NoteView&) = default;
};

// Takes over the beats alone and leaves out the tempo that a TWDuration also carries.
std::vector<NoteView> notesOf(const TWMusicTrack& track) {
    std::vector<NoteView> out;
    for (const auto& n : track.getMIDINoteData())
        out.push_back({n.noteNumber, n.velocity, n.channel, n.position.beats, n.duration.beats});
    return out;
}

/// The raw events of a track as (time, type, first payload bytes).
std::vector<std::string> rawOf(const TWMusicTrack& track) {
    std::vector<std::string> out;
    // A track without event data gives an empty list here, so the callers need no check of their
    // own.
    for (const auto& event : track.eventData().value_or(std::vector<AppleMIDIEvent>{})) {
        const auto* bytes = static_cast<const std::uint8_t*>(event.data);
        std::string line = platform::numberText(event.time) + " t" + std::to_string(event.type);
        // At most three payload bytes, and fewer when the event is shorter. A note event (type 6)
        // shows channel, note and velocity; a channel message (type 7) shows status and its two
        // data bytes.
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(event.dataSize, 3); ++i)
            line += " " + std::to_string(bytes[i]);
        out.push_back(line);
    }
    return out;
}

// MARK: Tempo and time signatures

TEST(AppleSequencerTempo, SetTempoClampsAndLeavesOneEventAtTheStart) {
    auto sequencer = TWAppleSequencer::make();
    // The two events lie after the start, so each has to be removed for one event to remain.
    sequencer->addTempoEventAt(90, TWDuration(2));
    sequencer->addTempoEventAt(150, TWDuration(9)); // beyond the (empty) length: still removed
    // The range is 10 to 280 BPM: 5 is raised to 10, 300 lowered to 280, and 133 passes as it is.
    for (const auto& [set, stored] : std::vector<std::pair<double, double>>{{5, 10}, {300, 280}, {133, 133}}) {
        sequencer->setTempo(set);
        EXPECT_EQ(sequencer->allTempoEvents(), (std::vector<std::pair<double, double>>{{0.0, stored}})) << set;
    }
    platform::LogCapture capture;
    // NaN is refused instead of clamped, and the 133 set last stays.
    sequencer->setTempo(kNaN);
    EXPECT_EQ(sequencer->allTempoEvents(), (std::vector<std::pair<double, double>>{{0.0, 133.0}}));
    // NaN as the position or as the tempo adds no event.
    sequencer->addTempoEventAt(100, TWDuration(kNaN));
    sequencer->addTempoEventAt(kNaN, TWDuration(1));
    EXPECT_EQ(sequencer->allTempoEvents().size(), 1u);
}

TEST(AppleSequencerTempo, TempoReadsTheEventBeforeThePlayerTime) {
    auto sequencer = TWAppleSequencer::make();
    sequencer->setTempo(90);
    EXPECT_EQ(sequencer->tempo(), 120); // the event at 0 is not before time 0
    // From beat 1 the event at 0 lies in the past, so its 90 is read, and the length carries the
    // same tempo.
    sequencer->setTime(1);
    EXPECT_EQ(sequencer->tempo(), 90);
    EXPECT_EQ(sequencer->length().tempo, 90);
}

TEST(AppleSequencerTempo, GetTempoTakesTheLastEventAtOrBefore) {
    auto sequencer = TWAppleSequencer::make();
    // Without a tempo event the answer is 120.
    EXPECT_EQ(sequencer->getTempo(3), 120);
    sequencer->addTempoEventAt(100, TWDuration(0));
    sequencer->addTempoEventAt(140, TWDuration(8));
    // The event's own position counts here: 7.9 still reads 100 and 8 reads 140. That differs from
    // tempo(), which leaves out an event exactly at the player's time.
    EXPECT_EQ(sequencer->getTempo(7.9), 100);
    EXPECT_EQ(sequencer->getTempo(8), 140);
    // Beat −1 lies before the first event, so the default applies.
    EXPECT_EQ(sequencer->getTempo(-1), 120);
}

TEST(AppleSequencerTempo, TimeSignaturesSkipBadBottomValues) {
    auto sequencer = TWAppleSequencer::make();
    // 4/4 is the answer while there is no event.
    EXPECT_EQ(sequencer->getTimeSignature(5), (TWTimeSignature{4, TWTimeSignature::TimeSignatureBottomValue::four}));
    const MusicTrack tempo = tempoTrackOf(*sequencer);
    // The exponents 3, 0 and 5 mean bottoms of 8, 1 and 32. The first is a known bottom value; the
    // other two are logged and left out.
    addTimeSignatureBytes(tempo, 0, 7, 3);
    addTimeSignatureBytes(tempo, 2, 5, 0);
    addTimeSignatureBytes(tempo, 4, 6, 5);
    platform::LogCapture capture;
    const auto events = sequencer->allTimeSignatureEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.description(), "7/8");
    EXPECT_TRUE(capture.contains("Inavlid time signature bottom value"));
    // The bad event at beat 4 is nearer to beat 6 but does not count, so the 7/8 from beat 0 still
    // holds.
    EXPECT_EQ(sequencer->getTimeSignature(6).description(), "7/8");

    sequencer->addTimeSignatureEvent(3, TWTimeSignature{3, TWTimeSignature::TimeSignatureBottomValue::four});
    const auto replaced = sequencer->allTimeSignatureEvents();
    ASSERT_EQ(replaced.size(), 1u); // every earlier one cleared, the bad ones too
    EXPECT_EQ(replaced[0].first, 3);
    // The new event starts at beat 3 and the older ones are gone, so just before it the default is
    // back.
    EXPECT_EQ(sequencer->getTimeSignature(2.9).description(), "4/4");
}

TEST(AppleSequencerTempo, SecondsAndDurationsFollowTheTempoMap) {
    auto sequencer = TWAppleSequencer::make();
    sequencer->addTempoEventAt(120, TWDuration(0));
    sequencer->addTempoEventAt(60, TWDuration(4));
    EXPECT_DOUBLE_EQ(sequencer->seconds(TWDuration(5)), 3.0); // 4 beats at 120, 1 at 60
    // A negative length is measured like the positive one and gets its sign back: the same 3
    // seconds, negated.
    EXPECT_DOUBLE_EQ(sequencer->seconds(TWDuration(-5)), -3.0);
    // The way back: two seconds cover the first 4 beats at 120 BPM and the third second adds one
    // beat at 60.
    EXPECT_DOUBLE_EQ(sequencer->duration(3.0).beats, 5.0);
    // Two seconds at 120 BPM are 4 beats, with the sign put back.
    EXPECT_DOUBLE_EQ(sequencer->duration(-2).beats, -4.0);
    EXPECT_EQ(sequencer->duration(0).beats, 0.0);
    // The zero duration carries 60, the tempo of the later event, and not the 120 in force at beat
    // 0.
    EXPECT_EQ(sequencer->duration(0).tempo, 60);
    // Infinity may come back as infinity; only NaN is ruled out, since it would spread through
    // later arithmetic.
    for (const double hostile : {kNaN, kInf, -kInf}) {
        EXPECT_FALSE(std::isnan(sequencer->duration(hostile).beats)) << hostile;
        EXPECT_FALSE(std::isnan(sequencer->seconds(TWDuration(hostile)))) << hostile;
    }
}

// MARK: Length, loop and quantised positions

TEST(AppleSequencerLength, IsTheLongestTrackAndLoopsFollowIt) {
    auto sequencer = TWAppleSequencer::make();
    EXPECT_EQ(sequencer->length().beats, 0);
    // Two different lengths, so the longest can be told from the first.
    sequencer->newTrack("a")->setLengthSoft(TWDuration(8));
    sequencer->newTrack("b")->setLengthSoft(TWDuration(16));
    EXPECT_EQ(sequencer->length().beats, 16);
    EXPECT_FALSE(sequencer->loopEnabled());
    // Looping lays the whole sequence's length over each track. The track of 8 beats therefore
    // loops after 16, and the two stay together.
    sequencer->toggleLoop();
    EXPECT_TRUE(sequencer->loopEnabled());
    platform::MusicTrackLoopInfo loop{};
    std::uint32_t size = 0;
    ASSERT_EQ(platform::MusicTrackGetProperty(sequencer->tracks[0]->internalMusicTrack,
                                              platform::kSequenceTrackProperty_LoopInfo, &loop, &size), 0);
    EXPECT_EQ(loop.loopDuration, 16);
    // Zero loops means looping without end.
    EXPECT_EQ(loop.numberOfLoops, 0);
    sequencer->disableLooping();
    EXPECT_FALSE(sequencer->loopEnabled());
    platform::MusicTrackGetProperty(sequencer->tracks[1]->internalMusicTrack, platform::kSequenceTrackProperty_LoopInfo,
                                    &loop, &size);
    // This time the other track is read, and a loop duration of 0 means that it does not loop.
    EXPECT_EQ(loop.loopDuration, 0);

    platform::LogCapture capture;
    // Negative and non-finite lengths are refused, so the 16 beats remain.
    for (const double hostile : {-1.0, kNaN, kInf}) sequencer->setLength(TWDuration(hostile));
    EXPECT_EQ(sequencer->length().beats, 16);
    sequencer->setLoopInfo(TWDuration(kNaN), 2); // refused by the track, kept at 0
    platform::MusicTrackGetProperty(sequencer->tracks[1]->internalMusicTrack, platform::kSequenceTrackProperty_LoopInfo,
                                    &loop, &size);
    EXPECT_EQ(loop.loopDuration, 0);
}

TEST(AppleSequencerLength, RelativeAndQuantisedPositions) {
    auto sequencer = TWAppleSequencer::make();
    sequencer->newTrack("a")->setLengthSoft(TWDuration(4));
    // Beat 10 in a sequence of 4 beats lies at 10 − 2 × 4 = 2.
    sequencer->setTime(10);
    EXPECT_EQ(sequencer->currentRelativePosition().beats, 2);
    // A player position and the three grid points expected for a grid of one beat.
    struct Case {
        double position, previous, next, nearest;
    };
    // The next point of 3.2 and 3.6 wraps to 0; its distance is measured along the loop.
    for (const Case& c : {Case{1.5, 1, 2, 2}, Case{1.2, 1, 2, 1}, Case{3.6, 3, 0, 0}, Case{3.2, 3, 0, 3},
                          Case{7.5, 3, 0, 0}, Case{0, 0, 1, 0}}) {
        // A tie goes to the later point: 1.5 is half a beat from both 1 and 2 and gives 2.
        // Position 7.5 first becomes 3.5 within the loop, a tie between 3 and the end at 4, which
        // is 0 again. A position on the grid, as 0 is, counts as its own previous and nearest
        // point.
        sequencer->setTime(c.position);
        EXPECT_DOUBLE_EQ(sequencer->previousQuantizedPosition(1).beats, c.previous) << c.position;
        EXPECT_DOUBLE_EQ(sequencer->nextQuantizedPosition(1).beats, c.next) << c.position;
        EXPECT_DOUBLE_EQ(sequencer->nearestQuantizedPosition(1).beats, c.nearest) << c.position;
    }
    // A grid size that is zero, negative or not finite has no points, so the position comes back
    // as it is.
    sequencer->setTime(2.7);
    for (const double q : {0.0, -1.0, kNaN, kInf})
        EXPECT_DOUBLE_EQ(sequencer->nearestQuantizedPosition(q).beats, 2.7) << q;
    sequencer->setTime(kNaN); // refused
    EXPECT_DOUBLE_EQ(sequencer->currentPosition().beats, 2.7);

    auto empty = TWAppleSequencer::make(); // length 0: no wrapping, no NaN
    empty->setTime(2.5);
    EXPECT_EQ(empty->currentRelativePosition().beats, 2.5);
    // Again a tie, between 2 and 3, and the later one wins.
    EXPECT_EQ(empty->nearestQuantizedPosition(1).beats, 3);
}

// MARK: Tracks

TEST(MusicTrackEdits, SetLengthTrimsNotesRunningPastTheEnd) {
    auto track = TWMusicTrack::make("t");
    // This note would end at beat 5 and is cut to one beat by the length of 4. The next one ends
    // exactly at 4 and stays whole. They are added in reverse to show that the track gives them in
    // order of time.
    track->add(60, 100, TWDuration(3), TWDuration(2));
    track->add(62, 90, TWDuration(2), TWDuration(2));
    track->setLength(TWDuration(4));
    EXPECT_EQ(track->length(), 4);
    EXPECT_EQ(notesOf(*track), (std::vector<NoteView>{{62, 90, 0, 2, 2}, {60, 100, 0, 3, 1}}));
    EXPECT_EQ(rawOf(*track).front(), "0.0 t5 3 0 0"); // the name survives

    auto empty = TWMusicTrack::make("e");
    // A new track holds its name event, so it has to be cleared to be really empty.
    empty->clear();
    // The length can be set without any event to carry it, and the track still counts as empty.
    empty->setLength(TWDuration(6));
    EXPECT_EQ(empty->length(), 6);
    EXPECT_TRUE(empty->isEmpty());

    platform::LogCapture capture;
    // Both lengths are refused before anything is trimmed, so the notes stay too.
    track->setLength(TWDuration(-1));
    track->setLength(TWDuration(kNaN));
    EXPECT_EQ(track->length(), 4);
    EXPECT_EQ(notesOf(*track).size(), 2u);
}

TEST(MusicTrackEdits, NameEventsClearsAndRanges) {
    auto track = TWMusicTrack::make("Bass");
    // The name is stored as an event in the track, so even a new track is not empty.
    EXPECT_TRUE(track->isNotEmpty());
    const auto events = track->eventData();
    ASSERT_TRUE(events && events->size() == 1);
    const auto* meta = static_cast<const std::uint8_t*>((*events)[0].data);
    // Meta type 3 is the track name.
    EXPECT_EQ(meta[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(meta + offsetof(platform::MIDIMetaEvent, data)), 4), "Bass");
    // Clearing removes the name event along with the rest.
    track->clear();
    EXPECT_TRUE(track->isEmpty());

    track->setLengthSoft(TWDuration(8));
    track->clearRange(TWDuration(0), TWDuration(8)); // nothing to do on an empty track
    EXPECT_TRUE(track->isEmpty());

    track->add(60, 100, TWDuration(1), TWDuration(1), 0);
    track->add(60, 100, TWDuration(2), TWDuration(1), 9);
    track->add(61, 100, TWDuration(3), TWDuration(1), 0);
    track->addController(7, 100, TWDuration(1), 0);
    // Clearing a note goes by its number on every channel: the 60s on channels 0 and 9 both go.
    // Note 61 and the controller stay, the latter as status 176, a control change on channel 0.
    track->clearNote(60);
    EXPECT_EQ(rawOf(*track), (std::vector<std::string>{"1.0 t7 176 7 100", "3.0 t6 0 61 100"}));
    track->clearRange(TWDuration(1), TWDuration(1)); // both ends count
    EXPECT_EQ(rawOf(*track), (std::vector<std::string>{"3.0 t6 0 61 100"}));

    // The system exclusive event is added and removed again; the note left over from before must
    // not be touched.
    track->addSysEx({0xF0, 0x7E, 0x01, 0xF7}, TWDuration(0.5));
    track->clearSysExEvents();
    EXPECT_EQ(rawOf(*track), (std::vector<std::string>{"3.0 t6 0 61 100"}));
}

TEST(MusicTrackEdits, ChannelMessagesKeepTheLowFourChannelBits) {
    auto track = TWMusicTrack::make("m");
    track->clear();
    // Channel 17 keeps its low four bits, which are 1, so the status is 176 + 1 = 177.
    track->addController(7, 100, TWDuration(0), 17);
    track->addAftertouch(60, 30, TWDuration(0), 2);
    track->addChannelAftertouch(40, TWDuration(0), 3);
    struct Bend {
        int value, data1, data2;
    };
    // A bend is 14 bits, low seven first: 8192 = 64 × 128 gives 0 and 64, and 16383 gives 127 and
    // 127. The value 16384 needs a fifteenth bit, which is dropped, so it reads as 0.
    for (const Bend& bend : {Bend{8192, 0, 64}, Bend{16383, 127, 127}, Bend{16384, 0, 0}, Bend{0, 0, 0}})
        track->addPitchBend(bend.value, TWDuration(1), 0);
    // Resetting writes the centre, 8192, on channel 5: status 224 + 5 = 229.
    track->resetPitchBend(TWDuration(2), 5);
    EXPECT_EQ(rawOf(*track), (std::vector<std::string>{"0.0 t7 177 7 100", "0.0 t7 162 60 30", "0.0 t7 211 40 0",
                                                        "1.0 t7 224 0 64", "1.0 t7 224 127 127", "1.0 t7 224 0 0",
                                                        "1.0 t7 224 0 0", "2.0 t7 229 0 64"}));
}

TEST(MusicTrackEdits, ReplaceCopyAndReset) {
    auto built = TWMusicTrack::make("src");
    built->add(60, 100, TWDuration(0), TWDuration(1));
    built->addController(1, 2, TWDuration(0.5));

    auto copy = built->copyOf();
    // The copy does not take over the name property, although the source's name event is copied
    // with its other events.
    EXPECT_EQ(copy->name, "Unnamed");
    const auto raw = rawOf(*copy);
    ASSERT_EQ(raw.size(), 4u); // its own name, then this track's name, note and controller
    EXPECT_EQ(raw[0], "0.0 t5 3 0 0");
    EXPECT_EQ(raw[1], "0.0 t5 3 0 0");

    // An empty list removes the name and the controller as well as the notes.
    built->replaceMIDINoteData({});
    EXPECT_TRUE(built->isEmpty());
    // The fields here run note, velocity, channel, duration, position, so the note starts at beat
    // 1 and lasts 0.25; NoteView has the last two the other way round.
    built->replaceMIDINoteData({{64, 70, 2, TWDuration(0.25), TWDuration(1)}});
    EXPECT_EQ(notesOf(*built), (std::vector<NoteView>{{64, 70, 2, 1, 0.25}}));

    // A wrapper around an existing track remembers what it held.
    auto sequencer = TWAppleSequencer::make();
    // The track is made and filled through the sequence functions, so it exists before its wrapper
    // does.
    MusicTrack raw_track = nullptr;
    ASSERT_EQ(platform::MusicSequenceNewTrack(sequencer->sequence, &raw_track), 0);
    const platform::MIDINoteMessage note{0, 50, 80, 0, 1.0f};
    ASSERT_EQ(platform::MusicTrackNewMIDINoteEvent(raw_track, 1, &note), 0);
    auto wrapped = TWMusicTrack::make(raw_track, "Keys");
    // Taken after wrapping and before editing, this is the state the reset has to bring back.
    const auto before = rawOf(*wrapped);
    const double lengthBefore = wrapped->length();
    wrapped->add(70, 100, TWDuration(0.5), TWDuration(0.5));
    wrapped->addController(7, 1, TWDuration(1.5));
    // The edits added a note and a controller; both must go, and the note from before must still
    // be there.
    wrapped->resetToInit();
    EXPECT_EQ(rawOf(*wrapped), before);
    EXPECT_EQ(wrapped->length(), lengthBefore);
}

TEST(MusicTrackViews, ProgramChangesDebugLinesAndMissingTrack) {
    auto track = TWMusicTrack::make("v");
    track->clear();
    // Time, channel and program number, in that order.
    MIDIProgramChangeEvent expected{2.0, 3, 5};
    // Status 0xC3 is a program change on channel 3, and its first data byte is the program.
    const platform::MIDIChannelMessage program{0xC3, 5, 0, 0};
    ASSERT_EQ(platform::MusicTrackNewMIDIChannelEvent(track->internalMusicTrack, 2, &program), 0);
    track->addController(7, 100, TWDuration(0));
    track->add(60, 100, TWDuration(1.5), TWDuration(0.5));
    EXPECT_EQ(track->programChangeEvents(), (std::vector<MIDIProgramChangeEvent>{expected}));
    // The program change and the controller are not counted as notes.
    EXPECT_EQ(track->noteData()->size(), 1u);

    platform::LogCapture capture;
    // Channel messages are told apart by their status: the controller prints both its data bytes,
    // the program change its program and channel.
    track->debug();
    EXPECT_TRUE(capture.contains("MIDI Channel Message @ 0.0 - data1: 7 - data2: 100 - status: Control Change"));
    EXPECT_TRUE(capture.contains("MIDI Note @: 1.5 - note: 60 - velocity: 100 - duration: 0.5 - channel: 0"));
    EXPECT_TRUE(capture.contains("MIDI Program Change @ 2.0 - program: 5 - channel: 3"));

    // Takes the underlying track away. Reading then gives nothing, eventData() no value and the
    // others empty lists, and adding a note only logs.
    track->internalMusicTrack = nullptr;
    // Empties the log, so the messages found below come from the calls made without a track.
    capture.clear();
    EXPECT_FALSE(track->eventData().has_value());
    EXPECT_TRUE(capture.contains("debug failed - track doesn't exist"));
    EXPECT_TRUE(track->programChangeEvents().empty());
    EXPECT_TRUE(track->getMIDINoteData().empty());
    track->add(60, 1, TWDuration(0), TWDuration(1));
    EXPECT_TRUE(capture.contains("internalMusicTrack does not exist"));
}

// MARK: Files

class AppleSequencerFiles : public testing::Test {
protected:
    // Declared before files_, which is built from its root: members are initialised in the order
    // of their declaration.
    kxtest::ScopedFolders folders_;
    std::filesystem::path files_ = folders_.root() / "files";
};

TEST_F(AppleSequencerFiles, LoadRebuildsTracksFromTheFile) {
    const auto path = writeFile(files_, "two.mid", twoTrackFile());
    auto sequencer = TWAppleSequencer::make();
    // The old track and the loop are there to show what a load drops and what it keeps.
    sequencer->newTrack("old");
    sequencer->enableLooping();
    sequencer->loadMIDIFile(path);
    // The file has three tracks. The first holds nothing but tempo and time signature and goes
    // into the tempo map; the one with a single controller still counts.
    ASSERT_EQ(sequencer->tracks.size(), 2u);
    EXPECT_EQ(sequencer->trackCount(), 2);
    // Loaded tracks get this fixed name, not the "Lead" from the file.
    EXPECT_EQ(sequencer->tracks[0]->name, "InitializedTrack");
    // The resolution is the file's 96 ticks per beat.
    EXPECT_EQ(sequencer->timeResolution(), 96);
    EXPECT_EQ(notesOf(*sequencer->tracks[0]), (std::vector<NoteView>{{60, 100, 0, 0, 1}, {62, 80, 1, 1.5, 0.5}}));
    EXPECT_EQ(sequencer->allTempoEvents(), (std::vector<std::pair<double, double>>{{0.0, 120.0}, {4.0, 60.0}}));
    EXPECT_EQ(sequencer->getTimeSignature(1).description(), "3/4");
    EXPECT_DOUBLE_EQ(sequencer->seconds(TWDuration(5)), 3.0);
    EXPECT_TRUE(sequencer->loopEnabled()); // kept, and laid over the new length
    platform::MusicTrackLoopInfo loop{};
    std::uint32_t size = 0;
    platform::MusicTrackGetProperty(sequencer->tracks[0]->internalMusicTrack, platform::kSequenceTrackProperty_LoopInfo,
                                    &loop, &size);
    EXPECT_EQ(loop.loopDuration, sequencer->length().beats);

    sequencer->loadMIDIFile(path); // a second load replaces, not adds
    EXPECT_EQ(sequencer->trackCount(), 2);
    EXPECT_EQ(sequencer->allTempoEvents().size(), 2u);
}

TEST_F(AppleSequencerFiles, FailedLoadsAndResourceNames) {
    auto sequencer = TWAppleSequencer::make();
    sequencer->newTrack("old");
    platform::LogCapture capture;
    const auto missing = files_ / "none.mid";
    sequencer->loadMIDIFile(missing);
    // Status −43 means that the file was not found.
    EXPECT_TRUE(capture.contains("error reading midi file url: " + missing.string() + ", read status: -43"));
    // The tracks from before are gone even though the load failed.
    EXPECT_TRUE(sequencer->tracks.empty());
    EXPECT_EQ(sequencer->trackCount(), 0);

    const auto resources = platform::Paths::resources();
    // The first file can be found by its bare name. The second lies outside the resources folder,
    // where no name may reach it.
    writeFile(resources, "song.mid", twoTrackFile());
    writeFile(folders_.root(), "outside.mid", twoTrackFile());
    sequencer->loadMIDIFile(std::string("song"));
    EXPECT_EQ(sequencer->tracks.size(), 2u);
    // The names try a file that does not exist, a climb out of the folder, an absolute path, a
    // climb hidden behind a subfolder, and no name at all. Each one must end as not found.
    for (const std::string& name : std::vector<std::string>{"nothing", "../outside", (folders_.root() / "outside").string(), "sub/../../outside",
                                   std::string()}) {
        capture.clear();
        // A new sequencer each time, so that tracks from an earlier load cannot be counted.
        auto other = TWAppleSequencer::make();
        other->loadMIDIFile(name);
        EXPECT_TRUE(capture.contains("No midi file found")) << name;
        EXPECT_TRUE(other->tracks.empty()) << name;
    }
    // Making a sequencer with a name looks the file up and loads it in one step.
    const auto fromName = TWAppleSequencer::make(std::string("song"));
    EXPECT_EQ(fromName->tracks.size(), 2u);
}

TEST_F(AppleSequencerFiles, AddedFileTracksBringNotesOnly) {
    const auto path = writeFile(files_, "two.mid", twoTrackFile());
    auto sequencer = TWAppleSequencer::make();
    // Gives the sequencer a length before the file arrives; the added track has to take it over.
    sequencer->newTrack("first")->setLengthSoft(TWDuration(8));
    sequencer->addMIDIFileTracks(path, true);
    ASSERT_EQ(sequencer->tracks.size(), 2u); // the controller-only track is skipped
    const auto& added = *sequencer->tracks[1];
    EXPECT_EQ(notesOf(added), (std::vector<NoteView>{{60, 100, 0, 0, 1}, {62, 80, 1, 1.5, 0.5}}));
    // Type 7 is a channel message. The lead track's controller at beat 1 must not come along with
    // the notes.
    for (const auto& line : rawOf(added)) EXPECT_EQ(line.find(" t7"), std::string::npos) << line;
    // The notes end at beat 2, so the 8 comes from the sequencer and not from the file.
    EXPECT_EQ(added.length(), 8);
    EXPECT_TRUE(sequencer->allTempoEvents().empty()); // the file's tempo stays behind
}

TEST_F(AppleSequencerFiles, DeleteTrackRefusesBadIndexesAndPlayback) {
    // Declared before the sequencer, so virtual time is still in force whenever the sequencer is
    // destroyed.
    platform::VirtualTimeScope virtualTime;
    auto sequencer = TWAppleSequencer::make();
    sequencer->newTrack("a");
    sequencer->newTrack("b");
    platform::LogCapture capture;
    // With two tracks the valid indexes are 0 and 1; these two lie just outside on either side.
    sequencer->deleteTrack(-1);
    sequencer->deleteTrack(2);
    EXPECT_TRUE(capture.contains("Can't get track for index"));
    EXPECT_EQ(sequencer->trackCount(), 2);
    sequencer->play();
    // The index is valid, so only the playback stands in the way: the same call works after
    // stop().
    sequencer->deleteTrack(0);
    EXPECT_TRUE(capture.contains("Can't delete sequencer track during playback"));
    sequencer->stop();
    sequencer->deleteTrack(0);
    EXPECT_EQ(sequencer->trackCount(), 1);
    ASSERT_EQ(sequencer->tracks.size(), 1u);
    // The one event left is the name event of track "b".
    EXPECT_EQ(rawOf(*sequencer->tracks[0]).size(), 1u);
    capture.clear();
    // Gives up the sequencer while the capture is still listening, so the message of its
    // destruction is caught.
    sequencer.reset();
    EXPECT_TRUE(capture.contains("deinit:"));
}

TEST(AppleSequencerExport, WritesTheBytesWorkedOutByHand) {
    auto sequencer = TWAppleSequencer::make();
    sequencer->setTempo(120);
    sequencer->newTrack("A")->add(60, 100, TWDuration(0.5), TWDuration(1));
    const auto data = sequencer->genData();
    ASSERT_TRUE(data);
    // The division 0x01E0 is 480 ticks per beat. The note starts at beat 0.5, 240 ticks, written
    // as 0x81 0x70, and ends 480 ticks later, written as 0x83 0x60. The tempo track is 7 + 4 = 11
    // bytes long, and the other 5 + 5 + 5 + 4 = 19.
    const Bytes expected = join({{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0},
                                 {'M', 'T', 'r', 'k', 0, 0, 0, 11, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                                 endOfTrack(),
                                 {'M', 'T', 'r', 'k', 0, 0, 0, 19, 0x00, 0xFF, 0x03, 0x01, 'A'},
                                 {0x81, 0x70, 0x90, 60, 100},
                                 {0x83, 0x60, 0x80, 60, 0},
                                 endOfTrack()});
    EXPECT_EQ(*data, expected);
}

TEST(AppleSequencerExport, ReadsBackThroughTheFrameworksReader) {
    auto sequencer = TWAppleSequencer::make();
    sequencer->addTempoEventAt(100, TWDuration(0));
    sequencer->addTempoEventAt(140, TWDuration(2));
    sequencer->addTimeSignatureEvent(0, TWTimeSignature{6, TWTimeSignature::TimeSignatureBottomValue::eight});
    auto lead = sequencer->newTrack("Lead");
    lead->add(60, 100, TWDuration(0), TWDuration(1), 0);
    lead->add(64, 90, TWDuration(0.5), TWDuration(0.25), 3);
    // Its note-on falls on the same tick as the note-off before it on the same key. The off has to
    // be written first, or a reader would end the new note at once.
    lead->add(60, 80, TWDuration(1), TWDuration(1), 0); // starts where the first ends
    lead->addController(7, 99, TWDuration(0.75), 1);
    lead->addSysEx({0xF0, 0x7D, 0x01, 0xF7}, TWDuration(1.5));
    sequencer->newTrack("Pad")->add(48, 50, TWDuration(3), TWDuration(4), 9);

    const auto data = sequencer->genData();
    ASSERT_TRUE(data);
    const TWMIDIFile file("export.mid", *data);
    EXPECT_EQ(file.format(), 1);
    EXPECT_EQ(file.ticksPerBeat(), 480);
    // The tempo track is not counted here; it is fetched on its own below.
    ASSERT_EQ(file.trackCount(), 2u);
    EXPECT_EQ(file.track(0)->name(), "Lead");
    EXPECT_EQ(file.track(1)->name(), "Pad");
    const auto tempoTrack = file.tempoTrack();
    ASSERT_TRUE(tempoTrack);
    EXPECT_FLOAT_EQ(tempoTrack->tempo(), 100.0f);
    std::vector<std::pair<double, std::vector<MIDIByte>>> metas;
    for (const auto& meta : tempoTrack->metaEvents())
        metas.emplace_back(meta.positionInBeats.value_or(-1), std::vector<MIDIByte>(meta.payload().begin(), meta.payload().end()));
    // The payloads in order: 0x0927C0 is 600000 microseconds, 100 BPM; then 6/8 with its bottom as
    // the exponent 3; then 0x068A1B, 428571 microseconds, 140 BPM; and last the end of the track,
    // which has no payload.
    EXPECT_EQ(metas, (std::vector<std::pair<double, std::vector<MIDIByte>>>{
                         {0.0, {0x09, 0x27, 0xC0}}, {0.0, {6, 3, 24, 8}}, {2.0, {0x06, 0x8A, 0x1B}}, {2.0, {}}}));

    // Loaded again, the file gives the same notes, tempos and signatures.
    auto again = TWAppleSequencer::make();
    ASSERT_EQ(TWMusicSequenceFileLoadData(again->sequence, *data), 0);
    // The load fills the sequence itself; this call builds the sequencer's list of tracks from it.
    again->collectSequenceTracks();
    ASSERT_EQ(again->tracks.size(), 2u);
    EXPECT_EQ(notesOf(*again->tracks[0]), notesOf(*lead));
    EXPECT_EQ(notesOf(*again->tracks[1]), (std::vector<NoteView>{{48, 50, 9, 3, 4}}));
    // The tempo was rounded to 428571 whole microseconds, which reads back as about 140.00014.
    EXPECT_NEAR(again->allTempoEvents()[1].second, 140, 1e-3);
    EXPECT_EQ(again->getTimeSignature(0).description(), "6/8");
}

/// A gap longer than a delta time can hold (0x0FFFFFFF ticks) keeps its length in the written
/// file: python3-mido reads every event at the tick of its beat (skipped without mido), and the
/// file loads back with the same notes.
TEST(AppleSequencerExport, LongGapsKeepEveryEventsTickForMido) {
    if (kxtest::runProgram({"/usr/bin/python3", "-c", "import mido"}).exitCode != 0) GTEST_SKIP() << "no python3-mido";
    // The largest number that four bytes of seven bits can hold, which is as long as a delta time
    // may be.
    constexpr std::int64_t kMaxDelta = 0x0FFFFFFF;
    constexpr double kTicks = 480;
    const auto beat = [](std::int64_t tick) { return static_cast<double>(tick) / kTicks; };

    auto sequencer = TWAppleSequencer::make();
    sequencer->setTempo(120);
    // 336,000,000 ticks, against the 268,435,455 that one delta can hold.
    const std::int64_t tempoTick = 700'000 * 480; // past one delta's reach
    sequencer->addTempoEventAt(90, TWDuration(beat(tempoTick)));
    auto lead = sequencer->newTrack("Lead");

    // Each gap from the event before, in ticks: within one delta, at its limit, one past it, and
    // several deltas long; a note lasting over two deltas; the end far after the last event.
    struct Step {
        std::int64_t gap;
        Bytes bytes;
    };
    const std::vector<Step> steps = {
        {240, {0x90, 60, 100}}, {480, {0x80, 60, 0}},        {kMaxDelta, {0xB0, 7, 99}},
        {kMaxDelta + 1, {0x91, 62, 80}}, {2 * kMaxDelta + 7, {0xF0, 0x7D, 0x01, 0xF7}}, {1, {0xB0, 7, 98}},
    };
    std::vector<std::pair<std::int64_t, Bytes>> expected;
    std::int64_t tick = 0;
    // Adds the gaps up to absolute ticks, starting 240, 720, 268436175, since both readers are
    // compared by absolute position.
    for (const auto& step : steps) {
        tick += step.gap;
        expected.emplace_back(tick, step.bytes);
    }
    // The note-off expected at index 1 is not added separately: it follows from the length of one
    // beat, 480 ticks.
    lead->add(60, 100, TWDuration(beat(expected[0].first)), TWDuration(1));
    lead->addController(7, 99, TWDuration(beat(expected[2].first)));
    const double longNote = 1'200'000; // beats, exact in single precision
    lead->add(62, 80, TWDuration(beat(expected[3].first)), TWDuration(longNote), 1);
    lead->addSysEx({0xF0, 0x7D, 0x01, 0xF7}, TWDuration(beat(expected[4].first)));
    lead->addController(7, 98, TWDuration(beat(expected[5].first)));
    // The long note lasts 576,000,000 ticks, somewhat more than two full deltas.
    const std::int64_t noteOff = expected[3].first + static_cast<std::int64_t>(longNote * kTicks);
    // The expected list has to be in order of time, so the note-off may be appended only if it
    // comes after the last controller.
    ASSERT_GT(noteOff, expected[5].first);
    expected.emplace_back(noteOff, Bytes{0x81, 62, 0});
    const std::int64_t end = noteOff + 3 * kMaxDelta + 3;
    lead->setLengthSoft(TWDuration(beat(end)));

    const auto data = sequencer->genData();
    ASSERT_TRUE(data);
    const auto path = kxtest::temporaryPath("long-gaps", ".mid");
    // Removes the file however the test ends, also when an ASSERT leaves early.
    kxtest::RemoveOnExit remove(path);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));

    // One line per message but the fillers (empty text events): track, tick, bytes or meta type.
    const auto peer = kxtest::midoMessages(path, true);
    ASSERT_EQ(peer.exitCode, 0) << peer.output;

    const auto hexOf = [](const Bytes& bytes) {
        std::string text;
        // Two lower-case hex digits per byte, the high half first, as the lines compared below
        // have them.
        for (const auto byte : bytes) text += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
        return text;
    };
    std::string leadLines = "1 0 meta 03\n";
    for (const auto& [at, bytes] : expected) leadLines += "1 " + std::to_string(at) + ' ' + hexOf(bytes) + '\n';
    leadLines += "1 " + std::to_string(end) + " meta 2f\n";
    EXPECT_NE(peer.output.find("0 0 meta 51\n0 " + std::to_string(tempoTick) + " meta 51\n"), std::string::npos)
        << peer.output;
    // Everything from the track's name to its end is compared as one text, so a missing, extra or
    // shifted message fails the test.
    EXPECT_EQ(peer.output.substr(peer.output.find("1 0 meta 03")), leadLines);

    // The framework's reader places them alike, and the file loads back with the same notes.
    const TWMIDIFile file("long.mid", *data);
    ASSERT_EQ(file.trackCount(), 1u);
    std::vector<double> positions;
    // A missing position becomes −1, which matches no expected beat.
    for (const auto& event : file.track(0)->events()) positions.push_back(event.positionInBeats.value_or(-1));
    std::vector<double> beats;
    for (const auto& [at, bytes] : expected) beats.push_back(beat(at));
    EXPECT_EQ(positions, beats);
    // The last event is the note-off, so this length must come from the end of the track three
    // deltas later.
    EXPECT_EQ(file.track(0)->length(), beat(end));
    auto again = TWAppleSequencer::make();
    ASSERT_EQ(TWMusicSequenceFileLoadData(again->sequence, *data), 0);
    again->collectSequenceTracks();
    ASSERT_EQ(again->tracks.size(), 1u);
    EXPECT_EQ(notesOf(*again->tracks[0]), notesOf(*lead));
    const auto tempos = again->allTempoEvents();
    ASSERT_EQ(tempos.size(), 2u);
    EXPECT_EQ(tempos[1].first, beat(tempoTick));
    EXPECT_NEAR(tempos[1].second, 90, 1e-3); // whole microseconds per beat
}

TEST(AppleSequencerExport, HostileFilesLoadWhatTheReaderReads) {
    const Bytes good = twoTrackFile();
    // Damaged or odd files. Some can be read in part and some not at all, so the checks look at
    // what ended up in the sequence.
    std::vector<Bytes> cases;
    // A file header is 14 bytes, so the first cut falls one byte short of it. The last cut takes
    // three of the four bytes that end the final track.
    for (std::size_t cut : {std::size_t{13}, std::size_t{30}, std::size_t{60}, good.size() - 3})
        cases.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    cases.push_back(join({header(1, 1, 0), track({0x00, 0x90, 60, 1})}));              // division 0
    cases.push_back(join({header(1, 1, 0xE728), track({0x00, 0x90, 60, 1})}));         // frames per second
    // The second delta time runs to five bytes, one more than the format allows.
    cases.push_back(join({header(0, 1, 96), track({0x00, 0x90, 60, 1, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0})}));
    // A tempo of zero microseconds per beat, which would mean infinite BPM, and a time signature
    // with one byte where four belong.
    cases.push_back(join({header(0, 1, 96), track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0xFF, 0x58, 0x01, 4})}));
    // No header at all.
    cases.push_back(Bytes(64, 0xFF));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto sequencer = TWAppleSequencer::make();
        // The status is not checked, since these files may fail; a failed load must still leave a
        // usable sequence.
        TWMusicSequenceFileLoadData(sequencer->sequence, cases[i]);
        sequencer->collectSequenceTracks();
        for (const auto& tr : sequencer->tracks)
            for (const auto& n : notesOf(*tr)) {
                EXPECT_TRUE(std::isfinite(n.duration) && n.duration >= 0) << i;
                EXPECT_TRUE(std::isfinite(n.position)) << i;
            }
        // A tempo of zero or infinity would spoil each conversion between beats and seconds, such
        // as the one that follows.
        for (const auto& [at, bpm] : sequencer->allTempoEvents()) EXPECT_TRUE(std::isfinite(bpm) && bpm > 0) << i;
        EXPECT_TRUE(std::isfinite(sequencer->seconds(TWDuration(8)))) << i;
    }
    // The cut file still gives the tempo track and the notes before the cut.
    auto cut = TWAppleSequencer::make();
    // Case 3 is the file short of its last three bytes. The damage lies in the final track, so
    // both notes of the lead track must be there.
    TWMusicSequenceFileLoadData(cut->sequence, cases[3]);
    cut->collectSequenceTracks();
    ASSERT_GE(cut->tracks.size(), 1u);
    EXPECT_EQ(notesOf(*cut->tracks[0]).size(), 2u);
}

// MARK: Playing

class AppleSequencerPlaying : public kxtest::InProcessMIDITest {
protected:
    void SetUp() override {
        // The base set-up comes first, before a destination is added to the MIDI system it
        // prepares.
        kxtest::InProcessMIDITest::SetUp();
        destination_ = addDestination("Synth", 4242);
        ASSERT_NE(destination_, 0u);
        sequencer_ = TWAppleSequencer::make();
        sequencer_->setTempo(120); // half a second a beat
        track_ = sequencer_->newTrack("P");
        // Notes 60, 61 and 62 at 0, 0.5 and 1 second, each a quarter of a second long.
        for (const double beat : {0.0, 1.0, 2.0}) track_->add(60 + static_cast<int>(beat), 100, TWDuration(beat), TWDuration(0.5));
        // Four beats are two seconds, which leaves a silent stretch after the last note and gives
        // the loops their length.
        track_->setLengthSoft(TWDuration(4));
    }

    /// What the destination got: (seconds after the first packet's stamp, bytes).
    std::vector<std::pair<double, Bytes>> received() const {
        std::vector<std::pair<double, Bytes>> out;
        const auto sent = platform::InProcessMIDI::sent("Synth");
        // When nothing was sent the loop body does not run, so front() is never called on an empty
        // list.
        for (const auto& message : sent)
            out.emplace_back(platform::HostTime::ticksToSeconds(message.timeStamp - sent.front().timeStamp),
                             message.bytes);
        return out;
    }

    // The first of these members and so the last destroyed: the sequencer and its track go while
    // virtual time is still in force.
    platform::VirtualTimeScope virtualTime_;
    platform::MIDIEndpointRef destination_ = 0;
    std::shared_ptr<TWAppleSequencer> sequencer_;
    std::shared_ptr<TWMusicTrack> track_;
};

void expectTimes(const std::vector<std::pair<double, Bytes>>& got, const std::vector<std::pair<double, Bytes>>& want) {
    // Stops here when the counts differ, so the loop cannot index past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-6) << i;
        EXPECT_EQ(got[i].second, want[i].second) << i;
    }
}

TEST_F(AppleSequencerPlaying, EndpointEventsLeaveAtTheirBeatsWithTheirTimeStamps) {
    sequencer_->setGlobalMIDIOutput(destination_);
    sequencer_->play();
    // Advancing by nothing still runs what is due now, here the first note-on.
    Clock::advance(0);
    EXPECT_EQ(received().size(), 1u);
    Clock::advance(0.39); // the next event is due at 0.5 s and leaves at most 100 ms early
    EXPECT_EQ(received().size(), 2u); // the first note's off at 0.25 s
    // At 0.41 s the note due at 0.5 s has come within the 100 ms, so it is sent, but it is stamped
    // with the time it is due.
    Clock::advance(0.02);
    EXPECT_EQ(received().size(), 3u);
    // The clock stands at 0.41 + 1.58 = 1.99 s, which at half a second a beat is beat 3.98, the
    // position checked at the end.
    Clock::advance(1.58);
    sequencer_->stop();
    expectTimes(received(), {{0, {0x90, 60, 100}}, {0.25, {0x80, 60, 0}}, {0.5, {0x90, 61, 100}},
                             {0.75, {0x80, 61, 0}}, {1.0, {0x90, 62, 100}}, {1.25, {0x80, 62, 0}}});
    const auto count = received().size();
    // After the stop no amount of time may send anything more.
    Clock::advance(5);
    EXPECT_EQ(received().size(), count);
    EXPECT_FALSE(sequencer_->isPlaying());
    EXPECT_NEAR(sequencer_->currentPosition().beats, 3.98, 1e-9);
}

TEST_F(AppleSequencerPlaying, RateAndStartTimeAndTheTempoMap) {
    sequencer_->addTempoEventAt(60, TWDuration(1)); // a second a beat from beat 1
    sequencer_->setGlobalMIDIOutput(destination_);
    // A rate has to be positive and finite; the others leave it at 1.
    for (const double rate : {0.0, -2.0, kNaN, kInf}) sequencer_->setRate(rate);
    EXPECT_EQ(sequencer_->rate(), 1);
    sequencer_->setRate(2);
    // Starting at beat 1 skips note 60, and times count from the first packet, so note 61 is
    // expected at 0.
    sequencer_->setTime(1);
    sequencer_->play();
    Clock::advance(2);
    sequencer_->stop();
    // From beat 1 at 60 BPM, twice as fast: half a second a beat.
    expectTimes(received(), {{0, {0x90, 61, 100}}, {0.25, {0x80, 61, 0}}, {0.5, {0x90, 62, 100}},
                             {0.75, {0x80, 62, 0}}});
}

TEST_F(AppleSequencerPlaying, LoopsWhereTheLoopInfoSays) {
    sequencer_->setGlobalMIDIOutput(destination_);
    // The loop covers the last two beats of the track, so notes 60 and 61 sound once and note 62
    // sounds at 1.0 s and again at 2.0 s.
    sequencer_->setLoopInfo(TWDuration(2), 2); // beats 2…4 twice in all
    sequencer_->play();
    Clock::advance(10);
    sequencer_->stop();
    std::vector<double> starts;
    for (const auto& [at, bytes] : received())
        if (bytes[0] == 0x90) starts.push_back(at);
    EXPECT_EQ(starts.size(), 4u);
    const std::vector<double> want{0, 0.5, 1.0, 2.0};
    // Bounded by the shorter list, because the count above is only expected, not asserted.
    for (std::size_t i = 0; i < std::min(starts.size(), want.size()); ++i) EXPECT_NEAR(starts[i], want[i], 1e-6) << i;

    // Clears what the first half sent. The destination goes with it, so it is added again and its
    // new handle given to the sequencer.
    platform::InProcessMIDI::removeAll();
    destination_ = addDestination("Synth", 4242);
    sequencer_->setGlobalMIDIOutput(destination_);
    sequencer_->enableLooping(); // the whole length, without end
    // Playing would otherwise go on from where the stop left it.
    sequencer_->rewind();
    sequencer_->play();
    // One pass takes two seconds, so 6.1 s just reaches the beginning of the fourth.
    Clock::advance(6.1);
    sequencer_->stop();
    int onsOf60 = 0;
    for (const auto& [at, bytes] : received()) onsOf60 += bytes == Bytes{0x90, 60, 100};
    EXPECT_EQ(onsOf60, 4); // at 0, 2, 4 and 6 s
}

TEST_F(AppleSequencerPlaying, HostileLoopsAndTemposStayBounded) {
    MusicTrack tempo = tempoTrackOf(*sequencer_);
    // Tempos that would stop time, turn it back or pass beats in no time are refused with a status
    // other than 0.
    for (const double bpm : {0.0, -1.0, 1e-9, 1e300, kNaN, kInf})
        EXPECT_NE(platform::MusicTrackNewExtendedTempoEvent(tempo, 0, bpm), 0) << bpm;
    sequencer_->setGlobalMIDIOutput(destination_);
    // Adding 1e-300 to beat 2 changes nothing in a double, so stepping loop by loop would never
    // move on. With 1e-9, the half second after the loop begins would take about a billion passes.
    for (const double loop : {1e-300, 1e-9}) {
        sequencer_->setLoopInfo(TWDuration(loop), 0);
        sequencer_->rewind();
        sequencer_->play();
        Clock::advance(2.5); // past the loop's start: passes without end, none of them holding an event
        sequencer_->stop();
        EXPECT_FALSE(std::isnan(sequencer_->currentPosition().beats)) << loop;
    }
    // Each run sends three note-ons and three note-offs, 6 messages, and there are two runs.
    EXPECT_EQ(received().size(), 12u); // the three notes, twice
}

TEST_F(AppleSequencerPlaying, StopSendsTheNoteOffsStillDue) {
    // A note of 100 beats, which is still sounding whenever the test stops.
    track_->add(70, 90, TWDuration(0), TWDuration(100));
    sequencer_->setGlobalMIDIOutput(destination_);
    sequencer_->play();
    // Both notes at beat 0 have begun, and the first note-off is due only at 0.25 s.
    Clock::advance(0.1);
    sequencer_->stop();
    const auto got = received();
    ASSERT_EQ(got.size(), 4u);
    // The note-offs leave in the order in which they would have been due, so 60 comes before the
    // long note.
    EXPECT_EQ(got[2].second, (Bytes{0x80, 60, 0}));
    EXPECT_EQ(got[3].second, (Bytes{0x80, 70, 0}));
}

TEST_F(AppleSequencerPlaying, CallbackInstrumentHearsEventsWhenDue) {
    const auto node = TWCallbackInstrument::make();
    ASSERT_TRUE(node->avAudioUnit());
    ASSERT_EQ(node->avAudioUnit()->auAudioUnit(), node->callbackUnit());
    // Filled on the render thread without allocating.
    struct Heard {
        std::array<std::array<std::uint8_t, 3>, 16> bytes{};
        std::size_t count = 0;
        std::size_t size() const { return count; }
        const std::array<std::uint8_t, 3>& operator[](std::size_t i) const { return bytes[i]; }
    } heard;
    node->setCallback([&heard](std::uint8_t s, std::uint8_t a, std::uint8_t b) {
        // Calls past the sixteenth are counted but not stored, so a surplus shows in the size
        // without writing past the array.
        if (heard.count < heard.bytes.size()) heard.bytes[heard.count] = {s, a, b};
        ++heard.count;
    });
    auto& unit = *node->callbackUnit();
    unit.allocateRenderResources();
    kxtest::Buffers out(2, 64, 0.0f);
    double sampleTime = 0;
    auto render = [&] {
        ASSERT_EQ(kxtest::renderUnit(unit, sampleTime, 64, out), 0);
        sampleTime += 64;
    };
    // Sends this one track to the instrument, where the other tests give the whole sequencer a
    // MIDI output.
    track_->setNodeOutput(node);
    sequencer_->play();
    Clock::advance(0);
    render();
    EXPECT_EQ(heard.size(), 1u);
    // At 0.49 s only the note-off from 0.25 s has been added. The instrument gets events when they
    // are due, while an endpoint would have had the next note already.
    Clock::advance(0.49); // note at beat 1 is due at 0.5 s
    render();
    EXPECT_EQ(heard.size(), 2u);
    // Reaches 0.5 s, where the note at beat 1 is due.
    Clock::advance(0.01);
    render();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2], (std::array<std::uint8_t, 3>{0x90, 61, 100}));
    sequencer_->stop();
    // The note-off sent by the stop reaches the callback during a render, so one more is needed to
    // hear it.
    render();
    EXPECT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[3], (std::array<std::uint8_t, 3>{0x80, 61, 0}));
}

} // namespace apple_sequencer_test
