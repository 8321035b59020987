// The conductor's MIDI and keyboard input: where notes go (the bank, the sequencer's held keys,
// the directly played layer), the velocity curve, the pitch wheel, controllers, the mod wheel and
// the sustain pedal, through the listener calls and once through the in-process MIDI back end.
// Expected values are worked out here from the curves' formulas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"
#include "Tonewright/Native/Units/TWSamplerAudioUnit.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_midi_input_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// One conductor for the suite; every test starts from the state `reset` sets.
class ConductorMIDIInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { environment = new kxtest::ConductorEnvironment(); }
    static void TearDownTestSuite() {
        delete environment;
        environment = nullptr;
    }
    void SetUp() override { reset(); }
    void TearDown() override {
        if (treeToken != 0) c().parameterTree->removeParameterObserver(treeToken);
        drain();
    }

    static Conductor& c() { return *environment->conductor; }
    static CoreGeneratorBank& bank() { return *c().instrument->core; }
    static PirrowSequencer& seq() { return *c().instrument->seq; }
    static kxtest::NotificationRecorder& posts() { return environment->notifications; }

    /// Runs the MIDI queue's jobs so far, then the main queue.
    static void drain() {
        c().midiProcessingQueue->sync([] {});
        kxtest::ConductorEnvironment::pump();
    }

    static void reset() {
        drain();
        Conductor& conductor = c();
        conductor.omniMode = true;
        conductor.midiChannelIn = 0;
        conductor.holdMode = false;
        conductor.velocityTaper = 1.0;
        conductor.isPresetLoaded = true;
        conductor.isTransportRunning = false;
        conductor.isRecordingArmed = false;
        conductor.pitchBendUpperSemitones = 2;
        conductor.pitchBendLowerSemitones = 2;
        conductor.setModwheelDest(ModwheelDestination::vibrato);
        conductor.lfoNewNote = false;
        conductor.isLFOArmed = false;
        conductor.lfo1Retrigger = false;
        conductor.lfo2Retrigger = false;
        conductor.lfo3Retrigger = false;
        HalvorInstrument& instrument = *conductor.instrument;
        for (auto* mode : {&instrument.lfo1Mode, &instrument.lfo2Mode, &instrument.lfo3Mode}) *mode = LFOMode::Loop;
        for (auto* snapback :
             {&instrument.isLFO1SnapbackEnabled, &instrument.isLFO2SnapbackEnabled, &instrument.isLFO3SnapbackEnabled})
            *snapback = false;
        conductor.crushEnableControl.param()->setValue(0);
        for (InstrumentParameter* control : conductor.allParameterControls()) control->removeAllMidiControllers();
        seq().setIsRunning(0);
        seq().setDestination(0);
        seq().removeAllHeldNotes();
        for (int note = 0; note < 128; ++note) conductor.stopNote(static_cast<MIDIByte>(note), 0);
        bank().setSampler1Range({0, 127});
        bank().setSampler2Range({0, 127});
        bank().setGlobalbend(0);
        drain();
        posts().clear();
    }

    /// Records (address, value) of every value set on the tree until `stopRecordingTree`.
    void recordTree() {
        const std::lock_guard lock(treeMutex);
        treeSets.clear();
        treeToken = c().parameterTree->tokenByAddingParameterObserver([this](std::uint64_t address, float value) {
            const std::lock_guard locked(treeMutex);
            treeSets.emplace_back(address, value);
        });
    }
    /// The values recorded at the given addresses, in order.
    std::vector<std::pair<std::uint64_t, float>> stopRecordingTree(const std::vector<std::uint64_t>& addresses) {
        c().parameterTree->removeParameterObserver(treeToken);
        treeToken = 0;
        const std::lock_guard lock(treeMutex);
        std::vector<std::pair<std::uint64_t, float>> found;
        for (const auto& set : treeSets)
            if (std::find(addresses.begin(), addresses.end(), set.first) != addresses.end()) found.push_back(set);
        return found;
    }

    /// The keys posted under `name` for this instrument, in order.
    static std::vector<int> keys(const char* name) {
        std::vector<int> found;
        for (const auto& post : posts().named(name)) {
            EXPECT_EQ(post.object, c().instrument->uid) << name;
            found.push_back(post.value<std::uint8_t>(AppUserInfoKey::key));
        }
        return found;
    }

    static std::vector<int> onNotes() {
        std::vector<int> notes;
        for (const NotePair& pair : bank().onNotes()) notes.push_back(pair.note);
        return notes;
    }
    static std::vector<int> heldNotes() {
        const auto held = seq().heldNotes();
        return {held.begin(), held.end()};
    }

    static bool pedalDown(const std::shared_ptr<TWSampler>& sampler) {
        auto& kernel = *static_cast<TWSamplerDSP*>(sampler->internalAU()->dsp());
        bool down = false;
        EXPECT_TRUE(kernel.withEngine([&] { down = kernel.data->pedalLogic.pedalIsDown; }));
        return down;
    }

    /// The keys down in the sampler's kernel (the noise sampler takes its notes straight into it).
    static std::vector<int> keysDown(const std::shared_ptr<TWSampler>& sampler) {
        auto& kernel = *static_cast<TWSamplerDSP*>(sampler->internalAU()->dsp());
        std::vector<int> down;
        EXPECT_TRUE(kernel.withEngine([&] {
            for (int note = 0; note < 128; ++note)
                if (kernel.data->pedalLogic.keyDown[note]) down.push_back(note);
        }));
        return down;
    }

    static void noteOn(int note, int velocity, int channel = 0) {
        c().receivedMIDINoteOn(static_cast<MIDIByte>(note), static_cast<MIDIByte>(velocity),
                               static_cast<MIDIByte>(channel), std::nullopt, 0);
    }
    static void noteOff(int note, int channel = 0) {
        c().receivedMIDINoteOff(static_cast<MIDIByte>(note), 0, static_cast<MIDIByte>(channel), std::nullopt, 0);
    }

    static kxtest::ConductorEnvironment* environment;
    platform::ParameterObserverToken treeToken = 0;
    std::mutex treeMutex;
    std::vector<std::pair<std::uint64_t, float>> treeSets;
};

kxtest::ConductorEnvironment* ConductorMIDIInput::environment = nullptr;

/// The velocity curve worked out in double precision: 127 × (v / 127)^(1 / taper) for a positive
/// taper, the logarithmic curve over 1e-11…1 otherwise, limited to 0…127 and truncated; a taper
/// that is not finite is 1.
int expectedVelocity(int v, double taper) {
    if (!std::isfinite(taper)) taper = 1;
    const double x = v / 127.0;
    const double y = taper > 0 ? std::pow(x, 1.0 / taper) : std::log(x / 1e-11) / std::log(1.0 / 1e-11);
    const double scaled = 127.0 * y + 1e-9;
    return scaled > 0 ? static_cast<int>(std::floor(std::min(scaled, 127.0))) : 0;
}

// Every velocity through each curve, the hostile tapers and the keyboard's out-of-range bytes
// included; then a note-on plays the bank with the shaped velocity (64 with taper 2 is 90).
TEST_F(ConductorMIDIInput, VelocityCurveFollowsTheTaperAndPlaysANonFiniteTaperLinearly) {
    for (const double taper : {1.0, 2.0, 0.4, 4.0, 0.0, -1.0, 1e30, 1e-30, kNaN, kInfinity, -kInfinity}) {
        c().velocityTaper = taper;
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(c().taperedVelocity(static_cast<MIDIByte>(v)), expectedVelocity(v, taper))
                << "taper " << taper << " velocity " << v;
    }
    EXPECT_EQ(expectedVelocity(64, 2.0), 90);
    for (const double taper : {kNaN, kInfinity, -kInfinity})
        EXPECT_EQ(expectedVelocity(64, taper), 64) << taper;

    c().velocityTaper = 2.0;
    noteOn(60, 64);
    EXPECT_EQ(bank().onNoteVelocity(60), 90);
    c().velocityTaper = kNaN;
    noteOn(61, 64);
    EXPECT_EQ(bank().onNoteVelocity(61), 64);
}

// The wheel's position is value / 16384; the bend is the distance from the centre times twice the
// range of its side, in single precision, and reaches the layer samplers. The position is posted
// at once. A position or range that is not finite keeps the bend as it was.
TEST_F(ConductorMIDIInput, PitchWheelBendsByTheRangeOfItsSideAndPostsThePosition) {
    struct Row {
        int wheel;
        float upper, lower;
        double bend;
    };
    for (const Row& row : {Row{16383, 2, 2, 1.999755859375}, Row{0, 2, 12, -12.0}, Row{8192, 2, 2, 0.0},
                           Row{4096, 5, 3, -1.5}, Row{12288, 24, 1, 12.0}}) {
        SCOPED_TRACE(row.wheel);
        c().pitchBendUpperSemitones = row.upper;
        c().pitchBendLowerSemitones = row.lower;
        posts().clear();
        c().receivedMIDIPitchWheel(static_cast<MIDIWord>(row.wheel), 0, std::nullopt, 0);
        const auto posted = posts().named(AppNotification::pitchBendViaMIDI);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].object, c().instrument->uid);
        EXPECT_EQ(posted[0].value<float>(AppUserInfoKey::pitchBend), static_cast<float>(row.wheel / 16384.0));
        drain();
        EXPECT_EQ(bank().globalbend(), row.bend);
        const double others = bank().layer1PitchSum() - bank().globalbend();
        EXPECT_DOUBLE_EQ(bank().sampler1()->pitchBend(), row.bend + others);
    }
    EXPECT_EQ(posts().named(AppNotification::pitchBendViaMIDI).back().value<float>(AppUserInfoKey::pitchBend), 0.75f);

    c().pitchBendUpperSemitones = 2;
    c().applyPitchBend(1.0f);
    ASSERT_EQ(bank().globalbend(), 2.0);
    c().applyPitchBend(std::numeric_limits<float>::quiet_NaN());
    c().pitchBendUpperSemitones = std::numeric_limits<float>::quiet_NaN();
    c().applyPitchBend(0.9f);
    c().pitchBendUpperSemitones = std::numeric_limits<float>::infinity();
    c().applyPitchBend(0.9f);
    EXPECT_EQ(bank().globalbend(), 2.0);
    EXPECT_TRUE(std::isfinite(bank().sampler1()->pitchBend()));
}

// Omni off: another channel's notes, controllers and wheel are dropped without a trace; the
// on-screen keyboard sends the conductor's own channel and plays without a MIDI key post.
TEST_F(ConductorMIDIInput, OtherChannelsAreDroppedWhileTheKeyboardAlwaysPasses) {
    c().omniMode = false;
    c().midiChannelIn = 0;
    const kxtest::ConsoleLines console;
    noteOn(60, 100, 1);
    c().receivedMIDIController(7, 100, 1, std::nullopt, 0);
    c().receivedMIDIPitchWheel(16383, 1, std::nullopt, 0);
    noteOff(60, 1);
    drain();
    EXPECT_EQ(console.text(), "");
    EXPECT_TRUE(posts().all().empty());
    EXPECT_TRUE(onNotes().empty());
    EXPECT_FALSE(c().lfoNewNote.load());
    EXPECT_EQ(bank().globalbend(), 0.0);

    c().keyboardNoteOn(62, 100, c().midiChannelIn, 0);
    EXPECT_EQ(onNotes(), std::vector<int>{62});
    EXPECT_TRUE(keys(AppNotification::keyPressedViaMIDI).empty());
    c().receivedMIDINoteOff(62, 0, c().midiChannelIn, std::nullopt, 0);
    EXPECT_TRUE(onNotes().empty());
    EXPECT_EQ(keys(AppNotification::keyReleasedViaMIDI), std::vector<int>{62});

    // Omni on: any channel, its number passed on to the bank.
    c().omniMode = true;
    noteOn(64, 100, 9);
    EXPECT_EQ(onNotes(), std::vector<int>{64});
    EXPECT_EQ(keys(AppNotification::keyPressedViaMIDI), std::vector<int>{64});
}

// MIDI note-ons wait for the preset; the keyboard does not. With the sequencer stopped an armed
// recording starts with the first note, once.
TEST_F(ConductorMIDIInput, NoteOnsWaitForThePresetAndTheFirstNoteStartsAnArmedRecording) {
    c().isPresetLoaded = false;
    noteOn(60, 100);
    EXPECT_TRUE(onNotes().empty());
    EXPECT_TRUE(posts().all().empty());
    EXPECT_FALSE(c().lfoNewNote.load());

    c().isRecordingArmed = true;
    c().keyboardNoteOn(61, 100, 0, 0);
    EXPECT_EQ(onNotes(), std::vector<int>{61});
    EXPECT_EQ(keys(AppNotification::recordingNoteStarted), std::vector<int>{61});
    EXPECT_FALSE(c().isRecordingArmed.load());

    c().isPresetLoaded = true;
    noteOn(62, 100);
    EXPECT_EQ(keys(AppNotification::recordingNoteStarted), std::vector<int>{61});

    // Armed while the sequencer runs: the note does not start it.
    c().isRecordingArmed = true;
    seq().setIsRunning(1);
    noteOn(63, 100);
    EXPECT_EQ(keys(AppNotification::recordingNoteStarted), std::vector<int>{61});
    EXPECT_TRUE(c().isRecordingArmed.load());
}

// A note-on of velocity 0 releases the note, yet arms the LFOs and requests the retrigger of the
// LFOs in one-shot-per-arpeggio mode. With hold on, a note-off changes nothing at all.
TEST_F(ConductorMIDIInput, VelocityZeroReleasesAndArmsTheLFOsWhileHoldIgnoresNoteOffs) {
    c().instrument->lfo2Mode = LFOMode::ArpShot;
    noteOn(60, 100);
    EXPECT_EQ(onNotes(), std::vector<int>{60});
    EXPECT_EQ(heldNotes(), std::vector<int>{60});
    EXPECT_TRUE(c().lfoNewNote.load());
    EXPECT_TRUE(c().lfo2Retrigger.load());
    EXPECT_FALSE(c().lfo1Retrigger.load());
    c().lfoNewNote = false;
    c().isLFOArmed = false;
    c().lfo2Retrigger = false;

    noteOn(60, 0);
    EXPECT_TRUE(onNotes().empty());
    EXPECT_TRUE(heldNotes().empty());
    EXPECT_EQ(keys(AppNotification::keyReleasedViaMIDI), std::vector<int>{60});
    EXPECT_EQ(keys(AppNotification::keyPressedViaMIDI), std::vector<int>{60});
    EXPECT_TRUE(c().lfoNewNote.load());
    EXPECT_TRUE(c().isLFOArmed.load());
    EXPECT_TRUE(c().lfo2Retrigger.load());
    EXPECT_FALSE(c().lfo1Retrigger.load() || c().lfo3Retrigger.load());

    noteOn(62, 100);
    c().holdMode = true;
    posts().clear();
    noteOff(62);
    c().keyboardNoteOn(62, 0, 0, 0);
    EXPECT_EQ(onNotes(), std::vector<int>{62});
    EXPECT_EQ(heldNotes(), std::vector<int>{62});
    EXPECT_TRUE(posts().named(AppNotification::keyReleasedViaMIDI).empty());
}

// Sequencer stopped, destination 0: the note plays the bank and the noise and is a held key until
// released. Sequencer running, destination 1: the keys play layer 2 and the noise directly with the
// untapered velocity; only keys in layer 1's range join the sequence. Releasing the last held key
// requests the retriggers and zeroes the crusher's rounding, the next note restores it, both only
// while the crusher is on.
TEST_F(ConductorMIDIInput, NotesGoToTheBankOrTheSequencedLayerAndTheLastReleaseResetsTheCrusher) {
    noteOn(60, 100);
    EXPECT_EQ(onNotes(), std::vector<int>{60});
    EXPECT_EQ(heldNotes(), std::vector<int>{60});
    EXPECT_EQ(keysDown(bank().noiseOsc()), std::vector<int>{60});
    noteOff(60);
    EXPECT_TRUE(onNotes().empty());
    EXPECT_TRUE(heldNotes().empty());
    EXPECT_TRUE(keysDown(bank().noiseOsc()).empty());

    c().velocityTaper = 2.0;
    seq().setIsRunning(1);
    seq().setDestination(1);
    bank().setSampler1Range({0, 64});
    noteOn(70, 64);
    EXPECT_TRUE(onNotes().empty()) << "the bank's own note path is not used";
    EXPECT_TRUE(heldNotes().empty()) << "outside the sequenced layer";
    EXPECT_EQ(seq().velocity(), 64) << "untapered";
    noteOn(50, 100);
    noteOn(52, 101);
    EXPECT_EQ(heldNotes(), (std::vector<int>{50, 52}));
    EXPECT_EQ(seq().velocity(), 101);
    EXPECT_EQ(keys(AppNotification::keyPressedViaMIDI), (std::vector<int>{60, 70, 50, 52}));
    EXPECT_EQ(keysDown(bank().noiseOsc()), (std::vector<int>{50, 52, 70}));

    c().crushEnableControl.param()->setValue(1);
    c().prevCrushRounding = 0.25;
    c().instrument->crusher->setRounding(0.5);
    c().instrument->lfo3Mode = LFOMode::ArpShot;
    c().isTransportRunning = true;
    noteOff(50);
    EXPECT_EQ(heldNotes(), std::vector<int>{52});
    EXPECT_EQ(keysDown(bank().noiseOsc()), (std::vector<int>{52, 70}));
    EXPECT_FALSE(c().lfo3Retrigger.load());
    EXPECT_EQ(c().instrument->crusher->rounding(), 0.5);
    noteOff(52);
    EXPECT_TRUE(heldNotes().empty());
    EXPECT_TRUE(c().lfo3Retrigger.load());
    EXPECT_EQ(c().instrument->crusher->rounding(), 0.0);
    noteOn(51, 100);
    EXPECT_EQ(c().instrument->crusher->rounding(), 0.25);
    EXPECT_EQ(heldNotes(), std::vector<int>{51});

    c().crushEnableControl.param()->setValue(0);
    c().instrument->crusher->setRounding(0.5);
    noteOff(51);
    EXPECT_EQ(c().instrument->crusher->rounding(), 0.5);
    noteOn(53, 100);
    EXPECT_EQ(c().instrument->crusher->rounding(), 0.5);
    EXPECT_EQ(keys(AppNotification::keyReleasedViaMIDI), (std::vector<int>{60, 50, 52, 51}));
}

// While the sequencer runs, the first held key asks the transport clock to play and the release
// of the last asks it to stop, unless the tempo-sync session is on; with the sequencer stopped the
// clock is not asked. The release that empties the held keys snaps back LFO 1 only when its
// snapback switch and its retrigger request are both on (an ArpShot LFO's request is made by that
// same release); the snap-back puts the destination's resting value back and announces it.
TEST_F(ConductorMIDIInput, TheLastReleaseStopsTheClockAndSnapsBackTheLFOs) {
    struct ClockRow {
        const char* what;
        bool sequencerRuns, link;
        bool startRequested, stopRequested;
    };
    for (const ClockRow& row : {ClockRow{"link off", true, false, true, true},
                                ClockRow{"link on", true, true, true, false},
                                ClockRow{"sequencer stopped", false, false, false, false}}) {
        SCOPED_TRACE(row.what);
        reset();
        const auto clock = std::make_shared<SequencerAU>(120, [](std::uint32_t, double) {}, nullptr,
                                                         [](double rate) { return platform::AudioDevice::openNull(rate); });
        platform_tempo_sync_enable(clock->linkRef(), row.link ? 1 : 0);
        c().sequencerAU.store(clock);
        seq().setIsRunning(row.sequencerRuns ? 1 : 0);
        noteOn(60, 100);
        EXPECT_EQ(clock->sharedEngineData().requestStart, row.startRequested);
        noteOn(62, 100);
        noteOff(60);
        EXPECT_FALSE(clock->sharedEngineData().requestStop) << "a key is still held";
        noteOff(62);
        EXPECT_EQ(clock->sharedEngineData().requestStop, row.stopRequested);
        c().sequencerAU.store(nullptr);
        platform_tempo_sync_enable(clock->linkRef(), 0);
    }

    struct SnapRow {
        bool retrigger;
        LFOMode mode;
        bool snapback;
        bool snaps;
    };
    HalvorInstrument& instrument = *c().instrument;
    for (const SnapRow& row : {SnapRow{true, LFOMode::Loop, true, true}, SnapRow{false, LFOMode::Loop, true, false},
                               SnapRow{false, LFOMode::ArpShot, true, true},
                               SnapRow{true, LFOMode::Loop, false, false}}) {
        SCOPED_TRACE(testing::Message() << "retrigger " << row.retrigger << " mode " << row.mode.rawValue()
                                        << " snapback " << row.snapback);
        reset();
        instrument.lfoData->isLFO1Enabled = true;
        instrument.lfo1Dest1Param = BaseParameter::cutoff;
        instrument.lfo1Dest1BaseValue = 0.3f;
        instrument.isLFO1SnapbackEnabled = row.snapback;
        instrument.lfo1Mode = row.mode;
        c().isLFO1CycleComplete = false;
        noteOn(60, 100);
        noteOn(62, 100);
        c().lfo1Retrigger = row.retrigger;
        noteOff(60);
        EXPECT_FALSE(c().isLFO1CycleComplete.load()) << "a key is still held";
        noteOff(62);
        EXPECT_EQ(c().isLFO1CycleComplete.load(), row.snaps);
        drain();
        const auto snapped = posts().named(AppNotification::lfoValueChanged);
        ASSERT_EQ(snapped.size(), row.snaps ? 1u : 0u);
        if (row.snaps) {
            EXPECT_EQ(snapped[0].object, instrument.uid);
            EXPECT_EQ(snapped[0].value<float>(AppUserInfoKey::normalized), 0.3f);
            EXPECT_EQ(snapped[0].value<BaseParameter>(AppUserInfoKey::param), BaseParameter::cutoff);
        }
    }
    instrument.lfoData->isLFO1Enabled = false;
    instrument.lfo1Dest1BaseValue = 0.5f;
    reset();
}

// Each controller prints its line and reaches the controls that learned it on the MIDI queue.
TEST_F(ConductorMIDIInput, ControllersPrintTheirLineAndSetTheControlsThatLearnedThem) {
    c().volumeMasterControl.addMidiController(7);
    const kxtest::ConsoleLines console;
    c().receivedMIDIController(7, 100, 0, std::nullopt, 0);
    drain();
    EXPECT_EQ(console.text(), "Recieved CC: 7: 100\n");
    EXPECT_EQ(c().volumeMasterControl.param()->value(), 100.0f / 127.0f);
}

// Mod wheel 127 on vibrato: rate 127/127 × 4 + 4 = 8 Hz on the four layer samplers and depth
// 0.6 × 12 × 1³ = 7.2 semitones; the wheel's value is posted from the main queue. The other
// destinations set their controls' tree values.
TEST_F(ConductorMIDIInput, ModWheelDrivesItsDestination) {
    c().receivedMIDIController(1, 127, 0, std::nullopt, 0);
    c().midiProcessingQueue->sync([] {});
    EXPECT_EQ(c().modValue(), 127);
    for (const auto& sampler : bank().samplers()) EXPECT_EQ(sampler->vibratoFrequency(), 8.0);
    EXPECT_FLOAT_EQ(static_cast<float>(bank().voiceVibratoDepth()), 7.2f);
    EXPECT_TRUE(posts().named(AppNotification::modWheelViaMIDI).empty()) << "posted from the main queue";
    kxtest::ConductorEnvironment::pump();
    const auto notices = posts().named(AppNotification::modWheelViaMIDI);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].value<std::uint8_t>(AppUserInfoKey::modwheel), 127);

    c().applyModWheel(64);
    const float m64 = 64.0f / 127.0f;
    EXPECT_EQ(bank().sampler2()->vibratoFrequency(), static_cast<double>(m64 * 4.0f + 4.0f));
    EXPECT_NEAR(bank().voiceVibratoDepth(), 0.6 * 12.0 * std::pow(64.0 / 127.0, 3.0), 1e-5);

    using Sets = std::vector<std::pair<std::uint64_t, float>>;
    const auto at = [](BaseParameter parameter) { return static_cast<std::uint64_t>(parameter.rawValue()); };
    const std::vector<std::uint64_t> destinations{at(BaseParameter::layerMix),    at(BaseParameter::cutoff),
                                                  at(BaseParameter::tremoloRate), at(BaseParameter::tremoloDepth),
                                                  at(BaseParameter::lfo1Rate),    at(BaseParameter::lfo1Amount),
                                                  at(BaseParameter::lfo2Rate)};
    struct Row {
        ModwheelDestination destination;
        Sets sets;
    };
    for (const Row& row : {Row{ModwheelDestination::layerMix, {{at(BaseParameter::layerMix), m64}}},
                           Row{ModwheelDestination::cutoff, {{at(BaseParameter::cutoff), m64}}},
                           Row{ModwheelDestination::tremolo,
                               {{at(BaseParameter::tremoloRate), 0.9f * m64}, {at(BaseParameter::tremoloDepth), m64}}},
                           Row{ModwheelDestination::lfo1rate, {{at(BaseParameter::lfo1Rate), m64}}},
                           Row{ModwheelDestination::lfo1amt, {{at(BaseParameter::lfo1Amount), m64}}},
                           Row{ModwheelDestination::lfo2rate, {{at(BaseParameter::lfo2Rate), m64}}}}) {
        SCOPED_TRACE(row.destination.rawValue());
        c().setModwheelDest(row.destination);
        recordTree();
        c().applyModWheel(64);
        EXPECT_EQ(stopRecordingTree(destinations), row.sets);
        EXPECT_EQ(c().modValue(), 64);
    }
}

// Controller 1 back at 0 after 127 is applied like any other value, from the MIDI thread and from
// a render thread (a plug-in host's block): the vibrato it set is off again on every node (depth 0,
// rate 0 × 4 + 4 = 4 Hz), down to the sampler kernels' own parameter.
TEST_F(ConductorMIDIInput, AWheelBackAt0TurnsTheVibratoOff) {
    const auto wheel = [](bool fromRenderThread, MIDIByte value) {
        if (fromRenderThread) {
            {
                const kxtest::RenderThread rendering;
                c().receivedMIDIController(1, value, 0, std::nullopt, 0);
            }
            c().drainRealtimeWork();
        } else {
            c().receivedMIDIController(1, value, 0, std::nullopt, 0);
        }
        drain();
    };
    for (const bool fromRenderThread : {false, true}) {
        SCOPED_TRACE(fromRenderThread ? "render thread" : "MIDI thread");
        wheel(fromRenderThread, 127);
        ASSERT_FLOAT_EQ(static_cast<float>(bank().voiceVibratoDepth()), 7.2f);
        wheel(fromRenderThread, 0);
        EXPECT_EQ(c().modValue(), 0);
        EXPECT_EQ(bank().voiceVibratoDepth(), 0.0);
        for (const auto& sampler : bank().samplers()) {
            EXPECT_EQ(sampler->vibratoDepth(), 0.0);
            EXPECT_EQ(sampler->vibratoFrequency(), 4.0);
            EXPECT_EQ(sampler->internalAU()->parameterTree()->parameterWithAddress(TWSamplerParameterVibratoDepth)->value(),
                      0.0f);
        }
        EXPECT_EQ(bank().noiseOsc()->vibratoDepth(), 0.0);
        for (const auto& synth : {bank().twPWMOsc1(), bank().twPWMOsc2()}) {
            EXPECT_EQ(synth->vibratoDepth(), 0.0);
            EXPECT_EQ(synth->vibratoRate(), 4.0);
        }
        const auto posted = posts().named(AppNotification::modWheelViaMIDI);
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back().value<std::uint8_t>(AppUserInfoKey::modwheel), 0);
    }
}

// Controller 64 at 64 and above holds the pedal of the four layer samplers, below 64 lets it go;
// the noise sampler is never told.
TEST_F(ConductorMIDIInput, DamperPedalHoldsTheFourLayerSamplersNotTheNoise) {
    ASSERT_EQ(bank().samplers().size(), 4u);
    for (const auto& [value, down] : {std::pair{64, true}, std::pair{63, false}, std::pair{127, true}}) {
        SCOPED_TRACE(value);
        c().receivedMIDIController(64, static_cast<MIDIByte>(value), 0, std::nullopt, 0);
        drain();
        for (const auto& sampler : bank().samplers()) EXPECT_EQ(pedalDown(sampler), down);
        EXPECT_FALSE(pedalDown(bank().noiseOsc()));
    }
    c().setSustainPedal(false);
    for (const auto& sampler : bank().samplers()) EXPECT_FALSE(pedalDown(sampler));
}

// Controllers 123 and 120 end every note at once on the calling thread, hold mode or not: the
// sequencer's held keys and the bank's notes are emptied and the noise sampler's keys let go,
// with no queued job run first. Another channel's are ignored.
TEST_F(ConductorMIDIInput, AllNotesOffAndAllSoundOffEndEveryNoteAtOnceEvenInHoldMode) {
    c().omniMode = false;
    for (const int controller : {123, 120}) {
        SCOPED_TRACE(controller);
        c().holdMode = false;
        for (const int note : {60, 64}) noteOn(note, 100);
        c().holdMode = true;
        noteOff(60);
        ASSERT_EQ(heldNotes(), (std::vector<int>{60, 64}));
        ASSERT_EQ(onNotes(), (std::vector<int>{60, 64}));
        ASSERT_EQ(keysDown(bank().noiseOsc()), (std::vector<int>{60, 64}));

        c().receivedMIDIController(static_cast<MIDIByte>(controller), 0, 5, std::nullopt, 0);
        EXPECT_EQ(heldNotes(), (std::vector<int>{60, 64})) << "another channel's";
        {
            const kxtest::RenderThread rendering;
            c().receivedMIDIController(static_cast<MIDIByte>(controller), 0, 0, std::nullopt, 0);
        }
        EXPECT_TRUE(heldNotes().empty());
        EXPECT_TRUE(onNotes().empty());
        EXPECT_TRUE(keysDown(bank().noiseOsc()).empty());
        drain();
    }
}

// Jobs queued for a conductor that is gone by the time they run do nothing.
TEST_F(ConductorMIDIInput, QueuedWorkForAReleasedConductorDoesNothing) {
    std::shared_ptr<Conductor> other = Conductor::make();
    const auto queue = other->midiProcessingQueue;
    const auto otherBank = other->instrument->core;
    std::mutex gate;
    gate.lock();
    queue->async([&gate] { const std::lock_guard wait(gate); });
    other->receivedMIDIPitchWheel(16383, 0, std::nullopt, 0);
    other->receivedMIDIController(64, 127, 0, std::nullopt, 0);
    other->receivedMIDIController(1, 127, 0, std::nullopt, 0);
    posts().clear();
    other.reset();
    gate.unlock();
    queue->sync([] {});
    kxtest::ConductorEnvironment::pump();
    EXPECT_EQ(otherBank->globalbend(), 0.0);
    EXPECT_TRUE(posts().named(AppNotification::modWheelViaMIDI).empty());
}

// End to end: bytes played by an in-process source reach the conductor as a listener of the
// framework's MIDI object on the receive thread.
TEST_F(ConductorMIDIInput, MessagesFromAnInProcessSourceReachTheConductor) {
    ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess));
    platform::InProcessMIDI::removeAll();
    platform::InProcessMIDI::add({.isSource = true, .name = "Conductor Keys", .uniqueID = 4321});
    platform::MIDISystem::flush();
    TWMIDI& midi = TWManager::midi();
    midi.addListener(environment->conductor);
    midi.openInput(4321);
    c().velocityTaper = 2.0;
    const auto play = [](std::vector<std::uint8_t> bytes) {
        ASSERT_TRUE(platform::InProcessMIDI::play("Conductor Keys", bytes));
        platform::MIDISystem::flush();
    };

    play({0x90, 60, 64});
    EXPECT_EQ(bank().onNoteVelocity(60), 90);
    play({0xE0, 0x7F, 0x7F, 0xB0, 0x40, 0x40});
    drain();
    EXPECT_EQ(bank().globalbend(), 1.999755859375);
    EXPECT_TRUE(pedalDown(bank().sampler1()));
    play({0x80, 60, 0, 0xB0, 0x40, 0x00, 0xE0, 0x00, 0x40});
    drain();
    EXPECT_TRUE(onNotes().empty());
    EXPECT_FALSE(pedalDown(bank().sampler1()));
    EXPECT_EQ(bank().globalbend(), 0.0);
    EXPECT_EQ(keys(AppNotification::keyPressedViaMIDI), std::vector<int>{60});
    EXPECT_EQ(keys(AppNotification::keyReleasedViaMIDI), std::vector<int>{60});
    const auto bends = posts().named(AppNotification::pitchBendViaMIDI);
    ASSERT_EQ(bends.size(), 2u);
    EXPECT_EQ(bends[1].value<float>(AppUserInfoKey::pitchBend), 0.5f);

    midi.removeListener(c());
    midi.closeInput(4321);
    platform::InProcessMIDI::removeAll();
    platform::MIDISystem::flush();
}

} // namespace conductor_midi_input_test
