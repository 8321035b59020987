/*
 * Builds LV2 atom sequences and control port arrays in memory, runs them through LV2EventReader
 * and compares the render events that come out. A run goes in a fixed order: the transport and the
 * reader are begun, changed control ports are added, the sequence is read, and the resulting
 * linked list is walked into plain Seen values that can be compared as vectors. Reader calls are
 * made inside a RenderThread scope, while the vectors are built after it closes. The cases cover
 * timing within a run, malformed sequences, port changes and what is kept or dropped once the
 * reader's capacity is used up.
 */
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "Platform/AudioUnit/LV2Events.hpp"
#include "tests/platform/lv2/LV2TestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace lv2_event_reader_test {

using kxtest::lv2::SequenceBuilder;
using kxtest::lv2::UridMap;
using platform::LV2EventReader;
using platform::LV2HostTransport;
using platform::RenderEvent;
using platform::RenderEventType;

// One delivered event, reduced to what the tests compare.
struct Seen {
    RenderEventType type;
    std::int64_t time;
    std::array<std::uint8_t, 3> data{};  // MIDI
    std::uint16_t length = 0;           // MIDI
    std::uint64_t address = 0;          // parameter
    float value = 0;                    // parameter

    // Compares all six fields, so the ones an event's kind does not use must hold the same
    // defaults on both sides; the two helpers below see to that. A NaN value would never compare
    // equal.
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Leaves address and value at zero. Both walk and the expected lists build through this helper, so
// the unused fields cannot cause a mismatch.
Seen midi(std::array<std::uint8_t, 3> data, std::uint16_t length, std::int64_t time = 0) {
    return {RenderEventType::MIDI, time, data, length};
}
Seen parameter(std::uint64_t address, float value, std::int64_t time = 0) {
    return {RenderEventType::Parameter, time, {}, 0, address, value};
}

// Follows head.next until null, so a null list gives an empty vector. Whatever is not MIDI is read
// through the parameter member; a further event type would need a branch of its own here.
std::vector<Seen> walk(const RenderEvent* event) {
    std::vector<Seen> seen;
    for (; event != nullptr; event = event->head.next) {
        if (event->head.eventType == RenderEventType::MIDI) {
            seen.push_back(midi({event->MIDI.data[0], event->MIDI.data[1], event->MIDI.data[2]}, event->MIDI.length,
                                event->MIDI.eventSampleTime));
        } else {
            seen.push_back(parameter(event->parameter.parameterAddress, event->parameter.value,
                                     event->parameter.eventSampleTime));
        }
    }
    return seen;
}

struct LV2EventReaderTest : ::testing::Test {
    // Reads a run as the glue's run does, marked as rendering.
    std::vector<Seen> read(const LV2_Atom_Sequence* sequence, std::int64_t sampleTime = 0) {
        {
            kxtest::RenderThread rendering;
            transport.beginRun(256);
            // Gives the run's first sample time and its length. An atom's frame is relative to
            // that start: with a start of 1000, frame 17 is delivered at 1017.
            reader.begin(sampleTime, 256);
            reader.readSequence(sequence, transport);
        }
        // Walked after the scope has closed, because filling the vector allocates.
        return walk(reader.events());
    }

    // Members are initialised in the order of their declaration: the URIDs are mapped through map,
    // and the reader is built from the URIDs, so this order must stay.
    UridMap map;
    platform::LV2URIDs urids{map.map()};
    LV2HostTransport transport{48000};
    LV2EventReader reader{urids};
};

TEST_F(LV2EventReaderTest, MidiAtomsBecomeThreeByteEventsAtTheirFramesAndSysExIsSkipped) {
    SequenceBuilder sequence(map);
    sequence.midi({0x90, 0x3C, 0x64}, 0);
    sequence.midi({0x80, 0x3C, 0x00}, 17);
    // Six bytes opening with 0xF0, a system exclusive message: it does not fit a three-byte event
    // and is skipped whole rather than cut.
    sequence.midi({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 20);
    sequence.midi({0xB1, 0x07, 0x64}, 40);
    sequence.intAtom(7, 41);
    sequence.position({{LV2_TIME__beat, 1}}, 42, LV2_TIME__Rate);
    sequence.midi({0xE0, 0x00, 0x40}, 100);
    // The builder returns the byte offset of the atom's body, so offset + 2 is the first byte past
    // this two-byte message.
    const std::size_t programChange = sequence.midi({0xC0, 0x05}, 200);
    // A lone end of SysEx is skipped like the SysEx itself, whereas the single-byte 0xF8 after it
    // is delivered with length 1.
    sequence.midi({0xF7}, 201);
    sequence.midi({0xF8}, 210);
    sequence.midi({}, 211);
    // Four bytes under a three-byte status: the event carries the first three and the length is 3,
    // not 4.
    sequence.midi({0x90, 0x40, 0x50, 0x00}, 255);
    // The byte after the two-byte atom is padding: set, it must still not be read.
    sequence.bytes()[programChange + 2] = 0x55;

    const std::vector<Seen> expected{
        midi({0x90, 0x3C, 0x64}, 3, 1000), midi({0x80, 0x3C, 0x00}, 3, 1017), midi({0xB1, 0x07, 0x64}, 3, 1040),
        midi({0xE0, 0x00, 0x40}, 3, 1100), midi({0xC0, 0x05, 0x00}, 2, 1200), midi({0xF8, 0x00, 0x00}, 1, 1210),
        midi({0x90, 0x40, 0x50}, 3, 1255),
    };
    EXPECT_EQ(read(sequence.sequence(), 1000), expected);
    // Skipped atoms are not drops; that count is for events that found no room.
    EXPECT_EQ(reader.droppedEventCount(), 0u);
    // The position atom held a beat and nothing else, which is not enough to give the transport a
    // musical context.
    EXPECT_FALSE(transport.hasMusicalContext());
}

// A frame outside the run is held to it, one behind the event before it to that event's, and a
// sequence timed in beats has every event at the run's first frame; a changed port comes first,
// at that frame.
TEST_F(LV2EventReaderTest, FramesAreHeldToTheRunAndToTheSequencesOrder) {
    // The extremes cannot simply be added to the run's start: highest + 1000 would overflow a
    // signed 64-bit integer, so the frame has to be held to the run first.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::vector<std::int64_t> frames;
        std::vector<std::int64_t> times;
        bool beatTimed = false;
    };
    // Times are the start, 1000, plus the held frame. A late event lands on 1256, one past the
    // last frame 1255, not on the last frame itself. Order is kept by a running maximum: frames
    // 100, 40, 120, 0 become 100, 100, 120, 120.
    const Case cases[] = {
        {"inside the run", {0, 17, 255}, {1000, 1017, 1255}},
        {"before its start", {-5, lowest, 3}, {1000, 1000, 1003}},
        {"at or past its end", {256, 100000, highest}, {1256, 1256, 1256}},
        {"behind the event before", {100, 40, 120, 0}, {1100, 1100, 1120, 1120}},
        {"timed in beats", {3, 7}, {1000, 1000}, true},
    };
    float port = 0.5f;
    const std::array<const float*, 1> connected{&port};
    const std::array<platform::AUParameterAddress, 1> addresses{7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceBuilder sequence(map);
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            sequence.midi({0x90, static_cast<std::uint8_t>(60 + i), 100}, c.frames[i]);
        }
        LV2_Atom_Sequence* atoms = sequence.sequence();
        // Changes the unit alone and leaves the stored stamps as they are, so 3 and 7 must have no
        // influence on the times.
        if (c.beatTimed) atoms->body.unit = map(LV2_ATOM__beatTime);
        // Starts at 0 anew in each case, so the port's 0.5 counts as a change every time and a
        // parameter event is expected at the head of each list.
        std::array<float, 1> last{0.0f};
        {
            kxtest::RenderThread rendering;
            transport.beginRun(256);
            reader.begin(1000, 256);
            reader.addControlChanges(connected, last, addresses);
            reader.readSequence(atoms, transport);
        }
        std::vector<Seen> expected{parameter(7, 0.5f, 1000)};
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            expected.push_back(midi({0x90, static_cast<std::uint8_t>(60 + i), 100}, 3, c.times[i]));
        }
        EXPECT_EQ(walk(reader.events()), expected);
    }
}

// A run rendered in parts takes its events part by part: each take is a list of its own of the
// events before its end not taken yet.
TEST_F(LV2EventReaderTest, EventsAreTakenInPartsByTheirTimes) {
    SequenceBuilder sequence(map);
    sequence.midi({0x90, 60, 100}, 0);
    sequence.midi({0x90, 61, 100}, 100);
    sequence.midi({0x90, 62, 100}, 100);
    sequence.midi({0x90, 63, 100}, 300);
    sequence.midi({0x90, 64, 100}, 511);
    // Ends are absolute sample times and exclusive. The run starts at 4096, so the first take is
    // empty; 4196 leaves out the two events at frame 100, which 4197 then takes together.
    // Repeating 4400, or the largest value, finds nothing left.
    constexpr std::int64_t ends[] = {4096, 4196, 4197, 4400, 4400, std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::max()};
    std::array<const RenderEvent*, std::size(ends)> taken{};
    {
        kxtest::RenderThread rendering;
        transport.beginRun(512);
        reader.begin(4096, 512);
        reader.readSequence(sequence.sequence(), transport);
        for (std::size_t i = 0; i < std::size(ends); ++i) taken[i] = reader.takeEventsBefore(ends[i]);
    }
    std::vector<std::vector<Seen>> parts;
    // The parts are walked after the last take, so each list must still end where it did when it
    // was taken and not run on into a later one.
    for (const RenderEvent* part : taken) parts.push_back(walk(part));
    const std::vector<std::vector<Seen>> expected{
        {},
        {midi({0x90, 60, 100}, 3, 4096)},
        {midi({0x90, 61, 100}, 3, 4196), midi({0x90, 62, 100}, 3, 4196)},
        {midi({0x90, 63, 100}, 3, 4396)},
        {},
        {midi({0x90, 64, 100}, 3, 4607)},
        {},
    };
    EXPECT_EQ(parts, expected);
}

// A sequence the host got wrong: the walk keeps what came before the fault and stops there.
TEST_F(LV2EventReaderTest, StopsAtAnEventThatRunsPastTheSequence) {
    struct Case {
        const char* name;
        // secondAtom is the offset of the second event's body. Its LV2_Atom header lies directly
        // before it with the size as first field, and the sequence's own size is at offset 0.
        void (*spoil)(std::uint8_t* bytes, std::size_t secondAtom, std::size_t end);
    };
    const Case cases[] = {
        {"body size past the end",
         [](std::uint8_t* bytes, std::size_t secondAtom, std::size_t) {
             const std::uint32_t size = 1000;
             std::memcpy(bytes + secondAtom - sizeof(LV2_Atom), &size, sizeof size);
         }},
        {"body size near the largest 32-bit value",
         [](std::uint8_t* bytes, std::size_t secondAtom, std::size_t) {
             // Rounding this size up to a multiple of 8 in 32-bit arithmetic wraps to 0, so a
             // bounds check made on the padded size would let it pass.
             const std::uint32_t size = 0xFFFFFFF9u;
             std::memcpy(bytes + secondAtom - sizeof(LV2_Atom), &size, sizeof size);
         }},
        {"sequence ends inside the event header",
         [](std::uint8_t* bytes, std::size_t secondAtom, std::size_t) {
             // A sequence's size counts from after its own atom header. This one ends 12 bytes
             // before the second body, which is 4 bytes into that event's 16-byte header.
             const auto size = static_cast<std::uint32_t>(secondAtom - sizeof(LV2_Atom) - 4 - sizeof(LV2_Atom));
             std::memcpy(bytes, &size, sizeof size);
         }},
        {"sequence ends inside the body",
         [](std::uint8_t* bytes, std::size_t secondAtom, std::size_t) {
             // Ends the sequence after two of the second message's three bytes.
             const auto size = static_cast<std::uint32_t>(secondAtom + 2 - sizeof(LV2_Atom));
             std::memcpy(bytes, &size, sizeof size);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceBuilder sequence(map);
        sequence.midi({0x90, 0x3C, 0x64});
        const std::size_t second = sequence.midi({0x80, 0x3C, 0x00});
        LV2_Atom_Sequence* atoms = sequence.sequence();
        c.spoil(sequence.bytes(), second, sequence.offset());
        EXPECT_EQ(read(atoms), std::vector<Seen>{midi({0x90, 0x3C, 0x64}, 3)});
    }

    // Not a sequence at all, or none.
    SequenceBuilder notSequence(map);
    notSequence.midi({0x90, 0x3C, 0x64});
    LV2_Atom_Sequence* atoms = notSequence.sequence();
    // The contents remain well formed and only the type differs, so the empty result shows that
    // the type is checked before the walk.
    atoms->atom.type = map(LV2_ATOM__Tuple);
    EXPECT_TRUE(read(atoms).empty());
    EXPECT_TRUE(read(nullptr).empty());
}

TEST_F(LV2EventReaderTest, OnlyChangedFiniteControlPortsBecomeParameterEvents) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::array<float, 6> ports{0.5f, 0.25f, nan, 0.9f, 0.75f, 1.0f};
    const std::array<const float*, 6> connected{&ports[0], &ports[1], &ports[2], nullptr, &ports[4], &ports[5]};
    // Against these values ports 1 and 5 have changed, 0 and 4 have not, port 2 is NaN and port 3
    // is not connected. The last two send nothing and leave their entries at 0.1 and 0.2.
    std::array<float, 6> last{0.5f, 0.0f, 0.1f, 0.2f, 0.75f, 0.0f};
    const std::array<platform::AUParameterAddress, 6> addresses{10, 11, 12, 13, 14, 15};

    const auto run = [&] {
        {
            kxtest::RenderThread rendering;
            reader.begin(64);
            reader.addControlChanges(connected, last, addresses);
        }
        return walk(reader.events());
    };
    EXPECT_EQ(run(), (std::vector<Seen>{parameter(11, 0.25f, 64), parameter(15, 1.0f, 64)}));
    EXPECT_EQ(last, (std::array<float, 6>{0.5f, 0.25f, 0.1f, 0.2f, 0.75f, 1.0f}));
    EXPECT_TRUE(run().empty()) << "unchanged ports send nothing again";

    // Zero is a value like any other: going from 0.5 to 0 must be sent.
    ports[0] = 0.0f;
    EXPECT_EQ(run(), std::vector<Seen>{parameter(10, 0.0f, 64)});

    // Spans of unequal length pair up to the shortest.
    ports[5] = 0.5f;
    {
        kxtest::RenderThread rendering;
        reader.begin();
        // Port 5 is the one that changed, and a span of five entries leaves it out, so the run has
        // no events and the list is null.
        reader.addControlChanges(connected, std::span<float>(last).first(5), addresses);
    }
    EXPECT_EQ(reader.events(), nullptr);
}

TEST_F(LV2EventReaderTest, EventsBeyondTheCapacityAreDroppedAndCounted) {
    LV2EventReader small(urids, 4);
    std::array<float, 2> ports{1, 2};
    const std::array<const float*, 2> connected{&ports[0], &ports[1]};
    std::array<float, 2> last{0, 0};
    const std::array<platform::AUParameterAddress, 2> addresses{1, 2};
    SequenceBuilder sequence(map);
    for (std::uint8_t note = 60; note < 64; ++note) sequence.midi({0x90, note, 0x64});
    const LV2_Atom_Sequence* atoms = sequence.sequence();

    const auto run = [&] {
        {
            kxtest::RenderThread rendering;
            transport.beginRun(64);
            small.begin();
            small.addControlChanges(connected, last, addresses);
            small.readSequence(atoms, transport);
        }
        return walk(small.events());
    };
    // Port changes and MIDI share the capacity of 4: two parameters go in first, two notes fill
    // the rest, and notes 62 and 63 are the two drops.
    EXPECT_EQ(run(), (std::vector<Seen>{parameter(1, 1), parameter(2, 2), midi({0x90, 60, 0x64}, 3),
                                        midi({0x90, 61, 0x64}, 3)}));
    EXPECT_EQ(small.droppedEventCount(), 2u);

    // The next run has room again; the count is kept since construction.
    EXPECT_EQ(run(), (std::vector<Seen>{midi({0x90, 60, 0x64}, 3), midi({0x90, 61, 0x64}, 3),
                                        midi({0x90, 62, 0x64}, 3), midi({0x90, 63, 0x64}, 3)}));
    EXPECT_EQ(small.droppedEventCount(), 2u);

    // A dropped port change is not taken as seen: it goes out on the next run.
    LV2EventReader one(urids, 1);
    ports = {5, 6};
    const auto runOne = [&] {
        {
            kxtest::RenderThread rendering;
            one.begin();
            one.addControlChanges(connected, last, addresses);
        }
        return walk(one.events());
    };
    EXPECT_EQ(runOne(), std::vector<Seen>{parameter(1, 5)});
    // Port 0 was delivered and is recorded as 5. Port 1 found no room, so its entry stays at 2 and
    // still differs from 6 on the next run.
    EXPECT_EQ(last, (std::array<float, 2>{5, 2}));
    EXPECT_EQ(runOne(), std::vector<Seen>{parameter(2, 6)});
    EXPECT_EQ(one.droppedEventCount(), 1u);
}

// Past the capacity (4 here) releases still arrive, in order; a release repeated with nothing on
// its key or channel between is left out; controller changes take the place of their
// controller's latest change, never moving ahead of the pedal's release; other events are
// dropped and counted.
TEST_F(LV2EventReaderTest, ReleasesArePastTheCapacityAndControllerChangesEndOnTheirLastValue) {
    using Bytes = std::array<std::uint8_t, 3>;
    struct Case {
        const char* name;
        std::vector<Bytes> sent;
        std::vector<Bytes> delivered;
        std::uint64_t dropped;
    };
    std::vector<Case> cases;
    {
        // Values 0 to 3 fill the capacity; 4 to 9 each overwrite the controller's latest entry, so
        // the fourth one ends as 9. Replacing a value is not counted as a drop.
        Case c{"a controller lane, then a note-off and all notes off", {}, {}, 0};
        for (std::uint8_t v = 0; v < 10; ++v) c.sent.push_back({0xB0, 1, v});
        c.sent.push_back({0x80, 60, 0});
        c.sent.push_back({0xB1, 123, 0});
        c.delivered = {{0xB0, 1, 0}, {0xB0, 1, 1}, {0xB0, 1, 2}, {0xB0, 1, 9}, {0x80, 60, 0}, {0xB1, 123, 0}};
        cases.push_back(c);
    }
    {
        // Four note-ons fit and six are dropped, yet all ten note-offs arrive, including those for
        // keys whose note-on was lost.
        Case c{"ten note-ons, their note-offs (one as a note-on of velocity 0), pedal up", {}, {}, 6};
        for (std::uint8_t n = 60; n < 70; ++n) c.sent.push_back({0x90, n, 100});
        for (std::uint8_t n = 60; n < 70; ++n)
            c.sent.push_back({static_cast<std::uint8_t>(n == 65 ? 0x90 : 0x80), n, 0});
        c.sent.push_back({0xB0, 64, 0});
        for (std::uint8_t n = 60; n < 64; ++n) c.delivered.push_back({0x90, n, 100});
        for (std::uint8_t n = 60; n < 70; ++n)
            c.delivered.push_back({static_cast<std::uint8_t>(n == 65 ? 0x90 : 0x80), n, 0});
        c.delivered.push_back({0xB0, 64, 0});
        cases.push_back(c);
    }
    {
        // Releases do not use up the capacity, so four whole strikes get through. The other 996
        // note-ons are dropped, and their note-offs, now repeats with no note-on delivered
        // between, are left out uncounted.
        Case c{"a key struck a thousand times", {}, {}, 996};
        for (int i = 0; i < 1000; ++i) {
            c.sent.push_back({0x90, 60, 100});
            c.sent.push_back({0x80, 60, 0});
        }
        for (int i = 0; i < 4; ++i) {
            c.delivered.push_back({0x90, 60, 100});
            c.delivered.push_back({0x80, 60, 0});
        }
        cases.push_back(c);
    }
    {
        // Overwriting the first pedal entry would put this press before the release and lose its
        // order, so the press is dropped and the pedal ends up.
        Case c{"the pedal down past the capacity after its release", {}, {}, 1};
        c.sent = {{0xB0, 64, 127}, {0xB0, 1, 1}, {0xB0, 1, 2}, {0xB0, 1, 3}, {0xB0, 64, 0}, {0xB0, 64, 127}};
        c.delivered = {{0xB0, 64, 127}, {0xB0, 1, 1}, {0xB0, 1, 2}, {0xB0, 1, 3}, {0xB0, 64, 0}};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LV2EventReader small(urids, 4);
        // A three-byte message takes 24 bytes: 16 of event header and 3 of body padded to 8.
        // Allowing 32 for each, plus 64 for the sequence's header, leaves room to spare.
        SequenceBuilder sequence(map, 32 * c.sent.size() + 64);
        for (const Bytes& bytes : c.sent) sequence.midi({bytes.begin(), bytes.end()});
        {
            kxtest::RenderThread rendering;
            transport.beginRun(64);
            small.begin();
            small.readSequence(sequence.sequence(), transport);
        }
        std::vector<Seen> expected;
        for (const Bytes& bytes : c.delivered) expected.push_back(midi(bytes, 3));
        EXPECT_EQ(walk(small.events()), expected);
        EXPECT_EQ(small.droppedEventCount(), c.dropped);
    }

    // Every release on every channel, twice, past a capacity of 4: each arrives once.
    LV2EventReader small(urids, 4);
    SequenceBuilder releases(map, 2 * 16 * 131 * 32);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            for (std::uint8_t note = 0; note < 128; ++note)
                releases.midi({static_cast<std::uint8_t>(0x80 | channel), note, 0});
            for (const std::uint8_t controller : {64, 120, 123})
                releases.midi({static_cast<std::uint8_t>(0xB0 | channel), controller, 0});
        }
    }
    {
        kxtest::RenderThread rendering;
        transport.beginRun(64);
        small.begin();
        small.readSequence(releases.sequence(), transport);
    }
    // 128 note-offs and 3 controllers (64 at value 0, 120 and 123) make 131 releases for each of
    // 16 channels, 2096 in all. The second pass brings no new note, so it adds nothing.
    EXPECT_EQ(small.eventCount(), 16u * 131u);
    EXPECT_EQ(walk(small.events()).size(), 16u * 131u);
    EXPECT_EQ(small.droppedEventCount(), 0u);
}

} // namespace lv2_event_reader_test
