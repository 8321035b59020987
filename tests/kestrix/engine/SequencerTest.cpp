/*
 * Drives the sequencer with buffers at chosen beats and compares the note events, and the state it
 * keeps between calls, with worked-out values. The helpers build a running arpeggio, render inside
 * a guard and reduce the events to note numbers. The sequencer remembers its last beat and step,
 * so the beats given must go on from call to call; a smaller beat is itself a case, as it restarts
 * the pattern. The last test takes that state through JSON and back, and breaks the text one field
 * at a time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/Foundation/Error.hpp"
#include "tests/support/RenderGuard.hpp"

namespace sequencer_test {

// Ties an event to the buffer that gave it, so that timing can be checked in whole buffers.
struct Played {
    int buffer;
    SequencerNoteEvent event;
};

// The events of one buffer, made on a guarded render thread.
std::vector<SequencerNoteEvent> render(PirrowSequencer& seq, int frames, double beat) {
    // Only a pointer is taken under the guard. Copying the events into a vector allocates, so that
    // waits until the guard's scope has closed.
    const SequencerEventList* events = nullptr;
    {
        const kxtest::RenderThread rendering;
        events = &seq.process(frames, beat);
    }
    return {events->begin(), events->end()};
}

// Buffers of `frames` at `rate` and the sequencer's tempo, from beat 0.
std::vector<Played> renderBuffers(PirrowSequencer& seq, int count, int frames = 512, double rate = 44100) {
    std::vector<Played> played;
    // The beat comes from the buffer number rather than from a running sum, so rounding errors do
    // not pile up. At 44100 Hz and 120 BPM buffer 43 starts at 43 × 512 / 44100 × 2 ≈ 0.9985.
    for (int b = 0; b < count; ++b)
        for (const auto& event : render(seq, frames, b * frames / rate * seq.tempo() / 60))
            played.push_back({b, event});
    return played;
}

std::vector<int> noteOnsOf(const std::vector<SequencerNoteEvent>& events) {
    std::vector<int> notes;
    for (const auto& e : events)
        if (e.isNoteOn) notes.push_back(e.noteNumber);
    return notes;
}

// One call per step, each at the step's own beat, so every call plays the next step.
std::vector<int> notesOfSteps(PirrowSequencer& seq, int steps) {
    // Using k as the beat holds only while a step lasts one beat, as it does with the division
    // left at its default. Note-offs in the same buffers are left out.
    std::vector<int> notes;
    for (int k = 0; k < steps; ++k)
        for (const int n : noteOnsOf(render(seq, 512, k))) notes.push_back(n);
    return notes;
}

std::unique_ptr<PirrowSequencer> runningArpeggio(std::vector<MIDIByte> keys, double order, double octave = 1,
                                                 double interval = 12) {
    // The division stays at its default, so a step is one beat. One octave at interval 12 adds
    // each key once more, twelve notes up: keys 60 and 64 give the list 60, 64, 72, 76.
    auto seq = std::make_unique<PirrowSequencer>();
    seq->setSampleRate(44100);
    seq->setIsRunning(1);
    seq->setArpType(order);
    seq->setArpOctave(octave);
    seq->setArpInterval(interval);
    for (const MIDIByte key : keys) seq->addHeldNote(key);
    return seq;
}

// These stand in the order in which encode writes them. The coding test compares the whole list
// and also removes the names one by one, so a new field has to be added here at its own place.
const char* const kFieldNames[] = {
    "isArpModeOn", "isSeqModeOn", "arpType", "arpOctave", "arpInterval", "tempo", "isRunning", "steps", "gate",
    "division", "destination", "velocity", "isStepOn", "stepOffset", "currentStepIndex", "nextStepPosition",
    "nextGateEndPosition", "previousStepPosition", "previousBeatPosition", "heldNotes", "sequencerNotes",
    "resetSequencerIfNotHoldingNotes", "arpIndex", "arpDirection", "didTransportChange"};

} // namespace sequencer_test

using namespace sequencer_test;

TEST(SequencerTest, DefaultsAndTheDivisionAndDestinationMappings)
{
    PirrowSequencer seq;
    EXPECT_TRUE(seq.isArpModeOn());
    EXPECT_FALSE(seq.isSeqModeOn());
    EXPECT_EQ(seq.steps(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(seq.isStepOn(i), 1.0);
        EXPECT_EQ(seq.stepOffset(i), 0.0);
    }
    EXPECT_EQ(seq.gate(), 0.99);
    EXPECT_EQ(seq.velocity(), 90);
    EXPECT_EQ(seq.tempo(), 120);
    EXPECT_EQ(seq.isRunning(), 0);
    EXPECT_EQ(seq.arpOctave(), 1);
    EXPECT_EQ(seq.arpInterval(), 12);
    // A new sequencer starts with the change flagged; the restart test finds the flag cleared
    // after two steps.
    EXPECT_TRUE(seq.didTransportChange());
    EXPECT_TRUE(seq.resetSequencerIfNotHoldingNotes());
    EXPECT_EQ(seq.arpDirection(), 1);

    // Index = round((1 − division) × 16) into the note lengths 1/64 … 8 bars; outside: half a beat.
    const std::map<double, double> beatsPerStep = {
        {0.5, 1.0}, {1.0, 0.0625}, {0.0, 32.0}, {-0.04, 0.5}, {1.04, 0.5}, {0.75, 0.25}, {0.25, 4.0}, {0.5625, 0.75}};
    // For example 0.5625 gives 0.4375 × 16 = 7, which is 0.75 beat, and 0.5 gives 8, which is one
    // beat. The ends 1.0 and 0.0 give 0 and 16. Just outside, 1.04 rounds to -1 and -0.04 to 17,
    // so both fall back to 0.5.
    for (const auto& [division, beats] : beatsPerStep) {
        seq.setDivision(division);
        EXPECT_EQ(seq.stepLength(), beats) << "division " << division;
    }

    // Within the range the fraction is dropped, so 0.99 is 0 and 1.5 is 1. The range ends at 2.0
    // itself: 2.5 falls back to 0 instead of becoming 2.
    const std::map<double, int> destinations = {{0.0, 0}, {0.99, 0}, {1.0, 1}, {1.5, 1}, {2.0, 2},
                                                {2.5, 0}, {-0.5, 0}, {std::nan(""), 0}};
    for (const auto& [value, index] : destinations)
        EXPECT_EQ(PirrowSequencer::sequencerDestinationIndex(value), index) << "destination " << value;
    EXPECT_EQ(PirrowSequencer::doubledNotes({3, 7}), (std::vector<MIDIByte>{3, 3, 7, 7}));
}

TEST(SequencerTest, StepsFallInTheBuffersTheirBeatsReach)
{
    // 120 BPM, 44.1 kHz, 512 frames: 1024/44100 beat per buffer, one beat per step.
    auto seq = runningArpeggio({60, 64}, 0);
    const auto played = renderBuffers(*seq, 130);
    // A beat is 44100 / 1024 ≈ 43.07 buffers, so the steps at beats 1, 2 and 3 fall in buffers 43,
    // 86 and 129. The default gate of 0.99 ends the notes at beats 0.99, 1.99 and 2.99, which lie
    // in buffers 42, 85 and 128.
    std::vector<Played> expected = {{0, {true, 60, 90, 0}},   {42, {false, 60, 0, 0}}, {43, {true, 64, 90, 0}},
                                    {85, {false, 64, 0, 0}},  {86, {true, 72, 90, 0}}, {128, {false, 72, 0, 0}},
                                    {129, {true, 76, 90, 0}}};
    ASSERT_EQ(played.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(played[i].buffer, expected[i].buffer) << "event " << i;
        EXPECT_EQ(played[i].event, expected[i].event) << "event " << i;
    }

    // With a gate of 1 the old note ends in the buffer where the next starts, before it.
    seq = runningArpeggio({60, 64}, 0);
    seq->setGate(1.0);
    // Buffers 0 to 43 reach just past beat 1, which leaves three events: the first note-on, then
    // the off and on that share buffer 43.
    const auto gateOne = renderBuffers(*seq, 44);
    ASSERT_EQ(gateOne.size(), 3u);
    EXPECT_EQ(gateOne[1].buffer, 43);
    EXPECT_EQ(gateOne[1].event, (SequencerNoteEvent{false, 60, 0, 0}));
    EXPECT_EQ(gateOne[2].buffer, 43);
    EXPECT_EQ(gateOne[2].event, (SequencerNoteEvent{true, 64, 90, 0}));
}

TEST(SequencerTest, ArpeggioOrders)
{
    // The length of the expected list also sets how many steps are played.
    struct Case {
        std::vector<MIDIByte> keys;
        double order;
        double octave;
        double interval;
        std::vector<int> notes;
    };
    // Order 0 goes up the sorted notes whatever order the keys were pressed in, and 0.9 counts as
    // 0. Order 1 goes down. Order 2 goes up and back and plays the turning note once; order 3 does
    // the same with every note doubled. Two octaves at interval 0 repeat a key three times in a
    // row. The single-key cases cover a list with no room to turn round.
    const Case cases[] = {
        {{60, 64}, 0, 1, 12, {60, 64, 72, 76, 60}},
        {{64, 60}, 0.9, 1, 12, {60, 64, 72, 76, 60}},
        {{60, 64}, 1, 1, 12, {76, 72, 64, 60, 76}},
        {{60, 64}, 2, 1, 12, {60, 64, 72, 76, 72, 64, 60, 64}},
        {{60, 64}, 3, 1, 12, {60, 60, 64, 64, 72, 72, 76, 76, 72, 72, 64, 64, 60}},
        {{60, 64}, 0, 0, 12, {60, 64, 60}},
        {{60, 64}, 0, 2, 0, {60, 60, 60, 64, 64, 64, 60}},
        {{50}, 2, 0, 12, {50, 50, 50}},
        {{50}, 3, 0, 12, {50, 50, 50}},
    };
    for (const Case& c : cases) {
        auto seq = runningArpeggio(c.keys, c.order, c.octave, c.interval);
        EXPECT_EQ(notesOfSteps(*seq, static_cast<int>(c.notes.size())), c.notes)
            << "order " << c.order << " octave " << c.octave << " interval " << c.interval;
    }

    // Releasing a key shortens the list; the next pick is arpIndex mod the new count.
    auto seq = runningArpeggio({60, 64}, 0);
    EXPECT_EQ(notesOfSteps(*seq, 3), (std::vector<int>{60, 64, 72}));
    seq->removeHeldNote(64);
    EXPECT_EQ(noteOnsOf(render(*seq, 512, 3)), (std::vector<int>{72})); // [60, 72][3 mod 2]
}

TEST(SequencerTest, RandomOrderPicksEveryNoteOfTheListAboutEqually)
{
    auto seq = runningArpeggio({60, 64}, 4);
    seq->setGate(0.5);
    std::map<int, int> counts;
    for (const int note : notesOfSteps(*seq, 4000)) ++counts[note];
    // Exactly four different notes means that nothing outside the list 60, 64, 72, 76 was played.
    ASSERT_EQ(counts.size(), 4u);
    // 4000 picks out of four notes average 1000 each with a standard deviation of about 27, so a
    // fair choice lands more than 150 away only very rarely.
    for (const int note : {60, 64, 72, 76}) EXPECT_NEAR(counts[note], 1000, 150) << note;
}

TEST(SequencerTest, RestartsOnABackwardsBeatAndAfterATransportChange)
{
    // Backwards: every sounding note stops, step 0 plays in the same buffer.
    auto seq = runningArpeggio({60, 64}, 0);
    seq->setGate(1.0);
    EXPECT_EQ(notesOfSteps(*seq, 3), (std::vector<int>{60, 64, 72}));
    // The last buffer was at beat 2, so beat 1.0 is a step back. The arpeggio starts over as well:
    // 60 plays, not 76, which would have been next.
    auto events = render(*seq, 512, 1.0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (SequencerNoteEvent{false, 72, 0, 0}));
    EXPECT_EQ(events[1], (SequencerNoteEvent{true, 60, 90, 0}));
    // The index names the step to be played next: step 0 has just sounded, so it is 1. The next
    // position is the restart beat 1.0 plus a one-beat step.
    EXPECT_EQ(seq->currentStepIndex(), 1);
    EXPECT_EQ(seq->nextStepPosition(), 2.0);

    // A transport change mid-step: the first buffer reaching the next step restarts at its beat.
    seq = runningArpeggio({60, 64}, 0);
    EXPECT_EQ(notesOfSteps(*seq, 2), (std::vector<int>{60, 64}));
    EXPECT_FALSE(seq->didTransportChange());
    seq->setDidTransportChange(true);
    // Beat 1.5 lies before both the gate end at 1.99 and the step at 2, so the flag alone brings
    // no event and the restart waits.
    EXPECT_TRUE(render(*seq, 512, 1.5).empty());
    events = render(*seq, 512, 2.25);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (SequencerNoteEvent{false, 64, 0, 0}));
    EXPECT_EQ(events[1], (SequencerNoteEvent{true, 60, 90, 0}));
    EXPECT_FALSE(seq->didTransportChange());
    // The restart moves the step grid to the start of this buffer, 2.25, and not to the step that
    // was due at 2.0, so the next step is at 3.25 instead of 3.
    EXPECT_EQ(seq->previousStepPosition(), 2.25);
    EXPECT_EQ(seq->nextStepPosition(), 3.25);

    // Not running: only note-offs, and the beat is not stored.
    seq->setIsRunning(0);
    events = render(*seq, 512, 3.5);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (SequencerNoteEvent{false, 60, 0, 0}));
    // Still the beat of the last running buffer, although this one was at 3.5.
    EXPECT_EQ(seq->previousBeatPosition(), 2.25);
    // The previous buffer already stopped 60 and took it off the sounding list, so a stopped
    // sequencer sends that note-off once.
    EXPECT_TRUE(render(*seq, 512, 5).empty());
    EXPECT_TRUE(seq->sequencerNotes().empty());
}

TEST(SequencerTest, StepModePlaysHeldKeysAsChordsWithOffsets)
{
    auto seq = runningArpeggio({10, 40}, 0);
    seq->setIsArpModeOn(false);
    seq->setIsSeqModeOn(true);
    seq->setSteps(4);
    seq->setIsStepOn(1, 0.0);
    // On step 2 the offset takes 10 to -14, which is limited to 0, and 40 to 16. On step 3 an
    // offset of 7 gives 17 and 47.
    seq->setStepOffset(2, -24);
    seq->setStepOffset(3, 7);
    std::vector<std::vector<int>> chords;
    std::vector<int> indexes;
    for (int k = 0; k < 6; ++k) {
        chords.push_back(noteOnsOf(render(*seq, 512, k)));
        // Read after the buffer, so this is the step to come. Step 1 is off and silent but still
        // moves the index on, and with four steps it goes from 3 back to 0.
        indexes.push_back(seq->currentStepIndex());
    }
    EXPECT_EQ(chords, (std::vector<std::vector<int>>{{10, 40}, {}, {0, 16}, {17, 47}, {10, 40}, {}}));
    EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3, 0, 1, 2}));

    // No key held: a step plays nothing, in either mode.
    seq->removeAllHeldNotes();
    seq->setIsArpModeOn(true);
    EXPECT_TRUE(noteOnsOf(render(*seq, 512, 6)).empty());
}

TEST(SequencerTest, ComputedNotesStopAtTheTopNoteAndTheSameNoteIsStopped)
{
    // Key 120 + 12 would be 132, which a MIDI byte cannot carry: it plays as 127.
    auto seq = runningArpeggio({120}, 0);
    seq->setGate(1.0);
    std::vector<SequencerNoteEvent> all;
    for (int k = 0; k < 3; ++k) {
        const auto events = render(*seq, 512, k);
        for (const auto& e : events) {
            all.push_back(e);
            if (!e.isNoteOn) continue;
            // The second byte of a three-byte note message is the note number. It must equal both
            // the event's number and the entry in the sounding list, since the later note-off is
            // made for the note in that list.
            const TWMIDIEvent message = e.midiEvent();
            ASSERT_EQ(message.data.size(), 3u);
            EXPECT_EQ(message.data[1], e.noteNumber);
            EXPECT_EQ(seq->sequencerNotes(), std::vector<MIDIByte>{message.data[1]});
        }
    }
    // The list is 120 and the limited 127, so the third step is 120 again. The note-off carries
    // 127 too, not the computed 132, and so matches the note that was started.
    EXPECT_EQ(all, (std::vector<SequencerNoteEvent>{{true, 120, 90, 0},
                                                    {false, 120, 0, 0},
                                                    {true, 127, 90, 0},
                                                    {false, 127, 0, 0},
                                                    {true, 120, 90, 0}}));

    seq = runningArpeggio({120}, 0);
    // Turning the arpeggio off is enough for the step offset to apply; isSeqModeOn keeps its
    // default of false. 120 + 24 = 144 is limited to 127.
    seq->setIsArpModeOn(false);
    seq->setStepOffset(0, 24);
    EXPECT_EQ(noteOnsOf(render(*seq, 512, 0)), std::vector<int>{127});
    EXPECT_EQ(seq->sequencerNotes(), std::vector<MIDIByte>{127});
}

TEST(SequencerTest, HostileValuesAreRefusedOrLimited)
{
    const double nan = std::nan("");
    const double huge = 1e30;
    auto seq = runningArpeggio({60}, 0);
    // -1e30 comes last, so most of the values checked below are the lower limits of their
    // settings.
    for (const double v : {nan, huge, -huge}) {
        seq->setArpType(v);
        seq->setArpOctave(v);
        seq->setArpInterval(v);
        seq->setSteps(v);
        seq->setGate(v);
        seq->setStepOffset(0, v);
        seq->setTempo(v);
        seq->setSampleRate(v);
        seq->setDivision(v);
        seq->setIsStepOn(99, 0);
        seq->setStepOffset(-1, 5);
    }
    EXPECT_EQ(seq->arpType(), 0);     // the last finite value set was -1e30
    EXPECT_EQ(seq->arpOctave(), 0);
    EXPECT_EQ(seq->steps(), 1);
    EXPECT_EQ(seq->gate(), 0);
    EXPECT_EQ(seq->stepOffset(0), -24);
    EXPECT_EQ(seq->tempo(), 0);
    // Still the rate given by runningArpeggio: none of the three values is left in its place, not
    // even as a limit.
    EXPECT_EQ(seq->sampleRate(), 44100);
    // The division is kept as given. It is stepLength that copes with a value outside the table,
    // by falling back to half a beat.
    EXPECT_EQ(seq->division(), -huge);
    EXPECT_EQ(seq->stepLength(), 0.5);
    EXPECT_EQ(seq->isStepOn(99), 0.0);
    // A key above 127 is refused outright and does not become 127, while a velocity of 255 is
    // lowered to 127.
    seq->addHeldNote(200);
    EXPECT_EQ(seq->heldNotes(), std::vector<MIDIByte>{60});
    seq->setVelocity(255);
    EXPECT_EQ(seq->velocity(), 127);

    // The loop above left the tempo at 0.
    seq->setTempo(120);
    for (const double beat : {nan, std::numeric_limits<double>::infinity()}) EXPECT_TRUE(render(*seq, 512, beat).empty());
    // A beat that is not finite leaves the stored position alone, so the next buffer is compared
    // with 0.0 and not taken for a backwards beat.
    EXPECT_EQ(seq->previousBeatPosition(), 0.0);
    // A negative frame count still plays the step due at the buffer's start. The note is 60 and
    // not 36, as the -24 offset on step 0 does not apply to the arpeggio.
    EXPECT_EQ(noteOnsOf(render(*seq, -512, 0)), std::vector<int>{60});
    // Nothing is compared here: the calls only have to return with frame counts and a beat at the
    // extremes.
    for (const int frames : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
        render(*seq, frames, 1e300);
}

TEST(SequencerTest, CodingKeepsAllFieldsInOrderAndAMissingKeyFails)
{
    // The values set here differ from the defaults checked in the first test, so a field that
    // decoding left at its default would show up.
    auto seq = runningArpeggio({64, 60}, 2.5, 2, 7);
    seq->setIsSeqModeOn(true);
    seq->setTempo(133);
    seq->setSteps(5);
    seq->setGate(0.25);
    seq->setDivision(0.75);
    seq->setDestination(1.5);
    seq->setVelocity(101);
    seq->setIsStepOn(3, 0);
    seq->setStepOffset(4, -12);
    seq->setResetSequencerIfNotHoldingNotes(false);
    seq->setArpDirection(-1);
    // Division 0.75 makes a step a quarter of a beat, so these two buffers play two steps. That
    // leaves index 2, the next step at 0.5 and a note still sounding, which gives the position
    // fields and sequencerNotes something to carry.
    render(*seq, 512, 0);
    render(*seq, 512, 0.25);

    const std::string text = seq->encode();
    // The ordered type keeps the keys as they stand in the text; the plain json type would sort
    // them and hide their order.
    const auto json = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(kFieldNames), std::end(kFieldNames)));
    EXPECT_TRUE(json["isArpModeOn"].is_boolean());
    EXPECT_TRUE(json["currentStepIndex"].is_number_integer());
    EXPECT_TRUE(json["velocity"].is_number_unsigned());

    const auto back = PirrowSequencer::decode(text);
    EXPECT_EQ(back->encode(), text);
    // The keys come back in the order they were pressed, although the arpeggio plays them sorted.
    EXPECT_EQ(back->heldNotes(), (std::vector<MIDIByte>{64, 60}));
    EXPECT_EQ(back->sequencerNotes(), seq->sequencerNotes());
    EXPECT_FALSE(back->sequencerNotes().empty());
    EXPECT_EQ(back->currentStepIndex(), 2);
    EXPECT_EQ(back->nextStepPosition(), 0.5);
    EXPECT_EQ(back->stepOffset(4), -12);
    EXPECT_EQ(back->tempo(), 133);

    for (const char* key : kFieldNames) {
        auto missing = json;
        missing.erase(key);
        try {
            PirrowSequencer::decode(missing.dump());
            // Reached only when decode did not throw. The error must name the missing key in its
            // description.
            ADD_FAILURE() << "decoded without " << key;
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.code(), 4865) << key;
            EXPECT_NE(error.localizedDescription().find(key), std::string::npos) << key;
        }
    }
    struct Bad {
        const char* key;
        nlohmann::ordered_json value;
    };
    // One field at a time gets a wrong type or range: text for a number, a number for a flag, 256
    // for a byte, two entries for sixteen steps, index 16 where 15 is the last, a negative index,
    // a negative note and text for a list.
    for (const Bad& bad : {Bad{"tempo", "fast"}, Bad{"isArpModeOn", 1}, Bad{"velocity", 256}, Bad{"isStepOn", {1, 1}},
                           Bad{"currentStepIndex", 16}, Bad{"arpIndex", -1}, Bad{"sequencerNotes", nlohmann::ordered_json::array({-1})},
                           Bad{"heldNotes", "60"}}) {
        auto wrong = json;
        wrong[bad.key] = bad.value;
        EXPECT_THROW(PirrowSequencer::decode(wrong.dump()), platform::Error) << bad.key;
    }
    EXPECT_THROW(PirrowSequencer::decode("[1, 2]"), platform::Error);
    EXPECT_THROW(PirrowSequencer::decode("{"), platform::Error);
    // An unknown key is ignored and not kept, so encoding again gives the first text.
    auto extra = json;
    extra["somethingElse"] = 3;
    EXPECT_EQ(PirrowSequencer::decode(extra.dump())->encode(), text);
}
