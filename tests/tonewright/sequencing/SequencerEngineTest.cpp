// The native sequencer engine against a recording target: look-ahead windows and offsets, the
// loop wrap, note bookkeeping, the transport rules, refusal of values without a sample position,
// and timing heard at a target rendered before or after the engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerEngine.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack.hpp"
#include "tests/platform/AudioUnitTestSupport.hpp"

namespace sequencer_engine_test {

constexpr double kRate = 44100;
constexpr double kTempo = 120;

/// The sample of a beat as the formula gives it.
std::int64_t sampleOf(double beat, double tempo = kTempo) {
    return static_cast<std::int64_t>(beat / tempo * 60.0 * kRate);
}

/// A beat whose sample is exactly `sample` at 120 bpm and 44.1 kHz.
double beatAt(std::int64_t sample) { return (static_cast<double>(sample) + 0.5) / (kRate / 2); }

struct Sent {
    std::uint8_t status;
    std::uint8_t data1;
    std::int64_t offset; // from the start of the sender's look-ahead window

    friend bool operator==(const Sent&, const Sent&) = default;
};

void PrintTo(const Sent& sent, std::ostream* out) {
    *out << "(0x" << std::hex << int(sent.status) << std::dec << ", " << int(sent.data1) << ", " << sent.offset << ")";
}

class SequencerEngine : public ::testing::Test {
protected:
    void SetUp() override {
        savedRate_ = TWSettings::sampleRate();
        TWSettings::setSampleRate(kRate);
        engine = platform::AudioUnit::make<TWSequencerEngine>(TWSequencerTrack::ComponentDescription, 0);
        target = kxtest::recordingUnit({.outputChannels = 2, .sampleRate = kRate});
        target->setMaximumFramesToRender(4096);
        engine->allocateRenderResources();
        target->allocateRenderResources();
        engine->setTarget(target.get());
    }
    void TearDown() override {
        engine->setTarget(nullptr);
        TWSettings::setSampleRate(savedRate_);
    }

    /// One engine cycle of `frames` at the running clock; the target then takes up what it sent.
    std::vector<Sent> cycle(std::uint32_t frames) {
        kxtest::Buffers out(2, frames);
        const auto start = clock;
        EXPECT_EQ(kxtest::renderUnit(*engine, static_cast<double>(start), frames, out), 0);
        kxtest::Buffers wide(2, 4096);
        EXPECT_EQ(kxtest::renderUnit(*target, static_cast<double>(start + frames), 4096, wide), 0);
        clock += frames;
        std::vector<Sent> sent;
        const auto events = target->renderedEvents();
        for (std::size_t i = seen_; i < events.size(); ++i) {
            sent.push_back({events[i].bytes[0], events[i].bytes[1],
                            events[i].sampleTime - static_cast<std::int64_t>(start + frames)});
        }
        seen_ = events.size();
        return sent;
    }

    std::shared_ptr<TWSequencerEngine> engine;
    std::shared_ptr<platform::RecordingUnit> target;
    std::int64_t clock = 0;

private:
    double savedRate_ = 0;
    std::size_t seen_ = 0;
};

TEST_F(SequencerEngine, BeatsAndLengthFollowTheFormula) {
    engine->seekTo(1.0);
    EXPECT_EQ(engine->kernel().playhead(), sampleOf(1.0));
    EXPECT_EQ(engine->kernel().playhead(), 22050);
    engine->seekTo(-1.0);
    EXPECT_EQ(engine->kernel().playhead(), -22050); // the count-in before beat 0
    EXPECT_LT(engine->currentPosition(), 0);
    engine->setLength(4.0);
    engine->seekTo(4.0);
    EXPECT_EQ(engine->kernel().playhead(), 88200);
    EXPECT_DOUBLE_EQ(engine->currentPosition(), 0.0); // wraps at L
}

TEST_F(SequencerEngine, FirstCallAfterStartLooksFromThePlayheadWhenThereAreEvents) {
    engine->addMIDIEvent(0xB0, 1, 10, beatAt(0));
    engine->addMIDIEvent(0xB0, 2, 10, beatAt(700));
    engine->addMIDIEvent(0xB0, 3, 10, beatAt(1024));
    engine->addMIDIEvent(0xB0, 4, 10, beatAt(1535));
    engine->addMIDIEvent(0xB0, 5, 10, beatAt(1536));
    engine->start();
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0xB0, 1, 0}, {0xB0, 2, 700}}));
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0xB0, 3, 0}, {0xB0, 4, 511}}));
}

TEST_F(SequencerEngine, NotesOnlyLoopStartsOneBufferAhead) {
    engine->addMIDINote(60, 100, beatAt(100), 1.0);
    engine->addMIDINote(62, 100, beatAt(600), 1.0);
    engine->start();
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0x90, 62, 600 - 512}}));
}

TEST_F(SequencerEngine, WindowAcrossTheLoopEndWrapsEventsNotesAndNoteOffs) {
    ASSERT_EQ(sampleOf(engine->length()), 88200);
    // Two notes sounding across the loop end, whose note offs fall 300 and 600 frames into the
    // next pass.
    engine->addMIDIEvent(0xB0, 9, 1, beatAt(5000)); // keeps the event list non-empty
    engine->addMIDINote(60, 100, beatAt(87900), beatAt(88200 + 300) - beatAt(87900));
    engine->addMIDINote(62, 100, beatAt(87900), beatAt(88200 + 600) - beatAt(87900));
    engine->seekTo(beatAt(87088));
    engine->start();
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0x90, 60, 812}, {0x90, 62, 812}})); // window [87088, 88112)
    engine->removeNote(beatAt(87900));
    engine->removeEvent(beatAt(5000));
    engine->addMIDIEvent(0xB0, 1, 1, beatAt(0));
    engine->addMIDIEvent(0xB0, 2, 1, beatAt(900));
    engine->addMIDIEvent(0xB0, 3, 1, beatAt(936));
    engine->addMIDIEvent(0xB0, 4, 1, beatAt(1447));
    engine->addMIDIEvent(0xB0, 5, 1, beatAt(1448));
    engine->addMIDINote(64, 90, beatAt(0), beatAt(2000) - beatAt(0));
    engine->addMIDINote(65, 90, beatAt(900), beatAt(2000) - beatAt(900));
    ASSERT_EQ(engine->kernel().playhead(), 87600);

    // Window [88112, 88624) crosses L = 88200.
    // (The target takes its events up in time order.)
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0xB0, 1, 88}, {0x90, 64, 88}, {0x80, 60, 388}, {0xB0, 2, 988},
                                             {0x90, 65, 988}}));
    // P = 88112, window [88624, 89136): only the note off due at 600.
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0x80, 62, 176}}));
    // P = 424, window [936, 1448).
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0xB0, 3, 0}, {0xB0, 4, 511}}));
}

TEST_F(SequencerEngine, VelocityZeroNoteSendsOnlyItsNoteOff) {
    engine->addMIDINote(60, 0, beatAt(600), 1.0);
    engine->start();
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0x80, 60, 88}}));
    engine->stopPlayingNotes();
    EXPECT_TRUE(cycle(512).empty()); // it never joined the playing notes
}

TEST_F(SequencerEngine, MutedEngineSendsNothingWhileTimeAndNotesGoOn) {
    engine->addMIDINote(60, 100, beatAt(600), beatAt(1100) - beatAt(600));
    engine->setSeqEnabled(false);
    engine->start();
    EXPECT_TRUE(cycle(512).empty()); // starts 60 silently
    EXPECT_TRUE(cycle(512).empty()); // and ends it silently at 1100
    EXPECT_EQ(engine->kernel().playhead(), 1024);
    engine->setSeqEnabled(true);
    engine->stopPlayingNotes(); // nothing left playing
    EXPECT_TRUE(cycle(512).empty());
}

TEST_F(SequencerEngine, StopLeavesNotesSoundingUntilStopPlayingNotes) {
    engine->addMIDINote(60, 100, beatAt(600), 2.0);
    engine->addMIDINote(62, 100, beatAt(700), 2.0);
    engine->start();
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0x90, 60, 88}, {0x90, 62, 188}}));
    engine->stop();
    EXPECT_FALSE(engine->isPlaying());
    const auto playhead = engine->kernel().playhead();
    EXPECT_TRUE(cycle(512).empty());
    EXPECT_EQ(engine->kernel().playhead(), playhead);
    engine->stopPlayingNotes();
    EXPECT_EQ(cycle(512), (std::vector<Sent>{{0x80, 60, 0}, {0x80, 62, 0}}));
    engine->stopPlayingNotes();
    EXPECT_TRUE(cycle(512).empty());
}

TEST_F(SequencerEngine, WithoutLoopingPlaybackEndsAtTheLength) {
    engine->setLoopEnabled(false);
    engine->setLength(beatAt(1023));
    engine->start();
    cycle(512);
    EXPECT_TRUE(engine->isPlaying());
    cycle(512);
    EXPECT_TRUE(engine->isPlaying());
    cycle(512); // the playhead (1024) is past L
    EXPECT_FALSE(engine->isPlaying());
}

TEST_F(SequencerEngine, TempoChangeKeepsTheBeat) {
    engine->seekTo(2.0);
    engine->setTempo(60);
    EXPECT_DOUBLE_EQ(engine->currentPosition(), 2.0);
    EXPECT_EQ(engine->kernel().playhead(), sampleOf(2.0, 60));
}

TEST_F(SequencerEngine, RemoveEventTakesEveryEventAtThatBeat) {
    engine->addMIDIEvent(0xB0, 1, 1, 1.0);
    engine->addMIDIEvent(0xB0, 2, 1, 1.0);
    engine->addMIDIEvent(0xB0, 3, 1, 1.5);
    engine->removeEvent(1.0);
    const auto events = engine->kernel().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data1, 3);
}

TEST_F(SequencerEngine, StartPointParameterClampsToTen) {
    const auto parameter = engine->parameterTree()->parameterWithAddress(0);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->identifier(), "startPoint");
    for (const auto& [set, read] : std::vector<std::pair<float, float>>{{50.0f, 10.0f}, {-3.0f, 0.0f}, {0.5f, 0.5f}}) {
        parameter->setValue(set);
        EXPECT_FLOAT_EQ(parameter->value(), read) << set;
    }
}

TEST_F(SequencerEngine, ValuesWithoutASamplePositionAreRefusedAndTheOldKept) {
    platform::LogCapture capture;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double tempo : {0.0, -120.0, nan, inf, 1e-30}) {
        engine->setTempo(tempo);
        EXPECT_EQ(engine->tempo(), kTempo) << tempo;
    }
    for (const double length : {-4.0, nan, inf, 1e30, 1e9}) {
        engine->setLength(length);
        EXPECT_EQ(engine->length(), 4.0) << length;
    }
    for (const double beat : {1e9, -1e9, nan, 1e30}) {
        engine->addMIDIEvent(0x90, 60, 100, beat);
        engine->addMIDINote(60, 100, beat, 1.0);
        engine->seekTo(beat);
    }
    engine->addMIDINote(60, 100, 1.0, 1e30); // its note off has no position
    EXPECT_TRUE(engine->kernel().events().empty());
    EXPECT_TRUE(engine->kernel().notes().empty());
    EXPECT_EQ(engine->kernel().playhead(), 0);
    for (const double count : {nan, 1e30, -1e10}) engine->setMaximumPlayCount(count);
    EXPECT_EQ(engine->maximumPlayCount(), 0);
    engine->setMaximumPlayCount(7.9);
    EXPECT_EQ(engine->maximumPlayCount(), 7); // values that fit keep the truncation
    // A tempo that would push a held event out of 32 bits is refused too.
    engine->addMIDIEvent(0xB0, 1, 1, 40000.0);
    engine->setTempo(1.0);
    EXPECT_EQ(engine->tempo(), kTempo);
    EXPECT_TRUE(capture.contains("has no sample position that fits"));
}

TEST_F(SequencerEngine, EventCountIsBounded) {
    platform::LogCapture capture;
    const std::size_t limit = TWSequencerEngineDSPKernel::kMaximumEvents;
    for (std::size_t i = 0; i < limit + 100; ++i) engine->addMIDIEvent(0xB0, 1, 1, 0.0);
    EXPECT_EQ(engine->kernel().events().size(), limit);
    EXPECT_TRUE(capture.contains("further events are refused"));
}

/// The target renders before or after the engine in each cycle; a note at beat 1 must reach it at
/// frame 22,050 of the engine's clock either way.
class SequencerEngineTiming : public SequencerEngine,
                              public ::testing::WithParamInterface<std::tuple<std::uint32_t, bool>> {};

TEST_P(SequencerEngineTiming, NoteAtBeatOneSoundsAtItsSample) {
    const auto [frames, targetFirst] = GetParam();
    engine->addMIDINote(60, 100, 1.0, 0.5);
    engine->start();
    kxtest::Buffers out(2, frames);
    kxtest::Buffers targetOut(2, frames);
    for (std::int64_t start = 0; start < 40000; start += frames) {
        if (targetFirst) {
            ASSERT_EQ(kxtest::renderUnit(*target, double(start), frames, targetOut), 0);
        }
        ASSERT_EQ(kxtest::renderUnit(*engine, double(start), frames, out), 0);
        if (!targetFirst) {
            ASSERT_EQ(kxtest::renderUnit(*target, double(start), frames, targetOut), 0);
        }
    }
    const auto events = target->renderedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes[0], 0x90);
    EXPECT_EQ(events[0].sampleTime, sampleOf(1.0));
    EXPECT_EQ(events[1].bytes[0], 0x80);
    EXPECT_EQ(events[1].sampleTime, sampleOf(1.5));
    // Taken up in the cycle that renders that sample.
    EXPECT_LE(events[0].cycleStart, events[0].sampleTime);
    EXPECT_LT(events[0].sampleTime, events[0].cycleStart + frames);
}

INSTANTIATE_TEST_SUITE_P(CyclesAndOrder, SequencerEngineTiming,
                         ::testing::Combine(::testing::Values(64u, 512u), ::testing::Bool()));

/// Every note sent ends at the frame of its note off, pass after pass, whatever the cycle: a note
/// shorter than a cycle, one ending at the loop end and one crossing it.
class SequencerEngineNoteEnds : public SequencerEngine, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SequencerEngineNoteEnds, EveryNoteOnAndOffAtItsFrame) {
    const std::uint32_t frames = GetParam();
    struct Note {
        std::uint8_t number;
        double beat, duration;
    };
    const std::vector<Note> notes = {
        {69, 0.01, 0.005},             // at the loop's start, sent ahead across the loop end
        {60, 0.25, 110 / (kRate / 2)}, // 110 frames
        {62, 1.0, 0.5},
        {64, 3.75, 0.5},    // ends a quarter beat into the next pass
        {65, 3.875, 0.125}, // ends at the loop end
        {67, 2.0, 1e-9},    // on and off at one frame
    };
    for (const auto& note : notes) engine->addMIDINote(note.number, 100, note.beat, note.duration);
    engine->addMIDIEvent(0xB0, 1, 1, 2.5);
    const std::int64_t loop = sampleOf(engine->length());
    ASSERT_EQ(loop, 88200);

    // A count-in of half a beat, so the first pass is played like every other.
    const std::int64_t countIn = -sampleOf(-0.5);
    std::vector<std::tuple<std::int64_t, std::uint8_t, std::uint8_t>> expected;
    const std::int64_t until = countIn + 2 * loop + 6000; // two passes and the third's start
    for (std::int64_t pass = 0; pass < 3; ++pass) {
        const std::int64_t passStart = countIn + pass * loop;
        for (const auto& note : notes) {
            expected.emplace_back(passStart + sampleOf(note.beat), 0x90, note.number);
            expected.emplace_back(passStart + sampleOf(note.beat + note.duration), 0x80, note.number);
        }
        expected.emplace_back(passStart + sampleOf(2.5), 0xB0, 1);
    }
    std::erase_if(expected, [&](const auto& e) { return std::get<0>(e) >= until; });
    // In time order; at one frame, by note, a note's on before its off.
    const auto byTimeAndNote = [](auto& list) {
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return std::tie(std::get<0>(a), std::get<2>(a)) < std::tie(std::get<0>(b), std::get<2>(b));
        });
    };
    byTimeAndNote(expected);

    engine->deallocateRenderResources();
    engine->setMaximumFramesToRender(4096);
    engine->allocateRenderResources();
    engine->seekTo(-0.5);
    engine->start();
    kxtest::Buffers out(2, frames);
    for (std::int64_t start = 0; start < until; start += frames) {
        ASSERT_EQ(kxtest::renderUnit(*engine, double(start), frames, out), 0);
        ASSERT_EQ(kxtest::renderUnit(*target, double(start), frames, out), 0);
    }
    std::vector<std::tuple<std::int64_t, std::uint8_t, std::uint8_t>> heard;
    for (const auto& event : target->renderedEvents()) {
        if (event.sampleTime < until) heard.emplace_back(event.sampleTime, event.bytes[0], event.bytes[1]);
    }
    byTimeAndNote(heard);
    EXPECT_EQ(heard, expected);
}

INSTANTIATE_TEST_SUITE_P(Cycles, SequencerEngineNoteEnds, ::testing::Values(1u, 64u, 512u, 2048u));

// Cycles whose windows end exactly at the loop end (1 frame, and sizes that divide the distance
// to it): the events and notes at the loop's start go out once, due at the start of the next pass.
TEST_F(SequencerEngine, WindowEndingAtTheLoopEndSendsTheLoopStart) {
    ASSERT_EQ(sampleOf(engine->length()), 88200);
    engine->addMIDIEvent(0xB0, 1, 1, beatAt(0));
    engine->addMIDINote(64, 90, beatAt(0), beatAt(300) - beatAt(0));
    for (const std::uint32_t frames : {1u, 8u, 441u}) {
        SCOPED_TRACE(frames);
        // Far enough from the end that the first call (which looks from the playhead) is past.
        engine->seekTo(beatAt(88200 - 8 * std::int64_t{frames}));
        engine->start();
        const std::int64_t loopStart = clock + 8 * std::int64_t{frames};
        std::vector<std::pair<std::uint8_t, std::int64_t>> due; // status and frame of the clock
        for (int k = 0; k < 12; ++k) {
            for (const Sent& sent : cycle(frames)) {
                if (sent.status != 0x80) due.emplace_back(sent.status, clock + sent.offset);
            }
        }
        EXPECT_EQ(due, (std::vector<std::pair<std::uint8_t, std::int64_t>>{{0xB0, loopStart}, {0x90, loopStart}}));
        engine->stop();
        engine->stopPlayingNotes();
        cycle(frames);
    }
}

} // namespace sequencer_engine_test
