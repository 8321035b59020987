// The conductor's clock driver: the render block driven buffer by buffer on a render thread
// (layer routing, beat posts, stops, recording, ArpShot flags, hostile beats, ten seconds with an
// arpeggio and three LFOs), and the clock's start-up and session start/stop on the null device.
// Expected step beats are worked out here from the frame count, rate and tempo.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kestrix/Audio/SequencerAU.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/Session/AudioSession.hpp"
#include "tests/kestrix/engine/clock/ClockFixture.hpp"

namespace conductor_clock_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();


clock_fixture::LayerNote on(int layer, int note, int channel) { return {layer, true, note, channel}; }
clock_fixture::LayerNote off(int layer, int note, int channel) { return {layer, false, note, channel}; }

class ConductorClockTest : public clock_fixture::ClockSuite {
protected:
    void SetUp() override {
        Conductor& c = conductor();
        c.sequencerAU.store(nullptr);
        c.renderSequencerProbe = nullptr;
        clock_fixture::resetPattern(c);
        PirrowSequencer& s = seq();
        // The pattern seen at a far beat: the next render at beat 0 restarts it there.
        s.setIsRunning(1);
        render(0, 1e6);
        s.setIsRunning(0);
        s.setDidTransportChange(true);
        c.lastBeatPosition.store(0);
        bank().count.store(0);
    }

    /// Beat at the start of buffer k of `frames` frames at the sequencer's rate and tempo.
    static double beatOf(int k, int frames = 512) { return k * frames / seq().sampleRate() * seq().tempo() / 60.0; }

    /// One buffer of the render block on a render thread, then the real-time posts delivered.
    static void render(std::uint32_t frames, double beat) {
        {
            const kxtest::RenderThread rendering;
            conductor().renderSequencer(frames, beat);
        }
        LocalNotificationCenter::shared().deliverRealtimePosts();
    }
    /// Buffers first…last (inclusive) of 512 frames.
    static void renderBuffers(int first, int last) {
        for (int k = first; k <= last; ++k) render(512, beatOf(k));
    }
    /// The first buffer whose end reaches `beat`.
    static int bufferReaching(double beat) {
        int k = 0;
        while (beatOf(k + 1) < beat) ++k;
        return k;
    }
};

// Step 0 plays at beat 0 on the layers the destination picks (layer 1 first), with the conductor's
// MIDI channel; its note-offs come in the buffer that reaches the gate end, on the same layers.
TEST_F(ConductorClockTest, TheDestinationPicksTheLayersOfEveryNoteOnAndOff)
{
    using conductor_clock_test::off;
    using conductor_clock_test::on;
    struct Row {
        double destination;
        std::vector<int> layers;
    };
    for (const Row& row : {Row{0, {1, 2}}, Row{1, {1}}, Row{2, {2}}, Row{1.99, {1}}, Row{7, {1, 2}}}) {
        SCOPED_TRACE("destination " + std::to_string(row.destination));
        SetUp();
        seq().setDestination(row.destination);
        conductor().midiChannelIn.store(5);
        seq().addHeldNote(60);
        seq().setIsRunning(1);
        clock_fixture::PostLog posts;

        // The probe runs first, before the sequencer has seen the buffer.
        std::array<double, 2> probed{-1, -1};
        conductor().renderSequencerProbe = [&probed](std::uint32_t frames, double beat) {
            probed = {static_cast<double>(frames), beat + seq().previousBeatPosition()};
        };
        render(512, 0.0);
        conductor().renderSequencerProbe = nullptr;
        EXPECT_EQ(probed[0], 512);
        EXPECT_EQ(probed[1], 1e6) << "the probe ran after the sequencer";

        std::vector<clock_fixture::LayerNote> expected;
        for (int layer : row.layers) expected.push_back(on(layer, 60, 5));
        EXPECT_EQ(bank().takeList(), expected);
        const auto beatOns = posts.named(AppNotification::sequencerBeatOn);
        ASSERT_EQ(beatOns.size(), 1u);
        EXPECT_EQ(beatOns[0].beatPosition, 1);
        EXPECT_EQ(beatOns[0].object, conductor().instrument->uid);

        const int gateEnd = bufferReaching(0.5);
        renderBuffers(1, gateEnd - 1);
        EXPECT_TRUE(bank().takeList().empty()) << "nothing before the gate end";
        renderBuffers(gateEnd, gateEnd);
        expected.clear();
        for (int layer : row.layers) expected.push_back(off(layer, 60, 5));
        EXPECT_EQ(bank().takeList(), expected);
        EXPECT_TRUE(posts.named(AppNotification::sequencerStopped).empty());
    }
}

TEST_F(ConductorClockTest, BeatOnCarriesTheIndexOfTheNextStepAndWrapsToZero)
{
    seq().setSteps(3);
    seq().setDivision(1.0); // 1/64: 0.0625 beat a step
    seq().addHeldNote(48);
    seq().setIsRunning(1);
    clock_fixture::PostLog posts;
    renderBuffers(0, 30);
    const auto beatOns = posts.named(AppNotification::sequencerBeatOn);
    // One step per 0.0625 beat, at most one per buffer: beats 0 … end of buffer 30.
    EXPECT_EQ(beatOns.size(), static_cast<std::size_t>(std::floor(beatOf(31) / 0.0625)) + 1);
    for (std::size_t i = 0; i < beatOns.size(); ++i) EXPECT_EQ(beatOns[i].beatPosition, int((i + 1) % 3)) << i;
}

// The notes still sounding end in the next buffer on both layers (channel 0), leave the bank's held
// notes, "SequencerStopped" is posted once, and the pattern rewinds when it is set to.
TEST_F(ConductorClockTest, ReleasingTheLastKeyStopsTheNotesOnceAndRewindsThePattern)
{
    using conductor_clock_test::off;
    for (const bool rewind : {true, false}) {
        SCOPED_TRACE(rewind ? "rewinding" : "not rewinding");
        SetUp();
        seq().setResetSequencerIfNotHoldingNotes(rewind);
        seq().setDivision(1.0);
        seq().setGate(0.99);
        seq().setDestination(1);
        conductor().midiChannelIn.store(5);
        seq().addHeldNote(60);
        seq().addHeldNote(64);
        seq().setIsRunning(1);
        int k = 0;
        for (; seq().arpIndex() != 1 || seq().currentStepIndex() != 3; ++k) {
            ASSERT_LT(k, 40);
            render(512, beatOf(k));
        }
        ASSERT_EQ(seq().sequencerNotes(), std::vector<MIDIByte>{60});
        bank().insertOnNote({60, 90});
        bank().insertOnNote({61, 90});
        bank().count.store(0);

        clock_fixture::PostLog posts;
        seq().removeHeldNote(60);
        seq().removeHeldNote(64);
        render(512, beatOf(k++));
        EXPECT_EQ(bank().takeList(), (std::vector<clock_fixture::LayerNote>{off(1, 60, 0), off(2, 60, 0)}));
        EXPECT_EQ(bank().onNoteVelocity(60), -1);
        EXPECT_EQ(bank().onNoteVelocity(61), 90) << "other held notes stay";
        EXPECT_TRUE(seq().sequencerNotes().empty());
        EXPECT_EQ(seq().arpIndex(), rewind ? 0 : 1);
        if (rewind) {
            EXPECT_EQ(seq().currentStepIndex(), 0);
        }

        for (int more = 0; more < 6; ++more) render(512, beatOf(k++));
        EXPECT_EQ(posts.named(AppNotification::sequencerStopped).size(), 1u);
        EXPECT_TRUE(posts.named(AppNotification::sequencerBeatOn).empty());
        EXPECT_TRUE(bank().takeList().empty());
        bank().removeOnNotes(61);
    }
}

// A stopped transport, a beat before the session's start or a beat that is no number: the
// sounding notes end on both layers (channel 0) without a post, and the sequencer is not run.
TEST_F(ConductorClockTest, AStoppedTransportOrABeatBeforeZeroStopsTheNotesSilently)
{
    using conductor_clock_test::off;
    struct Row {
        const char* what;
        double running;
        double beat;
    };
    for (const Row& row : {Row{"stopped", 0, 0.25}, Row{"negative beat", 1, -0.25}, Row{"NaN beat", 1, conductor_clock_test::kNaN},
                           Row{"infinite beat", 1, conductor_clock_test::kInfinity}}) {
        SCOPED_TRACE(row.what);
        SetUp();
        seq().setGate(0.99);
        seq().setDestination(2);
        conductor().midiChannelIn.store(5);
        seq().addHeldNote(60);
        seq().setIsRunning(1);
        HalvorInstrument& in = *conductor().instrument;
        in.lfoData->isLFO1Enabled.store(true);
        conductor().isPresetLoaded.store(true);
        renderBuffers(0, 2);
        ASSERT_EQ(seq().sequencerNotes(), std::vector<MIDIByte>{60});
        bank().count.store(0);
        const double previousBeat = seq().previousBeatPosition();
        const double lfoBeat = conductor().lastBeatPosition.load();

        clock_fixture::PostLog posts;
        seq().setIsRunning(row.running);
        render(512, row.beat);
        EXPECT_EQ(bank().takeList(), (std::vector<clock_fixture::LayerNote>{off(1, 60, 0), off(2, 60, 0)}));
        EXPECT_TRUE(posts.named(AppNotification::sequencerStopped).empty());
        EXPECT_TRUE(posts.named(AppNotification::sequencerBeatOn).empty());
        EXPECT_EQ(seq().previousBeatPosition(), previousBeat) << "the sequencer ran";
        if (!std::isfinite(row.beat)) {
            EXPECT_EQ(conductor().lastBeatPosition.load(), lfoBeat);
        }
        in.lfoData->isLFO1Enabled.store(false);
    }
}

// A chord step with recording armed posts "RecordingNoteStarted" once; every sequencer note-on
// clears the ArpShot LFOs' retrigger flags (only theirs) and marks a new note for the LFOs.
TEST_F(ConductorClockTest, ArmedRecordingPostsOnceAndNoteOnsDisarmArpShotLFOs)
{
    using conductor_clock_test::on;
    clock_fixture::armRecordingChord(conductor());
    clock_fixture::PostLog posts;

    render(512, 0.0);
    EXPECT_EQ(bank().takeList(), (std::vector<clock_fixture::LayerNote>{on(1, 64, 0), on(1, 60, 0)}));
    EXPECT_EQ(posts.named(AppNotification::recordingNoteStarted).size(), 1u);
    EXPECT_EQ(posts.named(AppNotification::sequencerBeatOn).size(), 2u);
    EXPECT_FALSE(conductor().isRecordingArmed.load());
    EXPECT_TRUE(conductor().lfo1Retrigger.load());
    EXPECT_FALSE(conductor().lfo2Retrigger.load());
    EXPECT_FALSE(conductor().lfo3Retrigger.load());
    EXPECT_TRUE(conductor().lfoNewNote.load());

    renderBuffers(1, bufferReaching(2.0));
    EXPECT_EQ(posts.named(AppNotification::recordingNoteStarted).size(), 1u);
    EXPECT_EQ(posts.named(AppNotification::sequencerBeatOn).size(), 6u);
}

// Ten seconds of 512-frame buffers with an arpeggio and three LFOs on two destinations each, all
// on a render thread under the guard (no allocation, no lock): every step plays, every
// destination moves within 0…1, the tree keeps the bases and no real-time post is dropped. Two
// sets of destinations, the second with the filter's cutoff and resonance.
TEST_F(ConductorClockTest, TenSecondsWithAnArpeggioAndThreeLFOsAllocateAndLockNothing)
{
    using Destinations = std::array<BaseParameter, 6>;
    for (const Destinations& destinations :
         {Destinations{BaseParameter::layer1Pan, BaseParameter::layer2Volume, BaseParameter::delayMix,
                       BaseParameter::layer2Pan, BaseParameter::ringModMix, BaseParameter::verbMix},
          Destinations{BaseParameter::cutoff, BaseParameter::layer1Volume, BaseParameter::resonance,
                       BaseParameter::delayFeedback, BaseParameter::layer1PWM, BaseParameter::layer2PWM}}) {
        SCOPED_TRACE(std::string(destinations[0].key()));
        SetUp();
        Conductor& c = conductor();
        HalvorInstrument& in = *c.instrument;
        LFOData& data = *in.lfoData;
        data.lfo1Rate.store(1), data.lfo1Amount.store(0.5), data.lfo1Waveform.store(0);
        data.lfo2Rate.store(2), data.lfo2Amount.store(0.4), data.lfo2Waveform.store(2);
        data.lfo3Rate.store(4), data.lfo3Amount.store(0.6), data.lfo3Waveform.store(4);
        in.lfo2Mode.store(LFOMode::Retrigger);
        c.lfo2Retrigger.store(true);
        in.lfo1Dest1Param.store(destinations[0]), in.lfo1Dest2Param.store(destinations[1]);
        in.lfo2Dest1Param.store(destinations[2]), in.lfo2Dest2Param.store(destinations[3]);
        in.lfo3Dest1Param.store(destinations[4]), in.lfo3Dest2Param.store(destinations[5]);
        for (auto* base : {&in.lfo1Dest1BaseValue, &in.lfo1Dest2BaseValue, &in.lfo2Dest1BaseValue,
                           &in.lfo2Dest2BaseValue, &in.lfo3Dest1BaseValue, &in.lfo3Dest2BaseValue})
            base->store(0.5f);
        c.isMostlyLoaded.store(true);
        c.isPresetLoaded.store(true);
        data.isLFO1Enabled.store(true), data.isLFO2Enabled.store(true), data.isLFO3Enabled.store(true);

        seq().setArpOctave(2);
        seq().setArpType(2);
        seq().addHeldNote(48);
        seq().addHeldNote(55);
        seq().setIsRunning(1);

        std::map<int, int> moves;
        bool inRange = true;
        const platform::ObserverToken token = LocalNotificationCenter::shared().center->addObserver(
            AppNotification::lfoValueChanged, nullptr, [&](const platform::Notification& notification) {
                const auto param = std::any_cast<BaseParameter>(notification.userInfo.at(AppUserInfoKey::param));
                const auto value = std::any_cast<float>(notification.userInfo.at(AppUserInfoKey::normalized));
                ++moves[param.rawValue()];
                inRange = inRange && value >= 0 && value <= 1;
            });
        const std::uint64_t droppedBefore = LocalNotificationCenter::shared().droppedRealtimePosts();

        const int buffers = static_cast<int>(std::ceil(10.0 * seq().sampleRate() / 512));
        for (int k = 0; k < buffers; k += 16) {
            {
                const kxtest::RenderThread rendering;
                for (int i = k; i < std::min(k + 16, buffers); ++i) c.renderSequencer(512, beatOf(i));
            }
            LocalNotificationCenter::shared().deliverRealtimePosts();
        }
        LocalNotificationCenter::shared().center->removeObserver(token);

        int noteOns = 0;
        for (const clock_fixture::LayerNote& note : bank().list()) noteOns += note.on && note.layer == 1;
        EXPECT_EQ(noteOns, static_cast<int>(std::floor(beatOf(buffers))) + 1) << "one step a beat";
        for (BaseParameter destination : destinations) EXPECT_GT(moves[destination.rawValue()], 10) << destination.key();
        EXPECT_TRUE(inRange);
        EXPECT_EQ(LocalNotificationCenter::shared().droppedRealtimePosts(), droppedBefore);
        // The tree reads the destinations' modulated engine state, within their ranges.
        for (BaseParameter destination : destinations) {
            const float value = c.control(destination)->param()->value();
            EXPECT_TRUE(value >= 0 && value <= 1) << destination.key() << " " << value;
        }

        data.isLFO1Enabled.store(false), data.isLFO2Enabled.store(false), data.isLFO3Enabled.store(false);
        seq().removeAllHeldNotes();
    }
}

// Without Link every start makes a new clock: "SequencerReboot" (no object) before it starts,
// then "TransportStarted". Its tempo block sets the sequencer's tempo (a tempo that is no number
// is not taken).
TEST_F(ConductorClockTest, EveryStartWithoutLinkMakesANewClockAndPostsRebootThenTransportStarted)
{
    const clock_fixture::DeviceChoice nullDevice("null");
    Conductor& c = conductor();
    clock_fixture::PostLog posts;
    c.startSequencerAU();
    std::weak_ptr<SequencerAU> first = c.sequencerAU.load();
    {
        const auto clock = first.lock();
        ASSERT_TRUE(clock);
        EXPECT_TRUE(clock->isRunning());
        EXPECT_EQ(clock->device()->name(), "Null");
        EXPECT_TRUE(c.isTransportRunning.load());
        ASSERT_EQ(posts.names(),
                  (std::vector<std::string>{AppNotification::sequencerReboot, AppNotification::transportStarted}));
        EXPECT_EQ(posts.posts[0].sender, nullptr);
        EXPECT_EQ(posts.posts[1].object, c.instrument->uid);

        clock->tempoChanged(140);
        EXPECT_EQ(seq().tempo(), 140);
        clock->tempoChanged(conductor_clock_test::kNaN);
        EXPECT_EQ(seq().tempo(), 140);
    }

    c.startSequencerAU();
    EXPECT_TRUE(c.sequencerAU.load());
    EXPECT_TRUE(first.expired()) << "the old clock lives on";
    EXPECT_EQ(posts.names().size(), 4u);
    EXPECT_FALSE(platform::Defaults::standard().object("initialLinkFlag"));
    c.sequencerAU.store(nullptr);
    seq().setTempo(120);
}

// A conductor let go while its clock is inside a render (an arpeggio with an LFO, null device):
// the clock stops, and so waits for that render, before any member goes. The render probe holds
// the render for a moment once the release is under way, then reads what it captured; had the
// members gone first, AddressSanitizer would see that read.
TEST_F(ConductorClockTest, AConductorReleasedWhileItsClockRendersStopsTheClockFirst)
{
    const clock_fixture::DeviceChoice nullDevice("null");
    std::shared_ptr<Conductor> other = Conductor::make();
    HalvorInstrument& in = *other->instrument;
    in.lfoData->lfo1Rate.store(4);
    in.lfoData->lfo1Waveform.store(4);
    in.lfo1Dest1Param.store(BaseParameter::layer1Pan);
    in.lfo1Dest2Param.store(BaseParameter::delayMix);
    in.lfoData->isLFO1Enabled.store(true);
    other->isMostlyLoaded.store(true);
    other->isPresetLoaded.store(true);
    in.seq->setDivision(1.0);
    in.seq->addHeldNote(48);
    in.seq->addHeldNote(55);
    in.seq->setIsRunning(1);
    auto renders = std::make_shared<std::atomic<int>>(0);
    auto releasing = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<std::atomic<bool>>(false);
    other->renderSequencerProbe = [renders, releasing, held](std::uint32_t, double) {
        if (releasing->load() && !held->exchange(true)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        renders->fetch_add(1);
    };

    other->startSequencerAU();
    const std::weak_ptr<SequencerAU> clock = other->sequencerAU.load();
    ASSERT_FALSE(clock.expired());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (renders->load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GE(renders->load(), 3) << "the clock never rendered";
    releasing->store(true);
    while (!held->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(held->load());

    const int before = renders->load();
    other.reset();
    EXPECT_TRUE(clock.expired());
    EXPECT_EQ(renders->load(), before + 1) << "the held render did not finish before the conductor went";
    EXPECT_EQ(renders.use_count(), 1) << "the render probe outlived the conductor";
    platform::MainQueue::runPending();
    LocalNotificationCenter::shared().deliverRealtimePosts();
}

// With Link enabled and "initialLinkFlag" unset, the second start keeps the clock and sets the
// flag in the standard defaults file; the third makes a new clock.
TEST_F(ConductorClockTest, WithLinkTheSecondStartKeepsTheClockAndSetsTheFlagTheThirdMakesANewOne)
{
    const clock_fixture::DeviceChoice nullDevice("null");
    Conductor& c = conductor();
    platform::Defaults::standard().removeObject("initialLinkFlag");
    c.startSequencerAU();
    const auto first = c.sequencerAU.load();
    ASSERT_TRUE(first);
    platform_tempo_sync_enable(first->linkRef(), 1);

    clock_fixture::PostLog posts;
    c.startSequencerAU();
    EXPECT_EQ(c.sequencerAU.load(), first);
    EXPECT_TRUE(first->isRunning());
    EXPECT_TRUE(posts.posts.empty());
    std::ifstream file(clock_fixture::Harness::folders->root() / "config" / "kestrix" / "defaults.json");
    ASSERT_TRUE(file.good());
    EXPECT_EQ(nlohmann::json::parse(file)["initialLinkFlag"], true);

    c.startSequencerAU();
    EXPECT_NE(c.sequencerAU.load(), first);
    EXPECT_EQ(posts.names(), (std::vector<std::string>{AppNotification::sequencerReboot, AppNotification::transportStarted}));
    c.sequencerAU.store(nullptr);
    platform::Defaults::standard().removeObject("initialLinkFlag");
}

// A session start or stop switches the arpeggiator (the sequencer when its mode is on) with the
// running state, only while Link is enabled; the published switches keep their values.
TEST_F(ConductorClockTest, ASessionStartOrStopSwitchesThePatternOnlyWhileLinkIsEnabled)
{
    const clock_fixture::DeviceChoice nullDevice("null");
    Conductor& c = conductor();
    c.startSequencerAU();
    const auto clock = c.sequencerAU.load();
    ASSERT_TRUE(clock);
    struct Row {
        const char* what;
        bool link;
        bool seqMode;
        bool playing;
        bool arpOn, seqOn, running;
    };
    for (const Row& row : {Row{"link off, start", false, false, true, false, false, false},
                           Row{"link off, sequencer, start", false, true, true, false, true, false},
                           Row{"start", true, false, true, true, false, true},
                           Row{"sequencer start", true, true, true, false, true, true},
                           Row{"stop", true, false, false, false, false, false},
                           Row{"sequencer stop", true, true, false, false, false, false}}) {
        SCOPED_TRACE(row.what);
        platform_tempo_sync_enable(clock->linkRef(), row.link ? 1 : 0);
        seq().setIsArpModeOn(!row.playing && !row.seqMode);
        seq().setIsSeqModeOn(row.seqMode);
        seq().setIsRunning(row.playing ? 0 : 1);
        const bool wasRunning = seq().isRunning() > 0;
        clock->startStopChanged(row.playing);
        const bool arpOn = row.link ? row.arpOn : !row.playing && !row.seqMode;
        EXPECT_EQ(seq().isArpModeOn(), arpOn);
        EXPECT_EQ(seq().isSeqModeOn(), row.seqOn);
        EXPECT_EQ(seq().isRunning() > 0, row.link ? row.running : wasRunning);
        // The tree reads the sequencer's switches.
        EXPECT_EQ(c.arpEnableControl.param()->value(), arpOn ? 1.0f : 0.0f);
        EXPECT_EQ(c.seqEnableControl.param()->value(), row.seqOn ? 1.0f : 0.0f);
    }
    platform_tempo_sync_enable(clock->linkRef(), 0);
    c.sequencerAU.store(nullptr);
    c.sessionPlayStateChanged(true);
    EXPECT_FALSE(seq().isArpModeOn()) << "no clock: nothing";
    platform::MainQueue::runPending();
}

} // namespace conductor_clock_test
