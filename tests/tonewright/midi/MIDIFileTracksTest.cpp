// Tracks, the tempo track and note maps of standard MIDI files written byte by byte here.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MIDIFileBytes.hpp"
#include "MIDITestSupport.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFileTrackNoteMap.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

using namespace kxtest::smf;

namespace {

// Delta time 0, then Set Tempo with 0x07A120 = 500000 microseconds per beat, and 60000000 / 500000
// = 120 beats per minute.
const Bytes kTempo120{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};

// Writes the low 24 bits, highest byte first, so values above 0xFFFFFF would lose their top bits.
// 500000 gives the same bytes as the constant above.
Bytes setTempo(std::uint32_t microseconds) {
    return {0x00, 0xFF, 0x51, 0x03, std::uint8_t(microseconds >> 16), std::uint8_t(microseconds >> 8),
            std::uint8_t(microseconds)};
}

// The length is written as one byte, so a name may have at most 127 bytes; from 128 on, the set
// top bit would make the reader expect a longer length field.
Bytes trackName(const std::string& name) {
    Bytes out{0x00, 0xFF, 0x03, std::uint8_t(name.size())};
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

} // namespace

TEST(MIDIFileTracks, FormatsAndTheTempoTrack) {
    const auto single = read(join({header(0, 1, 96), track(join({kTempo120, endOfTrack()}))}));
    EXPECT_EQ(single.tracks().size(), 1u);
    // In format 0 the tempo stays among the events of the only track, so there is no separate
    // tempo track even though a Set Tempo is present.
    EXPECT_FALSE(single.tempoTrack());

    // The first track of format 1 is left out whether or not it holds a tempo.
    const auto named = read(join({header(1, 2, 96), track(join({trackName("Map"), endOfTrack()})),
                                  track(join({{0x00, 0x90, 0x3C, 0x40}, endOfTrack(0x60)}))}));
    EXPECT_FALSE(named.tempoTrack());
    ASSERT_EQ(named.tracks().size(), 1u);
    EXPECT_EQ(named.tracks()[0].events().size(), 1u);

    const auto withTempo = read(join({header(1, 2, 96), track(join({kTempo120, endOfTrack()})),
                                      track(join({{0x00, 0x90, 0x3C, 0x40}, endOfTrack(0x60)}))}));
    const auto tempoTrack = withTempo.tempoTrack();
    ASSERT_TRUE(tempoTrack);
    // The tempo bytes start at 0xFF, without the delta time in front.
    EXPECT_EQ(tempoTrack->tempoData, (Bytes{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
    EXPECT_EQ(tempoTrack->tempo(), 120.0f);
    EXPECT_EQ(withTempo.tracks().size(), 1u);

    // The last three bytes are microseconds per beat: 0x0927C0 = 600000 gives 100, and 0x070AE2 =
    // 461538 gives about 130.0001. Empty data falls back to 120.
    const struct {
        Bytes tempoData;
        float tempo;
    } tempos[] = {
        {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, 120.0f},
        {{0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0}, 100.0f},
        {{0xFF, 0x51, 0x03, 0x07, 0x0A, 0xE2}, 130.0001f},
        {{}, 120.0f},
        // 0 microseconds per beat reads as no tempo, never as an infinite one.
        {{0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}, 120.0f},
    };
    // A copy is changed in place, because tempo() works from tempoData on each call and keeps no
    // earlier result.
    auto changed = *tempoTrack;
    for (const auto& t : tempos) {
        changed.tempoData = t.tempoData;
        EXPECT_EQ(changed.tempo(), t.tempo);
    }
}

TEST(MIDIFileTracks, EventsMetaEventsPositionsAndNames) {
    // Everything before the first note has delta 0. The delta 81 40 is 128 + 64 = 192 ticks, and
    // the next 0x60 adds 96.
    const Bytes body = join({trackName("Lead"), trackName("Other"), {0x00, 0xF0, 0x02, 0x7E, 0xF7},
                             {0x81, 0x40, 0x90, 0x3C, 0x64}, // tick 192
                             {0x60, 0x3E, 0x64},             // running status, tick 288
                             endOfTrack()});
    const auto file = read(join({header(0, 1, 96), track(body)}));
    const auto tracks = file.tracks();
    ASSERT_EQ(tracks.size(), 1u);
    const auto& lead = tracks[0];
    const auto events = lead.events();
    // The system-exclusive message and the two notes. The two names and End of Track appear in
    // metaEvents() instead.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data, (Bytes{0xF0, 0x7E, 0xF7})); // without the file's length field
    EXPECT_EQ(events[1].data, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(events[1].positionInBeats, 2.0);
    // The status 0x90 that the file leaves out is restored here, unlike in the chunk's own events.
    EXPECT_EQ(events[2].data, (Bytes{0x90, 0x3E, 0x64}));
    EXPECT_EQ(events[2].positionInBeats, 3.0);
    // The system-exclusive message belongs to no channel, so only the notes remain.
    EXPECT_EQ(lead.channelEvents().size(), 2u);
    const auto meta = lead.metaEvents();
    ASSERT_EQ(meta.size(), 3u);
    EXPECT_EQ(meta[2].type, TWMIDIMetaEventType::endOfTrack);
    // End of Track has delta 0, so it shares the last note's tick: 288 / 96 = 3.
    EXPECT_EQ(meta[2].positionInBeats, 3.0);
    EXPECT_EQ(lead.length(), 3.0);
    // With two Track Name events the first one wins.
    EXPECT_EQ(lead.name(), "Lead");

    // The delta 8F 00 is 15 * 128 = 1920 ticks, or 4 beats at 480. End of Track alone gives a
    // track its length, without any notes.
    const auto fourBeats = read(join({header(0, 1, 480), track({0x8F, 0x00, 0xFF, 0x2F, 0x00})}));
    EXPECT_EQ(fourBeats.tracks()[0].length(), 4.0);

    // C3 opens a two-byte UTF-8 character that 28 cannot complete, so the track reports no name at
    // all and not a damaged one.
    const auto badName = read(join({header(0, 1, 480), track(join({{0x00, 0xFF, 0x03, 0x02, 0xC3, 0x28}, endOfTrack()}))}));
    EXPECT_FALSE(badName.tracks()[0].name());
}

TEST(MIDIFileTracks, SystemExclusiveEventsAreTheMessagesWithoutTheLengthField) {
    Bytes longPayload;
    // The remainder keeps each value below 0x80, as data bytes must be. With the closing F7 the
    // payload has 200 bytes, the number that the length field 81 48 declares.
    for (int i = 0; i < 199; ++i) longPayload.push_back(static_cast<std::uint8_t>(i % 128));
    longPayload.push_back(0xF7);
    struct Case {
        const char* what;
        Bytes stored; // after the delta time
        Bytes message;
    };
    // The stored form carries a length after F0 that the message must not show, whether it takes
    // one byte or two. The last case declares 10 bytes and has 2; the message is then what is
    // there, with no F7 added.
    const std::vector<Case> cases = {
        {"universal", {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"manufacturer", {0xF0, 0x04, 0x41, 0x10, 0x42, 0xF7}, {0xF0, 0x41, 0x10, 0x42, 0xF7}},
        {"two-byte length", join({{0xF0, 0x81, 0x48}, longPayload}), join({{0xF0}, longPayload})},
        {"cut by the track's end", {0xF0, 0x0A, 0x43, 0x10}, {0xF0, 0x43, 0x10}},
    };
    for (const auto& c : cases) {
        // The message comes 0x60 = 96 ticks after the note, which is beat 1. No End of Track
        // follows, so in the cut case the declared length really runs past the end of the track.
        const auto file = read(join({header(0, 1, 96), track(join({{0x00, 0x90, 0x3C, 0x64}, {0x60}, c.stored}))}));
        const auto events = file.tracks()[0].events();
        ASSERT_EQ(events.size(), 2u) << c.what;
        EXPECT_EQ(events[1].data, c.message) << c.what;
        EXPECT_EQ(events[1].positionInBeats, 1.0) << c.what;
        EXPECT_EQ(file.tracks()[0].channelEvents().size(), 1u) << c.what;
    }
}

TEST(MIDIFileTracks, DeltaTimesAddUpInSixtyFourBits) {
    // Three deltas of 2^32 − 1 ticks each.
    const Bytes big{0x8F, 0xFF, 0xFF, 0xFF, 0x7F};
    // One tick per beat makes beats equal to ticks. The second event uses running status, so the
    // addition is checked across both ways of storing an event.
    const auto file = read(join({header(0, 1, 1), track(join({big, {0x90, 0x3C, 0x64}, big, {0x3C, 0x00}, big,
                                                              {0xFF, 0x2F, 0x00}}))}));
    const auto events = file.trackChunks()[0].chunkEvents();
    ASSERT_EQ(events.size(), 3u);
    // The sum is 12884901885, which needs more than 32 bits; the factor is 64 bits wide so that
    // the expected value does not overflow either.
    EXPECT_EQ(events[2].tickPosition(), 3 * std::int64_t{0xFFFFFFFF});
    // A double holds whole numbers exactly up to 2^53, so comparing for equality is sound at this
    // size.
    EXPECT_EQ(file.tracks()[0].length(), 3.0 * 0xFFFFFFFF);
}

TEST(Duration, SamplesSecondsAndText) {
    TWDuration beat;
    beat.beats = 1;
    beat.tempo = 60;
    beat.sampleRate = 44100;
    // One beat at 60 beats per minute lasts one second, which is 44100 samples at this rate.
    EXPECT_EQ(beat.samples(), 44100);
    EXPECT_EQ(beat.seconds(), 1.0);
    EXPECT_EQ(beat.minutes(), 1.0 / 60);
    EXPECT_EQ(beat.description(), "44100 samples at 44100.0 = 1.0 Beats at 60.0 BPM = 1.0s");

    // 48000 samples at 48000 per second last one second, and at 120 beats per minute that is 2
    // beats.
    auto two = TWDuration::fromSamples(48000, 48000, 120);
    EXPECT_EQ(two.beats, 2.0);
    EXPECT_EQ(two.samples(), 48000);
    // Only the beats change; rate and tempo stay. Half a second at 120 beats per minute is 1 beat.
    two.setSamples(24000);
    EXPECT_EQ(two.beats, 1.0);
    EXPECT_EQ(TWDuration::fromSeconds(1.5, 48000, 120).beats, 3.0);

    EXPECT_LT(TWDuration(0.75, 200), TWDuration(1, 60));
    // Equality compares beats and not time: at these tempos the two last 2 seconds and 1 second.
    EXPECT_EQ(TWDuration(2, 60), TWDuration(2, 120));
    EXPECT_EQ((TWDuration(4.5) % TWDuration(2)).beats, 0.5);
    // The remainder takes the sign of the left operand, as std::fmod does, so a negative duration
    // does not wrap to a positive one.
    EXPECT_EQ((TWDuration(-4.5) % TWDuration(2)).beats, -0.5);
    EXPECT_EQ(ceil(TWDuration(2.1)).beats, 3.0);
    // Rounding goes towards positive infinity, so -2.5 becomes -2 and not -3.
    EXPECT_EQ(ceil(TWDuration(-2.5)).beats, -2.0);
    // Beats are added without converting between tempos, and the left operand's tempo is kept: 1 +
    // 2 = 3 beats at 90. Subtraction keeps the left tempo too.
    auto sum = TWDuration(1, 90);
    sum += TWDuration(2, 60);
    EXPECT_EQ(sum.beats, 3.0);
    EXPECT_EQ(sum.tempo, 90.0);
    EXPECT_EQ((TWDuration(3, 90) - TWDuration(1)).tempo, 90.0);
    EXPECT_TRUE(TWDuration(2) >= TWDuration(2) && TWDuration(2) <= TWDuration(2) && TWDuration(3) > TWDuration(2));
}

TEST(Duration, SamplesBeyondTheIntegerRange) {
    platform::LogCapture capture;
    // A tempo of 0 divides by zero: 1 beat gives infinity, -1 negative infinity, and 0 beats no
    // number at all. The result is held to the ends of the integer range because converting such a
    // double to an integer is undefined in C++.
    const struct {
        double beats, tempo;
        std::int64_t samples;
    } cases[] = {
        {1, 0, std::numeric_limits<std::int64_t>::max()},
        {0, 0, std::numeric_limits<std::int64_t>::max()}, // not a number
        {1e300, 1, std::numeric_limits<std::int64_t>::max()},
        {-1e300, 1, std::numeric_limits<std::int64_t>::min()},
        {-1, 0, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        TWDuration duration;
        duration.beats = c.beats;
        duration.tempo = c.tempo;
        duration.sampleRate = 44100;
        // Each case must log its own warning; without clearing, the first case's message would
        // satisfy the later ones.
        capture.clear();
        EXPECT_EQ(duration.samples(), c.samples) << c.beats << " " << c.tempo;
        EXPECT_TRUE(capture.contains("Warning: Samples exceeds the maximum number."));
    }
}

TEST(TimeSignature, ValuesAndText) {
    using Bottom = TWTimeSignature::TimeSignatureBottomValue;
    // The raw value is the power of two that a MIDI file stores: 3 stands for 2^3 = 8. The two
    // values below lie outside what is accepted and give nothing.
    EXPECT_EQ(TWTimeSignature::bottomValueFromRawValue(3), Bottom::eight);
    EXPECT_FALSE(TWTimeSignature::bottomValueFromRawValue(0));
    EXPECT_FALSE(TWTimeSignature::bottomValueFromRawValue(5));
    const TWTimeSignature sevenEight{7, Bottom::eight};
    // The readable form holds the note value itself, 8, and not the stored exponent 3.
    EXPECT_EQ(sevenEight.readableTimeSignature(), (std::pair<std::uint8_t, int>{7, 8}));
    EXPECT_EQ(sevenEight.description(), "7/8");
    EXPECT_NE(sevenEight, (TWTimeSignature{7, Bottom::four}));
}

// ---- note maps --------------------------------------------------------------------------------

namespace {

// Each map registers a tempo listener on the shared MIDI object, which outlives a single test. The
// fixture therefore keeps the maps it makes and undoes their registrations afterwards.
class NoteMap : public kxtest::InProcessMIDITest {
protected:
    // The order matters: the listeners are reached through the maps, so they are removed before
    // the maps are cleared. Ports are closed after that, and the base class tears down last.
    void TearDown() override {
        auto& midi = TWManager::midi();
        for (const auto& map : maps) midi.removeListener(*map->tempoListener);
        maps.clear();
        midi.closeInput(1);
        midi.closeOutput(1);
        midi.destroyVirtualPorts();
        kxtest::InProcessMIDITest::TearDown();
    }

    // Make maps through here and not directly, since TearDown only unregisters the listeners of
    // maps in the list.
    std::shared_ptr<TWMIDIFileTrackNoteMap> map(const Bytes& file, int trackNum = 0) {
        maps.push_back(TWMIDIFileTrackNoteMap::make(read(file), trackNum));
        return maps.back();
    }
    /// A format-0 file of 480 ticks per beat with one track.
    std::shared_ptr<TWMIDIFileTrackNoteMap> mapOfTrack(const Bytes& body) {
        return map(join({header(0, 1, 480), track(body)}));
    }

    std::vector<std::shared_ptr<TWMIDIFileTrackNoteMap>> maps;
};

// Times are compared as exact doubles, so expected values have to be written as the same divisions
// that the map performs.
struct NoteSpan {
    double begin, end;
    int note;
    friend bool operator==(const NoteSpan&, const NoteSpan&) = default;
};

// Checks on the way that each duration agrees with its two ends, and keeps the order of the note
// list, which one case below depends on.
std::vector<NoteSpan> spans(const TWMIDIFileTrackNoteMap& map) {
    std::vector<NoteSpan> out;
    for (const auto& note : map.noteList()) {
        EXPECT_EQ(note->noteDuration, note->noteEndTime - note->noteBeginningTime);
        out.push_back({note->noteBeginningTime, note->noteEndTime, note->noteNum});
    }
    return out;
}

} // namespace

TEST_F(NoteMap, NotesOfATrack) {
    // Beat 1 is tick 480, which the map's unit turns into 1/480.
    const double beat = 1.0 / 480;
    // The delta 83 60 is 3 * 128 + 96 = 480 ticks, one beat. The channels of note-ons and
    // note-offs are fixed separately, each by the first of its kind: a note begun on channel 0 is
    // ended by a note-off on channel 3, and a later note-off on channel 4 is ignored.
    const struct {
        const char* what;
        Bytes body;
        std::vector<NoteSpan> notes;
    } cases[] = {
        {"velocity 0 ends a note", {0x00, 0x90, 60, 100, 0x83, 0x60, 0x90, 60, 0}, {{0, beat, 60}}},
        {"a restart drops the first start",
         {0x00, 0x90, 60, 100, 0x83, 0x60, 0x90, 60, 90, 0x83, 0x60, 0x80, 60, 0},
         {{beat, 2 * beat, 60}}},
        {"only the first note-on's channel",
         {0x00, 0x91, 60, 100, 0x00, 0x92, 62, 100, 0x83, 0x60, 0x81, 60, 0, 0x00, 0x81, 62, 0},
         {{0, beat, 60}}},
        {"only the first note-off's channel",
         {0x00, 0x90, 60, 100, 0x00, 0x90, 62, 100, 0x83, 0x60, 0x83, 60, 0, 0x00, 0x84, 62, 0},
         {{0, beat, 60}}},
        {"a note-off without a start", {0x00, 0x80, 60, 0}, {}},
        {"a note never ended", {0x00, 0x90, 60, 100}, {}},
        {"a note-on cut to one byte", {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80}, {}},
        {"in the order the notes end",
         {0x00, 0x90, 48, 100, 0x00, 0x90, 72, 100, 0x83, 0x60, 0x80, 72, 0, 0x00, 0x90, 60, 1, 0x83, 0x60,
          0x80, 60, 0, 0x00, 0x80, 48, 0},
         {{0, beat, 72}, {beat, 2 * beat, 60}, {0, 2 * beat, 48}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(spans(*mapOfTrack(c.body)), c.notes);
    }
    // The index picks the last case, with three notes; a case inserted before it shifts the
    // number. The range counts both ends: 72 - 48 + 1 = 25.
    const auto three = mapOfTrack(cases[7].body);
    EXPECT_EQ(three->loNote(), 48);
    EXPECT_EQ(three->hiNote(), 72);
    EXPECT_EQ(three->noteRange(), 25);
    // With a single note both limits read 0, the same as for an empty map, and the range is 0 - 0
    // + 1 = 1.
    const auto one = mapOfTrack(cases[0].body);
    EXPECT_EQ(one->loNote(), 0);
    EXPECT_EQ(one->hiNote(), 0);
    EXPECT_EQ(one->noteRange(), 1);

    // Without ticks per beat nothing is placed.
    EXPECT_TRUE(map(join({header(0, 1, 0xE728), track(cases[0].body)}))->noteList().empty());
    // The first division counts frames and this one has zero ticks per beat; both leave the note
    // list empty although the track holds a complete note.
    EXPECT_TRUE(map(join({header(0, 1, 0), track(cases[0].body)}))->noteList().empty());
}

TEST_F(NoteMap, TracksTempoAndEnd) {
    // The note runs from tick 0 to 480 and End of Track follows 96 ticks later, at 576.
    const Bytes notes = join({{0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0}, endOfTrack(0x60)});
    const Bytes file3 = join({header(1, 4, 480), track(join({setTempo(600000), endOfTrack()})),
                              track(join({trackName("A"), endOfTrack()})), track(join({trackName("B"), endOfTrack()})),
                              track(join({trackName("C"), notes}))});
    // Four tracks less the tempo track leave indexes 0 to 2. A number past the end is pulled back
    // to 2, and a negative one below is raised to 0.
    const auto last = map(file3, 7);
    EXPECT_EQ(last->trackNum, 2);
    EXPECT_EQ(last->midiTrack->name(), "C");
    const auto first = map(file3, -1);
    EXPECT_EQ(first->trackNum, 0);
    EXPECT_EQ(first->midiTrack->name(), "A");
    EXPECT_EQ(map(file3, 1)->midiTrack->name(), "B");
    // The chosen track has no tempo of its own; 600000 microseconds per beat from the tempo track
    // give 100.
    EXPECT_EQ(last->currentTempo(), 100.0);

    // Without a tempo track the track's own Set Tempo counts; none anywhere gives 120, and so
    // does a tempo of 0 microseconds per beat.
    EXPECT_EQ(mapOfTrack(join({setTempo(500000), notes}))->currentTempo(), 120.0);
    // The expected value is the full double quotient, so a tempo rounded through a float would
    // fail here.
    EXPECT_EQ(mapOfTrack(join({setTempo(461538), notes}))->currentTempo(), 60000000.0 / 461538);
    EXPECT_EQ(mapOfTrack(notes)->currentTempo(), 120.0);
    EXPECT_EQ(mapOfTrack(join({setTempo(0), notes}))->currentTempo(), 120.0);

    // End of Track first: its time; another meta event first in a track with notes: the end of
    // the last note; no notes: the End of Track time.
    EXPECT_EQ(mapOfTrack(notes)->endOfTrack(), 576.0 / 480 / 480);
    // The name comes before End of Track, so the last note's end at tick 480 counts: 480 / 480 /
    // 480 = 1 / 480.
    EXPECT_EQ(mapOfTrack(join({trackName("N"), notes}))->endOfTrack(), 1.0 / 480);
    EXPECT_EQ(mapOfTrack(join({trackName("N"), endOfTrack(0x60)}))->endOfTrack(), 96.0 / 480 / 480);
    // Frame-based time places neither notes nor End of Track, which leaves 0.
    EXPECT_EQ(map(join({header(0, 1, 0xE728), track(notes)}))->endOfTrack(), 0.0);
}

TEST_F(NoteMap, AFileWithoutTracksAndTheSharedMIDIObject) {
    platform::LogCapture capture;
    auto& midi = TWManager::midi();
    // The shared object may already have listeners, so the test compares against this count and
    // not against a fixed number.
    const auto before = midi.listeners().size();
    // A header that announces no tracks still gives a usable map: its track and track number are
    // unset, and the rest has defaults.
    const auto empty = map(header(0, 0, 480));
    EXPECT_TRUE(capture.contains("No Tracks in the MIDI File"));
    EXPECT_FALSE(empty->midiTrack);
    EXPECT_FALSE(empty->trackNum);
    EXPECT_TRUE(empty->noteList().empty());
    EXPECT_EQ(empty->loNote(), 0);
    EXPECT_EQ(empty->hiNote(), 0);
    EXPECT_EQ(empty->noteRange(), 1);
    EXPECT_EQ(empty->endOfTrack(), 0.0);
    EXPECT_EQ(empty->currentTempo(), 120.0);

    // The map's tempo listener is on the shared object, with the map among its observers, and the
    // shared object has its virtual ports.
    const auto listeners = midi.listeners();
    ASSERT_EQ(listeners.size(), before + 1);
    // New listeners go to the end of the list, so the last one is this map's.
    EXPECT_EQ(listeners.back().get(), empty->tempoListener.get());
    EXPECT_NE(midi.virtualInput, 0u);
    EXPECT_NE(midi.virtualOutput, 0u);
    const auto tempoObservers = empty->tempoListener->tempoObservers();
    ASSERT_EQ(tempoObservers.size(), 2u);
    // The cast is needed for the comparison: the map has several bases, and the address of its
    // observer part can differ from that of the map itself.
    EXPECT_EQ(tempoObservers[1].get(), static_cast<TWMIDITempoObserver*>(empty.get()));
    const auto beatObservers = empty->tempoListener->clockListener->observers();
    // The clock listener has the map as its only observer, whereas the tempo listener above has
    // another one ahead of it.
    ASSERT_EQ(beatObservers.size(), 1u);
    EXPECT_EQ(beatObservers[0].get(), static_cast<TWMIDIBeatObserver*>(empty.get()));
    EXPECT_TRUE(capture.contains("[TWMIDIClockListener:addObserver] (1 observers)"));
}
