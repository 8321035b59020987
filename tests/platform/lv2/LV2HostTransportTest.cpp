/*
 * Feeds hand-built Position objects through the event reader into the host transport and checks
 * what the musical-context and transport-state blocks then answer. A run first advances the
 * transport by what is left of the run before, then reads the new sequence, and only then asks the
 * blocks. The transport keeps its beat, tempo and speed from one run to the next, so consecutive
 * runs in a test build on each other until reset() drops that state. The cases cover conversion to
 * quarter notes, extrapolation, the Changed and Moving flags, unusable numbers, chunked runs and a
 * damaged object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "Platform/AudioUnit/LV2Events.hpp"
#include "tests/platform/lv2/LV2TestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace lv2_host_transport_test {

using kxtest::lv2::PositionField;
using kxtest::lv2::SequenceBuilder;
using kxtest::lv2::UridMap;
using platform::LV2EventReader;
using platform::LV2HostTransport;
using Type = PositionField::Type;
namespace Flag = platform::TransportStateFlag;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// What the unit's host blocks answer for a run.
struct Answer {
    // These starting values are ones no case expects as an answer, so a block that writes nothing
    // can be told from one that writes 0.
    bool context = false;
    double tempo = -1;
    double beat = -1;
    bool state = false;
    std::uint32_t flags = 0xFFFF;
};

// The members are initialised in the order they are declared: the URIDs need the map, the reader
// needs the URIDs, and both blocks come from the transport. Reordering them would use members
// before they exist.
struct LV2HostTransportTest : ::testing::Test {
    // One run as the glue makes it: the transport advances, the sequence is read, and the blocks
    // are asked, all marked as rendering.
    Answer run(std::uint32_t frames, std::initializer_list<PositionField> position = {}, std::int64_t frame = 0) {
        SequenceBuilder sequence(map);
        // An empty list adds no Position at all, which is how a test asks for a purely
        // extrapolated run.
        if (position.size() > 0) sequence.position(position, frame);
        return run(frames, sequence);
    }
    Answer run(std::uint32_t frames, SequenceBuilder& sequence) {
        kxtest::RenderThread rendering;
        // Must come before the reading: a Position is judged against the beat extrapolated to this
        // run, and that exists only after the advance.
        transport.beginRun(frames);
        reader.begin();
        reader.readSequence(sequence.sequence(), transport);
        Answer answer;
        // The null arguments are values this test does not ask for.
        answer.context = musicalContext(&answer.tempo, nullptr, nullptr, &answer.beat, nullptr, nullptr);
        answer.state = transportState(&answer.flags, nullptr, nullptr, nullptr);
        return answer;
    }

    UridMap map;
    platform::LV2URIDs urids{map.map()};
    LV2HostTransport transport{48000};
    LV2EventReader reader{urids};
    platform::MusicalContextBlock musicalContext = transport.musicalContextBlock();
    platform::TransportStateBlock transportState = transport.transportStateBlock();
};

TEST_F(LV2HostTransportTest, BeatIsInQuarterNotesFromBeatOrBarsAndAdvancesAtTheTempo) {
    struct Case {
        const char* name;
        std::initializer_list<PositionField> position;
        double beat;
        double tempo;
        double advance;  // over the next 512 frames
    };
    // Beats and tempo arrive in units of the beat unit and come out in quarters. Bar 2 with 1.5 in
    // 4/4 is 2 × 4 + 1.5 = 9.5. Bar 1 with 3 in 6/8 is 9 eighths, so 4.5, and 120 eighths per
    // minute are 60 quarters. Speed scales the advance but not the reported tempo: at 60 and speed
    // 2 the beat moves 2 quarters per second.
    const Case cases[] = {
        {"bar 2, barBeat 1.5 in 4/4 at 120",
         {{LV2_TIME__bar, 2, Type::Long}, {LV2_TIME__barBeat, 1.5}, {LV2_TIME__beatsPerBar, 4},
          {LV2_TIME__beatUnit, 4, Type::Int}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}},
         9.5, 120, 512.0 / 48000 * 2},
        {"6/8, bar 1, barBeat 3 at 120 eighths",
         {{LV2_TIME__bar, 1, Type::Long}, {LV2_TIME__barBeat, 3}, {LV2_TIME__beatsPerBar, 6},
          {LV2_TIME__beatUnit, 8, Type::Int}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}},
         4.5, 60, 512.0 / 48000},
        {"time:beat wins over bars, numbers of every type",
         {{LV2_TIME__beat, 9.5, Type::Double}, {LV2_TIME__bar, 7, Type::Int}, {LV2_TIME__barBeat, 0, Type::Long},
          {LV2_TIME__beatsPerMinute, 90, Type::Int}, {LV2_TIME__speed, 1, Type::Double}},
         9.5, 90, 512.0 / 48000 * 1.5},
        {"time:beat in eighths, twice the speed",
         {{LV2_TIME__beat, 9, Type::Double}, {LV2_TIME__beatUnit, 8, Type::Int}, {LV2_TIME__beatsPerMinute, 120},
          {LV2_TIME__speed, 2}},
         4.5, 60, 512.0 / 48000 * 2},
        {"stopped", {{LV2_TIME__beat, 3, Type::Double}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 0}}, 3,
         120, 0},
    };
    std::vector<double> advances;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the beat, meter and tempo of the case before could fill gaps in this one.
        transport.reset();
        const Answer first = run(512, c.position);
        ASSERT_TRUE(first.context);
        EXPECT_DOUBLE_EQ(first.beat, c.beat);
        EXPECT_DOUBLE_EQ(first.tempo, c.tempo);
        // Carries no Position, so the beat can only come from extrapolating over the 512 frames of
        // the first run.
        const Answer next = run(512);
        EXPECT_NEAR(next.beat - c.beat, c.advance, 1e-12);
        advances.push_back(next.beat - c.beat);
    }
    // The worked value: 512 frames at 48 kHz and 120 quarter notes per minute.
    EXPECT_NEAR(advances.front(), 0.0213333, 1e-7);
}

TEST_F(LV2HostTransportTest, FlagsFollowSpeedAndRelocations) {
    // 120 beats per minute are 2 per second, so one frame is about 0.0000417 beats.
    const double frame = 2.0 / 48000;  // one frame at 120 bpm, in beats
    struct Step {
        const char* name;
        std::initializer_list<PositionField> position;
        std::int64_t atFrame;
        double beat;
        std::uint32_t flags;
    };
    // The steps form one story of 256 frames each. After step three the beat stands at 512.5
    // frames past 9.5, so the fourth run starts at 768.5; its Position at frame 100 says 868.5,
    // which moves back to exactly that. The fifth should start at 1024.5 but says 1026.5, and two
    // frames are enough for Changed where half a frame was not. Stopping raises Changed even
    // though the beat is the extrapolated one.
    const Step steps[] = {
        {"first Position, rolling", {{LV2_TIME__beat, 9.5, Type::Double}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}},
         0, 9.5, Flag::Changed | Flag::Moving},
        {"no Position: extrapolated", {}, 0, 9.5 + 256 * frame, Flag::Moving},
        {"half a frame off the extrapolation",
         {{LV2_TIME__beat, 9.5 + 512.5 * frame, Type::Double}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}},
         0, 9.5 + 512.5 * frame, Flag::Moving},
        {"in the middle of the run, where it belongs",
         {{LV2_TIME__beat, 9.5 + (768.5 + 100) * frame, Type::Double}, {LV2_TIME__beatsPerMinute, 120},
          {LV2_TIME__speed, 1}},
         100, 9.5 + 768.5 * frame, Flag::Moving},
        {"two frames off", {{LV2_TIME__beat, 9.5 + 1026.5 * frame, Type::Double}, {LV2_TIME__speed, 1}}, 0,
         9.5 + 1026.5 * frame, Flag::Changed | Flag::Moving},
        {"relocated", {{LV2_TIME__beat, 32, Type::Double}, {LV2_TIME__speed, 1}}, 0, 32, Flag::Changed | Flag::Moving},
        {"stopped", {{LV2_TIME__beat, 32 + 256 * frame, Type::Double}, {LV2_TIME__speed, 0}}, 0, 32 + 256 * frame,
         Flag::Changed},
        {"still stopped", {}, 0, 32 + 256 * frame, 0},
        {"tempo change alone", {{LV2_TIME__beatsPerMinute, 60}}, 0, 32 + 256 * frame, 0},
    };
    // There is no reset between steps, since each expected beat rests on the run before.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Answer answer = run(256, step.position, step.atFrame);
        ASSERT_TRUE(answer.context && answer.state);
        // Far below one frame, so an error of a single frame in the extrapolation cannot pass.
        EXPECT_NEAR(answer.beat, step.beat, 1e-9);
        EXPECT_EQ(answer.flags, step.flags);
    }
    EXPECT_DOUBLE_EQ(transport.tempo(), 60);

    // Deactivate forgets the position; the blocks answer false and write nothing.
    transport.reset();
    const Answer forgotten = run(256);
    EXPECT_FALSE(forgotten.context || forgotten.state);
    EXPECT_EQ(forgotten.beat, -1);
    EXPECT_EQ(forgotten.flags, 0xFFFFu);
}

// The blocks need both a tempo and a beat before they answer. Each case supplies neither in a
// usable form: a bar without barBeat gives no beat, and a number sent as text gives no tempo.
TEST_F(LV2HostTransportTest, WithoutTempoAndBeatNothingIsTakenOver) {
    struct Case {
        const char* name;
        std::initializer_list<PositionField> position;
    };
    const Case cases[] = {
        {"no Position", {}},
        {"speed and frame only", {{LV2_TIME__speed, 1}, {LV2_TIME__frame, 48000, Type::Long}}},
        {"non-finite tempo and beat", {{LV2_TIME__beatsPerMinute, nan}, {LV2_TIME__beat, inf, Type::Double}, {LV2_TIME__speed, 1}}},
        {"bar without barBeat", {{LV2_TIME__bar, 2, Type::Long}, {LV2_TIME__speed, 1}}},
        {"tempo as text", {{LV2_TIME__beatsPerMinute, 0, Type::String}, {LV2_TIME__speed, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport.reset();
        const Answer answer = run(256, c.position);
        EXPECT_FALSE(answer.context || answer.state);
        EXPECT_EQ(answer.tempo, -1);
        // Most cases do send speed 1, yet a speed that comes with neither tempo nor beat does not
        // set the transport moving.
        EXPECT_FALSE(transport.isMoving());
    }
    // A beat alone is kept but answers nothing until a tempo comes.
    transport.reset();
    EXPECT_FALSE(run(256, {{LV2_TIME__beat, 4, Type::Double}, {LV2_TIME__speed, 1}}).context);
    // The beat is still 4 after a whole run, because without a tempo there is nothing to advance
    // it by. Changed appears with this first answer although the object itself carries only a
    // tempo.
    const Answer later = run(256, {{LV2_TIME__beatsPerMinute, 100}});
    EXPECT_TRUE(later.context);
    EXPECT_DOUBLE_EQ(later.beat, 4);
    EXPECT_EQ(later.flags, Flag::Changed | Flag::Moving);
}

TEST_F(LV2HostTransportTest, HostileNumbersAreIgnoredAndTheRestCounts) {
    struct Case {
        const char* name;
        std::initializer_list<PositionField> position;
        double beat;
        double tempo;
        bool moving;
    };
    // The run before each case: beat 8 at 120 bpm in 4/4, rolling; 256 frames add 1/93.75 beat.
    const double next = 8 + 256.0 / 48000 * 2;
    // A bad property is passed over and its earlier value stays: with beatsPerBar NaN the meter is
    // still 4, so bar 2 and barBeat 1 give 9. A beat unit of -8 leaves quarters in force, so 90
    // stays 90. When the tempo in quarters overflows, 1e300 × 4 / 1e-300, the whole object is
    // dropped, and so even its speed 0 has no effect.
    const Case cases[] = {
        {"NaN tempo", {{LV2_TIME__beatsPerMinute, nan}, {LV2_TIME__beat, 12, Type::Double}}, 12, 120, true},
        {"zero tempo", {{LV2_TIME__beatsPerMinute, 0}, {LV2_TIME__beat, 12, Type::Double}}, 12, 120, true},
        {"beat unit 0", {{LV2_TIME__beatUnit, 0, Type::Int}, {LV2_TIME__beat, 12, Type::Double}}, 12, 120, true},
        {"beat unit -8", {{LV2_TIME__beatUnit, -8, Type::Int}, {LV2_TIME__beatsPerMinute, 90}}, next, 90, true},
        {"beats per bar NaN",
         {{LV2_TIME__bar, 2, Type::Long}, {LV2_TIME__barBeat, 1}, {LV2_TIME__beatsPerBar, nan}}, 9, 120, true},
        {"infinite beat, NaN speed", {{LV2_TIME__beat, -inf, Type::Double}, {LV2_TIME__speed, nan}, {LV2_TIME__beatsPerMinute, 140}},
         next, 140, true},
        {"overflowing tempo refuses the object",
         {{LV2_TIME__beatsPerMinute, 1e300, Type::Double}, {LV2_TIME__beatUnit, 1e-300, Type::Double},
          {LV2_TIME__beat, 1, Type::Double}, {LV2_TIME__speed, 0}},
         next, 120, true},
        {"huge tempo and speed: the next run keeps the beat",
         {{LV2_TIME__speed, 1e308, Type::Double}, {LV2_TIME__beatsPerMinute, 1e300, Type::Double}}, next, 1e300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport.reset();
        // Sets the same rolling state before each case, so that ignored values have something to
        // fall back on.
        run(256, {{LV2_TIME__beat, 8, Type::Double}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}});
        const Answer answer = run(256, c.position);
        ASSERT_TRUE(answer.context);
        EXPECT_DOUBLE_EQ(answer.beat, c.beat);
        EXPECT_DOUBLE_EQ(answer.tempo, c.tempo);
        EXPECT_EQ(transport.isMoving(), c.moving);
        // Tempo and speed can each be finite while their product is not, and that shows only when
        // the next run advances the beat.
        const Answer after = run(256);
        EXPECT_TRUE(std::isfinite(after.beat) && std::isfinite(after.tempo)) << after.beat << " " << after.tempo;
    }

    // A sample rate that is not finite and positive keeps the beat where the host put it.
    for (const double rate : {0.0, -48000.0, nan, inf}) {
        SCOPED_TRACE(rate);
        LV2HostTransport odd(rate);
        odd.beginRun(512);
        // Handed over directly, without a sequence or reader, since only the advance depends on
        // the rate.
        odd.take({.beat = 2, .beatsPerMinute = 120, .speed = 1});
        // This second start would move the beat by the 512 frames before it. It also ends the run
        // that saw the change, so only Moving is left.
        odd.beginRun(512);
        EXPECT_DOUBLE_EQ(odd.beatPosition(), 2);
        EXPECT_EQ(odd.transportFlags(), Flag::Moving);
    }
}

// A Position object whose property runs past its end: the properties before it still count.
TEST_F(LV2HostTransportTest, ARunInChunksAdvancesWithinItAndNoFurtherThanItsEnd) {
    // 2 beats per second at 48 kHz, so the 300 frames below move the beat from 4 to 4.0125.
    const double perFrame = 120.0 / 60 / 48000;
    EXPECT_EQ(run(1000, {{LV2_TIME__beat, 4}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}}).flags,
              Flag::Changed | Flag::Moving);
    Answer chunk;
    {
        kxtest::RenderThread rendering;
        transport.advanceWithinRun(300);
        chunk.context = musicalContext(nullptr, nullptr, nullptr, &chunk.beat, nullptr, nullptr);
        transportState(&chunk.flags, nullptr, nullptr, nullptr);
    }
    EXPECT_DOUBLE_EQ(chunk.beat, 4 + 300 * perFrame);
    EXPECT_EQ(chunk.flags, Flag::Moving) << "only the run's first chunk sees the change";
    {
        kxtest::RenderThread rendering;
        transport.advanceWithinRun(5000);  // more than the 700 frames left
    }
    // The advance stops at the run's 1000 frames, 4.0416667, instead of running on to 5300.
    EXPECT_DOUBLE_EQ(transport.beatPosition(), 4 + 1000 * perFrame);
    // The chunks have already used up the whole run, so beginRun has nothing left to add; adding
    // the 1000 frames again would give 4.0833333.
    EXPECT_DOUBLE_EQ(run(10).beat, 4 + 1000 * perFrame) << "the next run starts where the last one ended";
}

TEST_F(LV2HostTransportTest, APropertyPastTheObjectsEndStopsItsReading) {
    SequenceBuilder sequence(map);
    // Gives the object's offset in the builder's bytes, from which the property to damage is
    // found.
    const std::size_t object = sequence.position(
        {{LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__beat, 6, Type::Double}, {LV2_TIME__speed, 1}});
    // The second property's value: after the object header and body, the first property (8 +
    // 8 bytes of header, 8 of padded float), then key and context.
    const std::size_t valueSize = object + sizeof(LV2_Atom) + sizeof(LV2_Atom_Object_Body) + 24 + 8;
    const std::uint32_t size = 4096;
    // Claims a 4096-byte value inside a much smaller object. A reader that trusted it would run
    // past the object's end.
    std::memcpy(sequence.bytes() + valueSize, &size, sizeof size);
    const Answer answer = run(256, sequence);
    EXPECT_FALSE(answer.context) << "the beat and speed after the fault are not read";
    // The tempo stood before the damaged property and is kept; alone it is not enough for the
    // context block to answer.
    EXPECT_DOUBLE_EQ(transport.tempo(), 120);
    EXPECT_FALSE(transport.isMoving());
}

} // namespace lv2_host_transport_test
