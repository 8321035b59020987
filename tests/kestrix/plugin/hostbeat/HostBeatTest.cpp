// The plug-in's sequencer under a host transport (buffers through the unit's render block, or
// processHostBeat on a marked render thread) and under its own clock (the LFO timer's ticks on the
// virtual clock). Expected buffers and beats are worked out here from the rate, frames and tempo.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/plugin/hostbeat/HostBeatFixture.hpp"
#include "tests/support/TextCount.hpp"

namespace host_beat_test {

using clock_fixture::LayerNote;
using hostbeat::beatOf;
using hostbeat::noteOff;
using hostbeat::noteOn;
using kxplugin::PluginEnvironment;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
const std::string kRepositionLine = "**!!!! *!!! **!!! beatPosition >= nextStepPosition\n";

using kxtest::occurrences;

/// The first 512-frame buffer whose end reaches `beat` at 120 bpm.
int bufferReaching(double beat) {
    int k = 0;
    while (beatOf(k + 1) < beat) ++k;
    return k;
}

class HostBeatTransport : public hostbeat::HostBeatSuite {};

// Arpeggiator on, keys 60 and 64, 44.1 kHz, 512 frames, 120 bpm from beat 0: one note a beat in
// buffers 0, 43, 86 and 129 on both layers, each with "SequencerBeatOn" carrying the step after it;
// the transport's start posts once and prints the reposition line once.
TEST_F(HostBeatTransport, AnArpeggioPlaysOnTheHostsBeats) {
    conductor().arpEnableControl.param()->setValue(1);
    PluginEnvironment::pump();
    ASSERT_EQ(seq().isRunning(), 1);
    keys(0x90, {60, 64});
    ASSERT_EQ(seq().heldNotes(), (std::vector<MIDIByte>{60, 64}));
    bank().count.store(0);
    env->notifications.clear();

    std::vector<int> noteBuffers;
    std::vector<LayerNote> ons;
    std::string printed;
    const kxtest::ConsoleLines console;
    for (int k = 0; k <= 130; ++k) {
        hostBuffer(beatOf(k), true);
        if (k == 1) printed = console.text();
        bool any = false;
        for (const LayerNote& note : bank().takeList()) {
            if (!note.on) continue;
            ons.push_back(note);
            any = true;
        }
        if (any) noteBuffers.push_back(k);
    }
    EXPECT_EQ(noteBuffers, (std::vector<int>{0, 43, 86, 129}));
    EXPECT_EQ(ons, (std::vector<LayerNote>{noteOn(1, 60), noteOn(2, 60), noteOn(1, 64), noteOn(2, 64), noteOn(1, 60),
                                           noteOn(2, 60), noteOn(1, 64), noteOn(2, 64)}));
    EXPECT_EQ(beatOnSteps(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(env->notifications.named(AppNotification::sequencerBeatOn)[0].object, conductor().instrument->uid);
    EXPECT_EQ(env->notifications.count(AppNotification::transportStarted), 1u);
    EXPECT_EQ(occurrences(printed, kRepositionLine), 1u);

    keys(0x80, {60, 64}, true, beatOf(131));
    conductor().arpEnableControl.param()->setValue(0);
    PluginEnvironment::pump();
}

// The sequencer's notes go to layer 1, layer 2 or (outside 0…2) both, on the conductor's MIDI
// channel; their gate ends on the same layers.
TEST_F(HostBeatTransport, TheDestinationPicksTheLayers) {
    struct Row {
        double destination;
        std::vector<int> layers;
    };
    for (const Row& row : {Row{1, {1}}, Row{2, {2}}, Row{7, {1, 2}}}) {
        SCOPED_TRACE(row.destination);
        SetUp();
        seq().setDestination(row.destination);
        seq().setIsRunning(1);
        conductor().midiChannelIn.store(5);
        seq().addHeldNote(60);
        hostBuffer(0, true);
        std::vector<LayerNote> expected;
        for (const int layer : row.layers) expected.push_back(noteOn(layer, 60, 5));
        EXPECT_EQ(bank().takeList(), expected);

        const int gateEnd = bufferReaching(0.5);
        for (int k = 1; k < gateEnd; ++k) hostBuffer(beatOf(k), true);
        EXPECT_TRUE(bank().takeList().empty());
        hostBuffer(beatOf(gateEnd), true);
        expected.clear();
        for (const int layer : row.layers) expected.push_back(noteOff(layer, 60, 5));
        EXPECT_EQ(bank().takeList(), expected);
    }
}

// Keys released through the render block while a note sounds: in that buffer the note stops on
// both layers on channel 0 (whatever the destination and MIDI channel), leaves the bank's held
// notes, and "SequencerStopped" is posted once; no step plays afterwards.
TEST_F(HostBeatTransport, ReleasingTheKeysStopsTheSoundingNotesOnce) {
    seq().setIsRunning(1);
    seq().setGate(0.99);
    conductor().midiChannelIn.store(5);
    keys(0x90, {60, 64}, true, beatOf(0));
    ASSERT_EQ(seq().sequencerNotes(), std::vector<MIDIByte>{60});
    bank().insertOnNote({60, 90});
    bank().insertOnNote({61, 90});
    bank().count.store(0);
    env->notifications.clear();

    keys(0x80, {60, 64}, true, beatOf(1));
    EXPECT_EQ(bank().takeList(), (std::vector<LayerNote>{noteOff(1, 60, 0), noteOff(2, 60, 0)}));
    EXPECT_EQ(bank().onNoteVelocity(60), -1);
    EXPECT_EQ(bank().onNoteVelocity(61), 90);
    EXPECT_TRUE(seq().sequencerNotes().empty());
    for (int k = 2; k < 100; ++k) hostBuffer(beatOf(k), true);
    EXPECT_EQ(env->notifications.count(AppNotification::sequencerStopped), 1u);
    EXPECT_TRUE(beatOnSteps().empty());
    EXPECT_TRUE(bank().takeList().empty());
}

// A sequencer switched off, a beat before 0 or a beat that is no number: the sounding note ends on
// both layers (channel 0) without a post, and the step function does not run.
TEST_F(HostBeatTransport, AStoppedSequencerOrABadBeatStopsTheNotesSilently) {
    struct Row {
        const char* what;
        double running;
        double beat;
    };
    for (const Row& row : {Row{"sequencer off", 0, 0.25}, Row{"negative beat", 1, -0.25}, Row{"NaN", 1, kNaN},
                           Row{"+inf", 1, kInfinity}, Row{"-inf", 1, -kInfinity}}) {
        SCOPED_TRACE(row.what);
        SetUp();
        seq().setDestination(2);
        seq().setGate(0.99);
        conductor().midiChannelIn.store(5);
        seq().addHeldNote(60);
        seq().setIsRunning(1);
        renderThreadBeat(hostbeat::kFrames, 0);
        ASSERT_EQ(seq().sequencerNotes(), std::vector<MIDIByte>{60});
        bank().count.store(0);
        env->notifications.clear();
        const double previousBeat = seq().previousBeatPosition();

        seq().setIsRunning(row.running);
        renderThreadBeat(hostbeat::kFrames, row.beat);
        EXPECT_EQ(bank().takeList(), (std::vector<LayerNote>{noteOff(1, 60, 0), noteOff(2, 60, 0)}));
        EXPECT_TRUE(env->notifications.all().empty());
        EXPECT_EQ(seq().previousBeatPosition(), previousBeat);
    }
}

// A chord step with recording armed posts "RecordingNoteStarted" once; each note-on clears the
// retrigger flags of the ArpShot LFOs only and marks a new note.
TEST_F(HostBeatTransport, NoteOnsDisarmArpShotLFOsAndArmedRecordingPostsOnce) {
    clock_fixture::armRecordingChord(conductor());

    hostBuffer(0, true);
    EXPECT_EQ(bank().takeList(), (std::vector<LayerNote>{noteOn(1, 64), noteOn(1, 60)}));
    EXPECT_EQ(env->notifications.count(AppNotification::recordingNoteStarted), 1u);
    EXPECT_EQ(beatOnSteps(), (std::vector<int>{1, 1}));
    EXPECT_FALSE(conductor().isRecordingArmed.load());
    EXPECT_TRUE(conductor().lfo1Retrigger.load());
    EXPECT_FALSE(conductor().lfo2Retrigger.load());
    EXPECT_FALSE(conductor().lfo3Retrigger.load());
    EXPECT_TRUE(conductor().lfoNewNote.load());

    for (int k = 1; k <= bufferReaching(2.0); ++k) hostBuffer(beatOf(k), true);
    EXPECT_EQ(env->notifications.count(AppNotification::recordingNoteStarted), 1u);
    EXPECT_EQ(beatOnSteps().size(), 6u);
}

// The host jumps forwards while it plays: the pattern restarts at the new beat (its sounding note
// stopped, the first note again), the console line is printed once, and the transport-change flag
// is left as it was; ordinary buffers print nothing.
TEST_F(HostBeatTransport, AForwardRelocationRestartsThePatternThere) {
    seq().setIsRunning(1);
    seq().setGate(0.99);
    seq().addHeldNote(60);
    seq().addHeldNote(64);
    for (int k = 0; k <= 44; ++k) hostBuffer(beatOf(k), true);
    ASSERT_EQ(seq().sequencerNotes(), std::vector<MIDIByte>{64});
    ASSERT_EQ(seq().arpIndex(), 0);
    bank().count.store(0);
    seq().setDidTransportChange(false);

    kxtest::ConsoleLines console;
    hostBuffer(beatOf(45), true);
    EXPECT_EQ(console.text(), "");
    console.clear();
    hostBuffer(8.0, true);
    EXPECT_EQ(occurrences(console.text(), kRepositionLine), 1u);
    EXPECT_EQ(bank().takeList(),
              (std::vector<LayerNote>{noteOff(1, 64), noteOff(2, 64), noteOn(1, 60), noteOn(2, 60)}));
    EXPECT_EQ(seq().previousStepPosition(), 8.0);
    EXPECT_EQ(seq().nextStepPosition(), 9.0);
    EXPECT_EQ(seq().currentStepIndex(), 1);
    EXPECT_FALSE(seq().didTransportChange());
}

// With the host stopped, a pending reset rounds the previous step down to a bar of 4 beats (a
// negative one to 0) and zeroes the rest; while the host plays it waits.
TEST_F(HostBeatTransport, APendingResetRoundsThePreviousStepDownToABar) {
    struct Row {
        bool transportRunning;
        double previousStep;
        double expected;
    };
    for (const Row& row : {Row{false, 6.5, 4}, Row{false, -5, 0}, Row{false, 12, 12}, Row{true, 6.5, 6.5}}) {
        SCOPED_TRACE(row.previousStep);
        SetUp();
        seq().setIsRunning(1);
        seq().setNextStepPosition(100);
        seq().setNextGateEndPosition(100);
        seq().setPreviousBeatPosition(0);
        seq().setPreviousStepPosition(row.previousStep);
        seq().setCurrentStepIndex(5);
        seq().setArpIndex(3);
        conductor().instrument->needsToResetSeq.store(true);
        conductor().isTransportRunning.store(row.transportRunning);
        renderThreadBeat(256, 1.0);
        conductor().isTransportRunning.store(false);
        EXPECT_EQ(seq().previousStepPosition(), row.expected);
        EXPECT_EQ(conductor().instrument->needsToResetSeq.load(), row.transportRunning);
        if (!row.transportRunning) {
            EXPECT_EQ(seq().currentStepIndex(), 0);
            EXPECT_EQ(seq().arpIndex(), 0);
            EXPECT_EQ(seq().nextStepPosition(), 0);
            EXPECT_EQ(seq().nextGateEndPosition(), 0);
            EXPECT_EQ(seq().previousBeatPosition(), 0);
        }
    }
}

// While the host renders offline (free-wheeling) and plays, the render block steps the LFOs by the
// host's beat and the timer's tick does nothing; rendering in real time, the LFOs are the tick's.
TEST_F(HostBeatTransport, FreeWheelingMovesTheLFOsWithTheHostsBeat) {
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        SetUp();
        conductor().instrument->lfoData->isLFO1Enabled.store(true);
        conductor().lastBeatPosition.store(0);
        unit().setRenderingOffline(offline);
        std::vector<double> steps;
        steps.reserve(64);
        conductor().evaluateLFOsProbe = [&steps](double step) {
            if (steps.size() < steps.capacity()) steps.push_back(step);
        };
        for (int k = 0; k < 10; ++k) hostBuffer(beatOf(k), true);
        const std::vector<double> fromBlocks = steps;
        int ticks = 0;
        conductor().processHostBeatProbe = [&ticks](std::uint32_t, double) { ++ticks; };
        const double internalBeat = conductor().internalBeatPosition.load();
        conductor().fireLFOTimer();
        conductor().evaluateLFOsProbe = nullptr;
        conductor().processHostBeatProbe = nullptr;

        EXPECT_EQ(ticks, 0);
        EXPECT_EQ(conductor().internalBeatPosition.load(), internalBeat);
        if (offline) {
            ASSERT_EQ(fromBlocks.size(), 9u);
            for (const double step : fromBlocks) EXPECT_NEAR(step, (beatOf(1) - beatOf(0)) * 0.5, 1e-12);
            EXPECT_EQ(steps.size(), fromBlocks.size()) << "the tick moved the LFOs";
        } else {
            EXPECT_TRUE(fromBlocks.empty());
            EXPECT_EQ(steps, std::vector<double>{0.0125});
        }
        unit().setRenderingOffline(false);
        conductor().instrument->lfoData->isLFO1Enabled.store(false);
    }
}

// Sixteen keys, the arpeggiator and three ArpShot LFOs, the host rendering offline so the LFOs run
// in the block too: two seconds of buffers on a render thread, then the keys let go (the guard
// fails the test on any heap or blocking call there).
TEST_F(HostBeatTransport, SixteenKeysAndThreeArpShotLFOsAllocateNothing) {
    HalvorInstrument& in = *conductor().instrument;
    for (auto* enabled : {&in.lfoData->isLFO1Enabled, &in.lfoData->isLFO2Enabled, &in.lfoData->isLFO3Enabled})
        enabled->store(true);
    for (auto* mode : {&in.lfo1Mode, &in.lfo2Mode, &in.lfo3Mode}) mode->store(LFOMode::ArpShot);
    conductor().isTransportRunning.store(true);
    conductor().isAUv3RenderingOffline.store(true);
    seq().setDivision(1.0);
    seq().setIsRunning(1);
    for (int key = 48; key < 64; ++key) seq().addHeldNote(static_cast<MIDIByte>(key));
    int k = 0;
    for (; k < 173; ++k) renderThreadBeat(hostbeat::kFrames, beatOf(k));
    seq().removeAllHeldNotes();
    for (int more = 0; more < 3; ++more, ++k) renderThreadBeat(hostbeat::kFrames, beatOf(k));
    conductor().isTransportRunning.store(false);
    conductor().isAUv3RenderingOffline.store(false);
    for (auto* enabled : {&in.lfoData->isLFO1Enabled, &in.lfoData->isLFO2Enabled, &in.lfoData->isLFO3Enabled})
        enabled->store(false);

    // 1/64 steps (1/16 beat) from beat 0 to the end of the last buffer with keys.
    EXPECT_EQ(beatOnSteps().size(), static_cast<std::size_t>(std::floor(beatOf(173) / 0.0625)) + 1);
    EXPECT_EQ(env->notifications.count(AppNotification::sequencerStopped), 1u);
    EXPECT_TRUE(seq().sequencerNotes().empty());
    EXPECT_EQ(conductor().droppedRealtimeJobs(), 0u);
}

// Hostile host values: a tempo that is no number stops the render block before the sequencer; a
// huge tempo is held to 999 bpm; a huge frame count plays one step and keeps every position finite.
TEST_F(HostBeatTransport, HostileTempiAndFrameCountsKeepTheSequencerSound) {
    seq().setIsRunning(1);
    seq().addHeldNote(60);
    int calls = 0;
    conductor().processHostBeatProbe = [&calls](std::uint32_t, double) { ++calls; };
    for (const double tempo : {kNaN, kInfinity, -kInfinity}) hostBuffer(0, true, tempo);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(conductor().isTransportRunning.load());
    EXPECT_EQ(seq().tempo(), 120);

    hostBuffer(0, true, 1e30);
    EXPECT_EQ(seq().tempo(), 999);
    EXPECT_EQ(calls, 1);
    conductor().processHostBeatProbe = nullptr;
    hostBuffer(0, false, 120);

    bank().count.store(0);
    env->notifications.clear();
    renderThreadBeat(std::numeric_limits<std::uint32_t>::max(), 1.0);
    int ons = 0;
    for (const LayerNote& note : bank().takeList()) ons += note.on ? 1 : 0;
    EXPECT_EQ(ons, 2) << "one step on two layers";
    EXPECT_EQ(beatOnSteps().size(), 1u);
    for (const double position : {seq().nextStepPosition(), seq().nextGateEndPosition(), seq().previousStepPosition(),
                                  seq().previousBeatPosition()})
        EXPECT_TRUE(std::isfinite(position));
}

class HostBeatOwnClock : public hostbeat::HostBeatSuite {};

// Each tick while the host stands adds tempo / 4800 beats and runs the sequencer for 256 frames at
// the new position.
TEST_F(HostBeatOwnClock, EachTickAddsATempoShareAndRunsTheSequencerThere) {
    seq().setTempo(90);
    conductor().internalBeatPosition.store(3);
    std::vector<std::pair<std::uint32_t, double>> calls;
    conductor().processHostBeatProbe = [&calls](std::uint32_t frames, double beat) { calls.emplace_back(frames, beat); };
    for (int tick = 0; tick < 3; ++tick) conductor().fireLFOTimer();
    ASSERT_EQ(calls.size(), 3u);
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(calls[tick].first, 256u);
        EXPECT_NEAR(calls[tick].second, 3 + (tick + 1) * 90.0 / 4800.0, 1e-12);
    }
    EXPECT_EQ(conductor().internalBeatPosition.load(), calls.back().second);
}

// The timer fires every 0.0125 s: at 120 bpm ten seconds of virtual time move the own clock by
// 20 beats (a timer every 0.012 s would give 20.8), and the arpeggio plays one note a beat.
TEST_F(HostBeatOwnClock, At120BpmTheOwnClockMovesTwoBeatsASecond) {
    const auto timer = conductor().lfoTimer.load();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 0.0125);
    seq().setIsRunning(1);
    seq().addHeldNote(60);
    const double start = conductor().internalBeatPosition.load();
    for (int step = 0; step < 2000; ++step) PluginEnvironment::advance(0.005);
    EXPECT_NEAR(conductor().internalBeatPosition.load() - start, 20.0, 0.026);
    EXPECT_NEAR(static_cast<double>(beatOnSteps().size()), 20.0, 1.0);
}

// The host stops: "TransportStopped", the transport marked changed, and the own clock carries on
// from the last beat the sequencer saw, at the host's last tempo.
TEST_F(HostBeatOwnClock, AHostStopHandsTheBeatToTheOwnClock) {
    seq().setIsRunning(1);
    for (int k = 0; k < 10; ++k) hostBuffer(8 + beatOf(k, 100), true, 100);
    const double lastBeat = 8 + beatOf(9, 100);
    ASSERT_EQ(seq().previousBeatPosition(), lastBeat);
    seq().setDidTransportChange(false);
    hostBuffer(12, false, 100);
    EXPECT_EQ(env->notifications.count(AppNotification::transportStopped), 1u);
    EXPECT_FALSE(conductor().isTransportRunning.load());
    EXPECT_TRUE(seq().didTransportChange());
    EXPECT_EQ(conductor().internalBeatPosition.load(), lastBeat);

    std::vector<double> beats;
    conductor().processHostBeatProbe = [&beats](std::uint32_t, double beat) { beats.push_back(beat); };
    conductor().fireLFOTimer();
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_NEAR(beats[0], lastBeat + 100.0 / 4800.0, 1e-12);
}

// While the host stands, the first key of a sequence restarts the own clock and the pattern on the
// main queue (through the real-time job queue from a render thread); a second key or a playing
// host leaves them.
TEST_F(HostBeatOwnClock, TheFirstKeyWhileStoppedRestartsTheOwnClockOnTheMainQueue) {
    struct Row {
        const char* what;
        bool renderThread;
        bool transportRunning;
        bool keyAlreadyHeld;
        bool restarts;
    };
    for (const Row& row : {Row{"render thread", true, false, false, true}, Row{"main thread", false, false, false, true},
                           Row{"second key", true, false, true, false}, Row{"host playing", true, true, false, false}}) {
        SCOPED_TRACE(row.what);
        SetUp();
        seq().setIsRunning(1);
        if (row.keyAlreadyHeld) seq().addHeldNote(48);
        conductor().isTransportRunning.store(row.transportRunning);
        conductor().internalBeatPosition.store(7);
        seq().setPreviousStepPosition(5);
        seq().setCurrentStepIndex(3);
        seq().setArpIndex(2);
        if (row.renderThread) {
            const kxtest::RenderThread rendering;
            conductor().receivedMIDINoteOn(60, 100, 0, std::nullopt, 0);
        } else {
            conductor().keyboardNoteOn(60, 100, 0, 0);
        }
        EXPECT_EQ(conductor().internalBeatPosition.load(), 7) << "not on the main queue";
        EXPECT_EQ(seq().currentStepIndex(), 3);
        PluginEnvironment::pump();
        conductor().drainRealtimeWork();
        conductor().isTransportRunning.store(false);
        const bool restarted = conductor().internalBeatPosition.load() == 0 && seq().previousStepPosition() == 0 &&
                               seq().currentStepIndex() == 0 && seq().arpIndex() == 0;
        const bool kept = conductor().internalBeatPosition.load() == 7 && seq().previousStepPosition() == 5 &&
                          seq().currentStepIndex() == 3 && seq().arpIndex() == 2;
        EXPECT_TRUE(row.restarts ? restarted : kept);
    }
}

// The timer holds the drivers' turn for its own clock's step: a host buffer that starts the
// transport meanwhile leaves the start and its step to the next buffer, so nothing the own clock
// plays lands after the host has taken over.
TEST_F(HostBeatOwnClock, AHostStartDuringATickWaitsForTheNextBuffer) {
    seq().setIsRunning(1);
    seq().addHeldNote(60);
    bool nested = false;
    conductor().processHostBeatProbe = [&nested](std::uint32_t, double) {
        if (nested) return;
        nested = true;
        host = {120, 0, true};
        kxplugin::callRenderBlock(unit().internalRenderBlock(), hostbeat::kFrames, *output, nullptr);
        EXPECT_FALSE(conductor().isTransportRunning.load()) << "the transport started under the timer's step";
    };
    conductor().fireLFOTimer();
    conductor().processHostBeatProbe = nullptr;
    ASSERT_TRUE(nested);
    PluginEnvironment::pump();
    EXPECT_EQ(env->notifications.count(AppNotification::transportStarted), 0u);
    EXPECT_EQ(bank().takeList(), (std::vector<LayerNote>{noteOn(1, 60), noteOn(2, 60)})) << "the own clock's step";

    hostBuffer(0, true);
    EXPECT_EQ(env->notifications.count(AppNotification::transportStarted), 1u);
    EXPECT_EQ(bank().takeList(),
              (std::vector<LayerNote>{noteOff(1, 60), noteOff(2, 60), noteOn(1, 60), noteOn(2, 60)}))
        << "the host's start restarts the pattern at its beat";
    hostBuffer(beatOf(1), true);
    EXPECT_TRUE(bank().takeList().empty());
}

// A standing host's buffers take no turn: one that comes during the timer's step still takes the
// host's tempo, and the timer's next tick runs.
TEST_F(HostBeatOwnClock, AStandingHostsBufferDuringATickIsNotSkipped) {
    bool nested = false;
    conductor().processHostBeatProbe = [&nested](std::uint32_t, double) {
        if (nested) return;
        nested = true;
        host = {90, 0, false};
        kxplugin::callRenderBlock(unit().internalRenderBlock(), hostbeat::kFrames, *output, nullptr);
    };
    conductor().fireLFOTimer();
    ASSERT_TRUE(nested);
    EXPECT_EQ(seq().tempo(), 90);
    int ticks = 0;
    conductor().processHostBeatProbe = [&ticks](std::uint32_t, double) { ++ticks; };
    conductor().fireLFOTimer();
    conductor().processHostBeatProbe = nullptr;
    EXPECT_EQ(ticks, 1);
}

class HostBeatRelease : public ::testing::Test {
protected:
    PluginEnvironment env;
};

// Releasing the unit stops its conductor's LFO timer for good, also before the timer was made: a
// conductor that outlives the unit runs no own clock afterwards.
TEST_F(HostBeatRelease, ReleasingTheUnitStopsTheLFOTimer) {
    for (const double releasedAt : {1.0, 3.0}) {
        SCOPED_TRACE(releasedAt);
        env.unit = env.make(hostbeat::kRate);
        ASSERT_TRUE(env.unit);
        std::shared_ptr<Conductor> kept = env.unit->conductor;
        int ticks = 0;
        kept->processHostBeatProbe = [&ticks](std::uint32_t, double) { ++ticks; };
        PluginEnvironment::advance(releasedAt);
        const std::shared_ptr<platform::Timer> timer = kept->lfoTimer.load();
        EXPECT_EQ(timer != nullptr, releasedAt > 2.0);
        env.unit.reset();
        const int before = ticks;
        PluginEnvironment::advance(3.0);
        EXPECT_EQ(ticks, before);
        EXPECT_EQ(kept->lfoTimer.load(), nullptr);
        if (timer) {
            EXPECT_FALSE(timer->isValid());
        }
        kept->processHostBeatProbe = nullptr;
        kept.reset();
        PluginEnvironment::pump();
    }
}

} // namespace host_beat_test
