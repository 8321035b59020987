// The conductor's apply steps of the layers (levels, pitch, pans, waveforms, oscillator modes, key
// ranges, sounds, vibrato and tremolo) and of the voices (envelopes and their links, mono and
// glide, the pitch drop): value in, node property out, with the expected values computed here from
// the steps' ranges and tapers; hostile values (NaN, ±1e30) and the envelope link on a render
// thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/support/TestPaths.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace conductor_apply_layers_test {

namespace fs = std::filesystem;
using P = BaseParameter;
using Step = void (Conductor::*)(BaseParameter, float);

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Finite, so it gets past a check for NaN or infinity: it exercises the clamp to the nearest end,
// while kNaN exercises the fall back to the parameter's default.
constexpr float kHuge = 1e30f;

/// lo + (hi − lo)·v^taper: a step's range and taper.
double denorm(double v, double lo, double hi, double taper = 1) { return lo + (hi - lo) * std::pow(v, taper); }

/// A note-value rate: tempo / 60 × cycles per bar × 0.25.
double noteValueRate(double tempo, double cycles) { return tempo / 60 * cycles * 0.25; }

/// One step, one value, one property read back and its expected value.
struct Case {
    // Used only in the failure trace, together with the value, so repeated names in one table are
    // harmless.
    const char* name;
    Step step;
    P parameter;
    float value;
    // Called right after the step on the same conductor, so it sees whatever state the earlier
    // rows have left as well.
    std::function<double(Conductor&)> read;
    double expected;
};

// Gives each test its own conductor on the in-process MIDI back end. Tests either run a table of
// steps through expectCases, or call a step and read the bank directly; record collects the
// notifications that the steps post. The shared notification centre outlives a test, so observers
// must be registered through record, which keeps their tokens for TearDown to remove.
class ConductorApplyFixture : public kxtest::ManagerTest {
protected:
    // The MIDI back end has to be chosen before the conductor is made, since the choice is global
    // and the conductor is built on top of it.
    void SetUp() override {
        ManagerTest::SetUp();
        platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess); // no JACK client
        conductor = Conductor::make();
    }
    // Observers go first, because the centre is shared by the whole process and would otherwise
    // keep their closures into the next test. The conductor is released before the base class
    // takes down its own set-up.
    void TearDown() override {
        for (const auto& token : tokens) LocalNotificationCenter::shared().center->removeObserver(token);
        tokens.clear();
        conductor.reset();
        ManagerTest::TearDown();
    }

    // The reference is valid only while the conductor lives, so it must not be kept past TearDown.
    CoreGeneratorBank& bank() { return *conductor->instrument->core; }
    void apply(Step step, P parameter, float value) { ((*conductor).*step)(parameter, value); }

    // Rows run in order on one conductor and nothing is reset between them. A later row can
    // therefore build on or overwrite an earlier one, and the state left by the last rows is still
    // there for checks made after the call.
    void expectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.value));
            apply(c.step, c.parameter, c.value);
            const double got = c.read(*conductor);
            EXPECT_TRUE(std::isfinite(got));
            // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-6 for an
            // expected 0.25, but 1.27e-4 for an expected 127. This leaves room for values that
            // pass through a float.
            EXPECT_NEAR(got, c.expected, 1e-6 * std::max(1.0, std::fabs(c.expected)));
        }
    }

    /// The "normalized" values of this conductor's notifications of that name, in order.
    std::shared_ptr<std::vector<float>> record(const std::string& name) {
        // Shared between the caller and the observer's closure, so the list stays valid for
        // whichever of the two lives longer. The uid is captured by copy for the same reason.
        auto seen = std::make_shared<std::vector<float>>();
        const std::string uid = conductor->instrument->uid;
        tokens.push_back(LocalNotificationCenter::shared().center->addObserver(
            name, nullptr, [seen, uid](const platform::Notification& notification) {
                // The sender is an untyped pointer, and the cast holds only if the notifications
                // of this name carry a std::string uid. The text is compared rather than the
                // address, so another conductor's notifications are skipped.
                const auto* object = static_cast<const std::string*>(notification.sender);
                if (object == nullptr || *object != uid) return;
                // A notification without a normalized value is still recorded, as -1, which lies
                // outside the 0 to 1 positions. Tests can thus count plain notifications such as
                // allNotesOff by the size of the list.
                float value = -1;
                if (const auto it = notification.userInfo.find(AppUserInfoKey::normalized);
                    it != notification.userInfo.end()) {
                    // Throws std::bad_any_cast if the poster stored another type, a double for
                    // instance.
                    value = std::any_cast<float>(it->second);
                }
                seen->push_back(value);
            }));
        return seen;
    }

    // Declared before the conductor, so it is destroyed after it: members go in reverse order of
    // declaration.
    kxtest::ScopedFolders folders;
    std::shared_ptr<Conductor> conductor;
    std::vector<platform::ObserverToken> tokens;
};

// ---- Layers ----

class ConductorApplyLayers : public ConductorApplyFixture {};

// The table checks each step on its own and also prepares the sums at the end: the last row for
// each pitch part fixes what that part adds. Adding, removing or reordering tuning and bend rows
// changes the expected layer1 and layer2 totals.
TEST_F(ConductorApplyLayers, LevelsTuningPansAndBendsFollowTheirRangesAndTapers) {
    using C = Conductor;
    const auto l1Mixer = [](C& c) { return c.instrument->core->layer1Mixer()->volume(); };
    const auto l2Pan = [](C& c) { return c.instrument->core->layer2Mixer()->pan(); };
    // The expected 0.35355339 for position 0.5 is 0.5 to the power 1.5, so the noise level has a
    // curved taper where the layer volumes are linear.
    const auto noise = [](C& c) { return c.instrument->core->noiseOsc()->masterVolume(); };
    // Semitones are rounded to whole steps over -24 to 24. Position 0.51 gives -24 + 48 × 0.51 =
    // 0.48, which rounds to 0; 0.52 gives 0.96, which rounds to 1.
    const auto semi1 = [](C& c) { return c.instrument->core->sampler1SemitoneOffset(); };
    const auto semi2 = [](C& c) { return c.instrument->core->sampler2SemitoneOffset(); };
    // Bend ranges differ: the global bend spans -24 to 24, so 0.75 gives 12, while a layer bend
    // spans -12 to 12, so 0.75 gives 6 and 0 gives -12. Vibrato depth is cubed, so the middle
    // position gives 12 × 0.125 = 1.5 semitones, rounded to a float before the comparison.
    expectCases({
        {"layer1Volume", &C::applyLayer1Volume, P::layer1Volume, 1, l1Mixer, 1.5},
        {"layer1Volume", &C::applyLayer1Volume, P::layer1Volume, 0.3f, l1Mixer, denorm(0.3f, 0, 1.5)},
        {"layer2Volume", &C::applyLayer2Volume, P::layer2Volume, 0.6f,
         [](C& c) { return c.instrument->core->layer2Mixer()->volume(); }, denorm(0.6f, 0, 1.5)},
        {"noiseVolume", &C::applyNoiseVolume, P::noiseVolume, 0.5f, noise, 0.35355339},
        {"layerMix", &C::applyLayerMix, P::layerMix, 0.25f,
         [](C& c) { return c.instrument->core->oscBalancer()->balance(); }, 0.25},
        {"layer1PWM", &C::applyLayer1PWM, P::layer1PWM, 0.5f,
         [](C& c) { return c.instrument->core->twPWMOsc1()->pulseWidth(); }, denorm(0.5, 0.5, 0.99)},
        {"layer2PWM", &C::applyLayer2PWM, P::layer2PWM, 1,
         [](C& c) { return c.instrument->core->twPWMOsc2()->pulseWidth(); }, 0.99},
        {"layer1Semi", &C::applyLayer1Semi, P::layer1Semi, 0.51f, semi1, 0},
        {"layer1Semi", &C::applyLayer1Semi, P::layer1Semi, 0.52f, semi1, 1},
        {"layer2Semi", &C::applyLayer2Semi, P::layer2Semi, 0, semi2, -24},
        {"layer2Semi", &C::applyLayer2Semi, P::layer2Semi, 0.9f, semi2, std::round(denorm(0.9f, -24, 24))},
        {"layer1Detune", &C::applyLayer1Detune, P::layer1Detune, 0.75f,
         [](C& c) { return c.instrument->core->sampler1Detune(); }, 0.25},
        {"layer2Detune", &C::applyLayer2Detune, P::layer2Detune, 0.1f,
         [](C& c) { return c.instrument->core->sampler2Detune(); }, denorm(0.1f, -0.5, 0.5)},
        {"globalBend", &C::applyGlobalBend, P::globalBend, 0.75f,
         [](C& c) { return c.instrument->core->globalBendTuning(); }, 12},
        {"layer1Bend", &C::applyLayer1Bend, P::layer1Bend, 0.75f,
         [](C& c) { return c.instrument->core->layer1BendTuning(); }, 6},
        {"layer2Bend", &C::applyLayer2Bend, P::layer2Bend, 0,
         [](C& c) { return c.instrument->core->layer2BendTuning(); }, -12},
        {"layer1Pan", &C::applyLayer1Pan, P::layer1Pan, 0,
         [](C& c) { return c.instrument->core->layer1Mixer()->pan(); }, -1},
        {"layer2Pan", &C::applyLayer2Pan, P::layer2Pan, 0.75f, l2Pan, 0.5},
        {"vibratoSemitones", &C::applyVoiceVibratoDepth, P::voiceVibratoDepth, 0.5f,
         [](C& c) { return c.instrument->core->voiceVibratoDepth(); }, double(float(denorm(0.5, 0, 12, 3)))},
        {"tremoloDepth", &C::applyTremoloDepth, P::tremoloDepth, 0.3f,
         [](C& c) { return c.instrument->core->tremolo()->depth(); }, double(0.3f)},
    });

    // The pitch pushes reach the layers' nodes as the sum of the parts set above:
    // global 12, layer bends 6 and −12, semitones 1 and round(19.2) = 19, detunes 0.25 and −0.4.
    const double layer1 = 12 + 6 + 1 + 0.25;
    // The global 12 and the layer's -12 cancel, which leaves 19 - 0.4, about 18.6. The detune is
    // computed from the float 0.1f, as the step receives it, and not from an exact 0.1.
    const double layer2 = 12 - 12 + 19 + denorm(0.1f, -0.5, 0.5);
    // Sampler, oscillator sampler and pulse-width synth of a layer must carry the same sum, or the
    // layer would go out of tune with itself when its sound source is switched.
    EXPECT_NEAR(bank().sampler1()->pitchBend(), layer1, 1e-5);
    EXPECT_NEAR(bank().oscSampler1()->pitchBend(), layer1, 1e-5);
    EXPECT_NEAR(bank().twPWMOsc1()->pitchBend(), layer1, 1e-5);
    EXPECT_NEAR(bank().sampler2()->pitchBend(), layer2, 1e-5);
    EXPECT_NEAR(bank().twPWMOsc2()->pitchBend(), layer2, 1e-5);
}

// Two rules are kept apart here: a value that is not finite takes the parameter's default, and a
// finite value out of range takes the nearest end. Infinity belongs to the first group, although
// its sign would suggest an end.
TEST_F(ConductorApplyLayers, HostileValuesTakeTheDefaultOrTheNearestEnd) {
    using C = Conductor;
    const auto semi1 = [](C& c) { return c.instrument->core->sampler1SemitoneOffset(); };
    const auto volume = [](C& c) { return c.instrument->core->layer1Mixer()->volume(); };
    const auto width = [](C& c) { return c.instrument->core->oscSampler2()->oscWidth(); };
    const auto bend = [](C& c) { return c.instrument->core->globalBendTuning(); };
    const auto rate = [](C& c) { return c.instrument->core->tremolo()->frequency(); };
    // With sync on, the tremolo rate would be a note value of the tempo. Off, it uses the free
    // range of 0.01 to 16 Hz, which the last two rows expect.
    conductor->instrument->isTempoSyncd.store(false);
    // Most defaults are read from the parameter itself and sent through the step's own range, so
    // these rows follow a change of default. The waveform row does not: its width of 30 holds only
    // while the default position selects the saw.
    expectCases({
        // Not finite: the parameter's default.
        {"layer1Semi", &C::applyLayer1Semi, P::layer1Semi, kNaN, semi1,
         std::round(denorm(P(P::layer1Semi).defaultValue(), -24, 24))},
        {"layer1Volume", &C::applyLayer1Volume, P::layer1Volume, kNaN, volume,
         denorm(P(P::layer1Volume).defaultValue(), 0, 1.5)},
        {"layer2Waveform", &C::applyLayer2Waveform, P::layer2Waveform, kNaN, width, 30}, // default 0.75: saw
        {"globalBend", &C::applyGlobalBend, P::globalBend, std::numeric_limits<float>::infinity(), bend,
         denorm(P(P::globalBend).defaultValue(), -24, 24)},
        // Beyond the ends: the nearest end.
        {"layer1Semi", &C::applyLayer1Semi, P::layer1Semi, kHuge, semi1, 24},
        {"layer1Semi", &C::applyLayer1Semi, P::layer1Semi, -kHuge, semi1, -24},
        {"layer1Volume", &C::applyLayer1Volume, P::layer1Volume, kHuge, volume, 1.5},
        {"layer2Waveform", &C::applyLayer2Waveform, P::layer2Waveform, kHuge, width, 127},
        {"layer2Waveform", &C::applyLayer2Waveform, P::layer2Waveform, -kHuge, width, 1},
        {"tremoloRate", &C::applyTremoloRate, P::tremoloRate, kHuge, rate, 16},
        {"tremoloRate", &C::applyTremoloRate, P::tremoloRate, -kHuge, rate, 0.01},
    });
    // Only finiteness is asked for here, as a broad check on two further steps. A NaN that reached
    // a node property would fail it.
    for (const float value : {kNaN, kHuge, -kHuge}) {
        conductor->applyVoiceVibratoDepth(P::voiceVibratoDepth, value);
        EXPECT_TRUE(std::isfinite(bank().voiceVibratoDepth()));
        conductor->applyLayer1Waveform(P::layer1Waveform, value);
        EXPECT_TRUE(std::isfinite(bank().oscSampler1()->oscWidth()));
    }
}

// Each row goes to both layers, so the two steps are held to the same table of waves and widths.
TEST_F(ConductorApplyLayers, WaveformsChooseTheOscillatorAndItsWidth) {
    struct Row {
        float value;
        OSCWaveforms wave;
        double width;
    };
    // The pulse-width wave needs the full 1.0; 0.99 already selects the saw. The lower rows sit at
    // quarter positions: 0.5 square, 0.25 triangle, 0 sine.
    const std::vector<Row> rows = {
        {1.0f, OSCWaveforms::pwm, 127}, {0.99f, OSCWaveforms::saw, 30}, {0.5f, OSCWaveforms::square, 20},
        {0.25f, OSCWaveforms::triangle, 10}, {0, OSCWaveforms::sine, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        conductor->applyLayer2Waveform(P::layer2Waveform, row.value);
        EXPECT_EQ(bank().osc2Wave(), row.wave);
        EXPECT_EQ(bank().oscSampler2()->oscWidth(), row.width);
        conductor->applyLayer1Waveform(P::layer1Waveform, row.value);
        EXPECT_EQ(bank().osc1Wave(), row.wave);
        EXPECT_EQ(bank().oscSampler1()->oscWidth(), row.width);
    }

    // Layer 2's PWM mode follows its oscillator mode on the pulse-width wave only.
    conductor->applyLayer2OscMode(P::layer2OscMode, 0);
    // The waveform step reads the oscillator mode as it stands, so the mode is set first. Mode 0
    // means on, which together with the pulse-width wave turns the PWM mode on.
    conductor->applyLayer2Waveform(P::layer2Waveform, 1.0f);
    EXPECT_TRUE(bank().layer2PWMMode());
    // The oscillator mode is still on, so the change of wave alone has to clear the PWM mode.
    conductor->applyLayer2Waveform(P::layer2Waveform, 0.99f);
    EXPECT_FALSE(bank().layer2PWMMode());
    // Mode 1 means off. The pulse-width wave chosen next must then leave the PWM mode off.
    conductor->applyLayer2OscMode(P::layer2OscMode, 1);
    conductor->applyLayer2Waveform(P::layer2Waveform, 1.0f);
    EXPECT_FALSE(bank().layer2PWMMode());
}

// The switch is inverted compared with a usual one: values below 1 mean on, and 1 means off.
// Switching the mode also drops the notes held by that layer's mono helper.
TEST_F(ConductorApplyLayers, OscillatorModeIsOnBelowOneAndSilencesTheLayer) {
    conductor->applyLayer1Waveform(P::layer1Waveform, 1.0f); // pwm
    // One held note in each helper shows which layer a step clears: after the layer 1 step the
    // counts must be 0 and 1.
    bank().monoSynth1Helper()->updateHeldNotes(60, true);
    bank().monoSynth2Helper()->updateHeldNotes(62, true);

    // Just below the end on purpose: a step that rounded the position would take 0.99 as 1 and
    // switch the mode off.
    conductor->applyLayer1OscMode(P::layer1OscMode, 0.99f);
    EXPECT_TRUE(bank().layer1OscMode());
    EXPECT_TRUE(bank().layer1PWMMode()) << "on, with the pulse-width wave";
    EXPECT_EQ(bank().monoSynth1Helper()->heldNoteCount(), 0);
    EXPECT_EQ(bank().monoSynth2Helper()->heldNoteCount(), 1) << "layer 2 is left alone";

    conductor->applyLayer1OscMode(P::layer1OscMode, 1);
    EXPECT_FALSE(bank().layer1OscMode());
    EXPECT_FALSE(bank().layer1PWMMode());

    // On with another wave: the PWM mode stays as it was.
    conductor->applyLayer2Waveform(P::layer2Waveform, 0.5f);
    // Set by hand to a state that the square wave does not call for. If the mode step wrote the
    // PWM mode for waves other than the pulse-width one, the flag would not survive.
    bank().setLayer2PWMMode(true);
    conductor->applyLayer2OscMode(P::layer2OscMode, 0);
    EXPECT_TRUE(bank().layer2OscMode());
    EXPECT_TRUE(bank().layer2PWMMode());
    // The note 62 held since the start of the test is dropped only now, by layer 2's own step.
    EXPECT_EQ(bank().monoSynth2Helper()->heldNoteCount(), 0);
}

// The low note may equal the high note but never pass it, and both stay within 0 to 127. The note
// being moved gives way, while the other end stays where it is.
TEST_F(ConductorApplyLayers, KeyRangesStayOrderedWithinTheNoteRange) {
    // A position inside a note's step (the step truncates, and n / 127 as a float falls just
    // below n for many notes).
    const auto at = [](int note) { return float((note + 0.5) / 127.0); };
    // Expected is the layer's whole range after the move, so a step that also shifted the other
    // end would be caught.
    struct Move {
        Step step;
        P parameter;
        float value;
        NoteRange expected;
    };
    using C = Conductor;
    // The rows form a chain, each starting from the range the one before left; the repeated moves
    // to 36 put the low note back between cases. A low note at or above the high one becomes the
    // smaller of itself less one and the high note: against 60, 60 gives 59, 61 gives 60 and 100
    // gives 60. The plain 60 / 127 row ends at 59 whether it truncates to 59 or to 60.
    const std::vector<Move> layer1 = {
        {&C::applyLayer1HighNote, P::layer1HighNote, at(60), {0, 60}},
        {&C::applyLayer1LowNote, P::layer1LowNote, at(36), {36, 60}},
        {&C::applyLayer1LowNote, P::layer1LowNote, at(60), {59, 60}},   // equal to the high note: one below
        {&C::applyLayer1LowNote, P::layer1LowNote, at(36), {36, 60}},
        {&C::applyLayer1LowNote, P::layer1LowNote, float(60 / 127.0), {59, 60}},
        {&C::applyLayer1LowNote, P::layer1LowNote, at(36), {36, 60}},
        {&C::applyLayer1LowNote, P::layer1LowNote, at(61), {60, 60}},   // one above: one below that, the high note
        {&C::applyLayer1LowNote, P::layer1LowNote, at(36), {36, 60}},
        {&C::applyLayer1LowNote, P::layer1LowNote, at(100), {60, 60}},  // far above: held at the high note
        {&C::applyLayer1LowNote, P::layer1LowNote, at(36), {36, 60}},
        {&C::applyLayer1HighNote, P::layer1HighNote, at(10), {36, 36}}, // below the low note: held at it
        {&C::applyLayer1LowNote, P::layer1LowNote, 0, {0, 36}},
        {&C::applyLayer1HighNote, P::layer1HighNote, 0, {0, 0}},
        {&C::applyLayer1LowNote, P::layer1LowNote, 0, {0, 0}},          // 0 under 0: no underflow
        {&C::applyLayer1HighNote, P::layer1HighNote, kHuge, {0, 127}},
        {&C::applyLayer1LowNote, P::layer1LowNote, kHuge, {126, 127}},
        {&C::applyLayer1LowNote, P::layer1LowNote, kNaN, {0, 127}},     // default 0
        {&C::applyLayer1HighNote, P::layer1HighNote, -kHuge, {0, 0}},
        {&C::applyLayer1HighNote, P::layer1HighNote, kNaN, {0, 127}},   // default 1
    };
    for (const Move& move : layer1) {
        SCOPED_TRACE(std::string(move.parameter.key()) + " " + std::to_string(move.value));
        apply(move.step, move.parameter, move.value);
        EXPECT_EQ(bank().sampler1Range(), move.expected);
    }
    // The chain ended at the full range, so 36 fits without a correction. The stored position is
    // the one passed in, 36.5 / 127, and not one worked back from the note.
    conductor->applyLayer1LowNote(P::layer1LowNote, at(36));
    EXPECT_DOUBLE_EQ(bank().layer1LowNote(), at(36)) << "the position is kept";
    // Only layer 1 steps have run so far, so layer 2 must still have its full range.
    EXPECT_EQ(bank().sampler2Range(), (NoteRange{0, 127})) << "layer 2 is left alone";

    // A shorter chain for layer 2, with the same rules. In the last row the high note asks for 0
    // but is held at the low note, 59.
    const std::vector<Move> layer2 = {
        {&C::applyLayer2HighNote, P::layer2HighNote, at(60), {0, 60}},
        {&C::applyLayer2LowNote, P::layer2LowNote, at(36), {36, 60}},
        {&C::applyLayer2LowNote, P::layer2LowNote, at(60), {59, 60}},
        {&C::applyLayer2HighNote, P::layer2HighNote, 0, {59, 59}},
    };
    for (const Move& move : layer2) {
        SCOPED_TRACE(std::string(move.parameter.key()) + " " + std::to_string(move.value));
        apply(move.step, move.parameter, move.value);
        EXPECT_EQ(bank().sampler2Range(), move.expected);
    }
    // The position stays at 0 although the range was held at 59, so position and range can
    // disagree after a correction.
    EXPECT_DOUBLE_EQ(bank().layer2HighNote(), 0);
}

// Builds a small sound library in the test's own folder, then checks the lookup by identifier, the
// separation of the layers and the cases where nothing is found. A failed lookup leaves the
// current sound in place and does not unload it.
TEST_F(ConductorApplyLayers, LayerSoundLoadsTheTableRowAndIgnoresUnknownIdentifiers) {
    const fs::path sounds = folders.root() / "resources" / "Sounds";
    const fs::path instruments = sounds / "Sampler Instruments";
    fs::create_directories(instruments);
    // Paths in the table are relative to the Sampler Instruments folder, as the url checked below
    // shows, so the definition has to be copied there.
    fs::copy_file(kxtest::testDataDir() / "sfz" / "Square Wave (sound set).sfz", instruments / "Square.sfz");
    // The table is tab-separated, with a header row and CRLF line ends. The stream is a temporary,
    // so it is flushed and closed at the end of this statement, before a step reads the file. Both
    // rows name the same definition; only identifier and name tell them apart.
    std::ofstream(sounds / "ZINDLE-SFZDB.tsv") << "ID\tPath\tName\tCard\r\n"
                                                  "300\tSquare.sfz\tSquare\tKeys\r\n"
                                                  "301\tSquare.sfz\tSquare 2\tKeys\r\n";

    // Identifier 5 is an ordinary number with no row, while the others cannot be converted to an
    // integer directly without care. All must end as an unknown identifier.
    for (const float missing : {5.0f, kHuge, -kHuge, kNaN}) conductor->applyLayer1Sound(P::layer1Sound, missing);
    EXPECT_EQ(bank().layer1SFZ(), nullptr) << "no row, nothing loaded";

    // The identifier is truncated, so 300.9 means 300. Rounding would find row 301, which exists
    // as well, and the check on the id would show it.
    conductor->applyLayer1Sound(P::layer1Sound, 300.9f);
    ASSERT_NE(bank().layer1SFZ(), nullptr);
    EXPECT_EQ(bank().layer1SFZ()->id, 300);
    EXPECT_EQ(bank().layer1SFZ()->url, fs::path(instruments.string() + "/Square.sfz"));
    conductor->applyLayer1Sound(P::layer1Sound, 7);
    EXPECT_EQ(bank().layer1SFZ()->id, 300) << "an unknown identifier keeps the sound";

    conductor->applyLayer2Sound(P::layer2Sound, 301);
    ASSERT_NE(bank().layer2SFZ(), nullptr);
    EXPECT_EQ(bank().layer2SFZ()->name, "Square 2");
    EXPECT_EQ(bank().layer1SFZ()->id, 300);

    // Row 300 was found earlier in this test, so a table kept in memory would still supply it.
    // Layer 2 staying at 301 shows that the step depends on the file being there.
    fs::remove(sounds / "ZINDLE-SFZDB.tsv");
    conductor->applyLayer2Sound(P::layer2Sound, 300);
    EXPECT_EQ(bank().layer2SFZ()->id, 301) << "without the table nothing changes";
    // Runs work that is waiting on the main queue while the conductor and the temporary folders
    // still exist.
    platform::MainQueue::runPending();
}

// The steps read the sync flag and the tempo when they run, so both are set before each call. The
// same position 1 gives 16 Hz when free and 32 Hz when synced at 120 bpm, beyond the free range's
// upper end.
TEST_F(ConductorApplyLayers, TremoloAndVibratoRatesFollowTheTempoWhenSynced) {
    HalvorInstrument& instrument = *conductor->instrument;
    instrument.isTempoSyncd.store(false);
    conductor->applyTremoloRate(P::tremoloRate, 1);
    EXPECT_NEAR(bank().tremolo()->frequency(), 16, 1e-9);
    // The knob position is stored beside the frequency, since a synced frequency depends on the
    // tempo too and does not lead back to the position alone.
    EXPECT_FLOAT_EQ(bank().tremolo()->knobPosition.load(), 1);
    // A taper of 4 crowds the slow rates into the lower half: 0.01 + 15.99 × 0.0625 is about 1.01
    // Hz at the middle position.
    conductor->applyTremoloRate(P::tremoloRate, 0.5f);
    EXPECT_NEAR(bank().tremolo()->frequency(), denorm(0.5, 0.01, 16, 4), 1e-9);

    instrument.isTempoSyncd.store(true);
    instrument.seq->setTempo(120);
    conductor->applyTremoloRate(P::tremoloRate, 1);
    EXPECT_DOUBLE_EQ(bank().tremolo()->frequency(), noteValueRate(120, 64)); // 32 Hz

    // The vibrato rate: a sixteenth a cycle at 90 bpm, index round((1 − 0.75)·16) = 4.
    instrument.seq->setTempo(90);
    // Sync is still on. Sixteen cycles per bar at 90 bpm make 90 / 60 × 16 × 0.25 = 6 Hz, which
    // must reach samplers and pulse-width synths alike, though their properties have different
    // names.
    conductor->applyVoiceVibratoRate(P::voiceVibratoRate, 0.75f);
    EXPECT_FLOAT_EQ(bank().vibratoRateKnobPosition(), 0.75f);
    EXPECT_NEAR(bank().sampler1()->vibratoFrequency(), noteValueRate(90, 16), 1e-6);
    EXPECT_NEAR(bank().twPWMOsc2()->vibratoRate(), noteValueRate(90, 16), 1e-6);
}

TEST_F(ConductorApplyLayers, RetroModeIsStoredOnly) {
    conductor->applyLayer1RetroMode(P::layer1RetroMode, 0.25f);
    EXPECT_FLOAT_EQ(conductor->instrument->layer1RetroMode.load(), 0.25f);
    // The default replaces the NaN before the store, so readers of the atomic do not meet it.
    conductor->applyLayer1RetroMode(P::layer1RetroMode, kNaN);
    EXPECT_FLOAT_EQ(conductor->instrument->layer1RetroMode.load(), P(P::layer1RetroMode).defaultValue());
}

TEST_F(ConductorApplyLayers, StepsTheLFOsReachRunOnARenderThreadWithoutHeapOrLocks) {
    using C = Conductor;
    struct Destination {
        P parameter;
        Step step;
    };
    // LFO destinations of these two areas; the render guard fails the test on any heap operation
    // or blocking call made while the scope marks the thread. Left out: the tuning, bend, noise
    // volume, vibrato, tremolo and glide-time steps, whose tree-routed sampler properties and
    // effect-node setters write platform parameters, which lock on every set.
    const std::vector<Destination> destinations = {
        {P::layer1PWM, &C::applyLayer1PWM},       {P::layer2PWM, &C::applyLayer2PWM},
        {P::layer1Pan, &C::applyLayer1Pan},       {P::layer2Pan, &C::applyLayer2Pan},
        {P::layer1Volume, &C::applyLayer1Volume}, {P::layer2Volume, &C::applyLayer2Volume},
        {P::layerMix, &C::applyLayerMix},         {P::attack, &C::applyAttack},
        {P::decay, &C::applyDecay},               {P::sustain, &C::applySustain},
        {P::release, &C::applyRelease},           {P::fmDropTime, &C::applyFmDropTime},
        {P::fmPitch, &C::applyFmPitch},
    };
    // Fetched before the scope begins, so that any allocation for building the list falls outside
    // the guarded part.
    const auto& list = HalvorInstrument::lfoDestinationList();
    // With both links on, the layer 1 envelope steps also run the linked layer 2 and filter steps,
    // which brings those under the guard. The pitch drop is switched on as well, because its depth
    // reaches the nodes only while it is on.
    conductor->instrument->isADSRLinkEnabled.store(1);
    conductor->instrument->isADSRFilterLinkEnabled.store(1);
    conductor->applyFmModeEnable(P::fmModeEnable, 1);
    {
        const platform::RenderThreadScope rendering;
        for (const Destination& destination : destinations) {
            EXPECT_NE(std::find(list.begin(), list.end(), destination.parameter), list.end());
            // NaN comes last, so each step ends on its default. The release check after the scope
            // relies on this order.
            for (const float value : {0.3f, 0.8f, kNaN}) apply(destination.step, destination.parameter, value);
        }
    }
    // No layer 2 release step is in the list, so this value can only have come through the link.
    EXPECT_NEAR(bank().sampler2()->releaseDuration(), denorm(P(P::release).defaultValue(), 0.01, 8, 2.02), 1e-9)
        << "the link followed the last release";
}

// ---- Voices ----

class ConductorApplyVoices : public ConductorApplyFixture {
protected:
    // Turns both links off so that a layer 1 envelope step changes layer 1 alone; otherwise the
    // checks on layer 2 would see copied values.
    void unlink() {
        conductor->instrument->isADSRLinkEnabled.store(0);
        conductor->instrument->isADSRFilterLinkEnabled.store(0);
    }
};

// The pulse-width synths receive scaled times: a quarter of the attack, and the decay and release
// divided by 5.5. Sustain is a level and is passed on unscaled.
TEST_F(ConductorApplyVoices, EnvelopeStagesOfBothLayers) {
    unlink();
    using C = Conductor;
    // Builds a reader from a function that picks the sampler and a getter of TWSampler. The node
    // is picked anew at each read, and the returned shared pointer lasts until the getter has been
    // called.
    const auto on = [](std::shared_ptr<TWSampler> (*pick)(CoreGeneratorBank&), double (TWSampler::*get)() const) {
        return [pick, get](C& c) { return (pick(*c.instrument->core).get()->*get)(); };
    };
    // The unary plus turns the lambda into a plain function pointer, the type that on takes.
    const auto s1 = +[](CoreGeneratorBank& b) { return b.sampler1(); };
    const auto o1 = +[](CoreGeneratorBank& b) { return b.oscSampler1(); };
    const auto n = +[](CoreGeneratorBank& b) { return b.noiseOsc(); };
    const auto s2 = +[](CoreGeneratorBank& b) { return b.sampler2(); };
    const auto o2 = +[](CoreGeneratorBank& b) { return b.oscSampler2(); };
    // A separate helper is needed because these synths have their own class, and a pointer to a
    // TWSampler getter cannot be called on them.
    const auto pwm1 = [](double (TWPWMOscillatorFilterSynth::*get)() const) {
        return [get](C& c) { return (c.instrument->core->twPWMOsc1().get()->*get)(); };
    };
    const auto pwm2 = [](double (TWPWMOscillatorFilterSynth::*get)() const) {
        return [get](C& c) { return (c.instrument->core->twPWMOsc2().get()->*get)(); };
    };
    using S = TWSampler;
    using W = TWPWMOscillatorFilterSynth;
    // About 0.80 s, from 0.005 + 7.995 × 0.5^3.33; the pulse-width synth then gets about 0.145 s.
    const double decay = denorm(0.5, 0.005, 8, 3.33);
    // Release has its own lower end and a gentler taper than attack and decay: 0.4 gives about
    // 1.27 s. The stored layer2TempRelease is the unscaled time.
    const double release2 = denorm(0.4f, 0.01, 8, 2.02);
    expectCases({
        {"attack", &C::applyAttack, P::attack, 1, on(s1, &S::attackDuration), 8},
        {"attack", &C::applyAttack, P::attack, 1, on(o1, &S::attackDuration), 8},
        {"attack", &C::applyAttack, P::attack, 1, on(n, &S::attackDuration), 8},
        {"attack", &C::applyAttack, P::attack, 1, pwm1(&W::attackDuration), 2},
        {"decay", &C::applyDecay, P::decay, 0.5f, on(o1, &S::decayDuration), decay},
        {"decay", &C::applyDecay, P::decay, 0.5f, on(n, &S::decayDuration), decay},
        {"decay", &C::applyDecay, P::decay, 0.5f, pwm1(&W::decayDuration), decay / 5.5},
        {"sustain", &C::applySustain, P::sustain, 0.3f, on(s1, &S::sustainLevel), double(0.3f)},
        {"sustain", &C::applySustain, P::sustain, 0.3f, pwm1(&W::sustainLevel), double(0.3f)},
        {"sustain", &C::applySustain, P::sustain, 0.3f, on(n, &S::sustainLevel), double(0.3f)},
        {"release", &C::applyRelease, P::release, 1, on(s1, &S::releaseDuration), 8},
        {"release", &C::applyRelease, P::release, 1, on(n, &S::releaseDuration), 8},
        {"release", &C::applyRelease, P::release, 1, pwm1(&W::releaseDuration), 8 / 5.5},
        {"release", &C::applyRelease, P::release, 1, [](C& c) { return c.instrument->core->layer1TempRelease(); }, 8},
        {"attack2", &C::applyAttack2, P::attack2, 0.5f, on(o2, &S::attackDuration), denorm(0.5, 0.005, 8, 3.33)},
        {"attack2", &C::applyAttack2, P::attack2, 0.5f, pwm2(&W::attackDuration), denorm(0.5, 0.005, 8, 3.33) * 0.25},
        {"decay2", &C::applyDecay2, P::decay2, 1, on(s2, &S::decayDuration), 8},
        {"decay2", &C::applyDecay2, P::decay2, 1, pwm2(&W::decayDuration), 8 / 5.5},
        {"sustain2", &C::applySustain2, P::sustain2, 0.3f, on(o2, &S::sustainLevel), double(0.3f)},
        {"sustain2", &C::applySustain2, P::sustain2, 0.3f, pwm2(&W::sustainLevel), double(0.3f)},
        {"release2", &C::applyRelease2, P::release2, 0.4f, on(s2, &S::releaseDuration), release2},
        {"release2", &C::applyRelease2, P::release2, 0.4f, pwm2(&W::releaseDuration), release2 / 5.5},
        {"release2", &C::applyRelease2, P::release2, 0.4f,
         [](C& c) { return c.instrument->core->layer2TempRelease(); }, release2},
        // Hostile values: the default, or the nearest end.
        {"attack", &C::applyAttack, P::attack, kNaN, on(s1, &S::attackDuration),
         denorm(P(P::attack).defaultValue(), 0.005, 8, 3.33)},
        {"release", &C::applyRelease, P::release, kHuge, on(s1, &S::releaseDuration), 8},
        {"sustain2", &C::applySustain2, P::sustain2, -kHuge, on(s2, &S::sustainLevel), 0},
    });
    // Attack ran again for layer 1, with NaN, after attack2 had been set, so a step that leaked
    // into layer 2 would have replaced this value.
    EXPECT_DOUBLE_EQ(bank().sampler2()->attackDuration(), denorm(0.5, 0.005, 8, 3.33)) << "layer 1 steps leave layer 2";
}

// Off a render thread a link sets the linked control, which posts its notification and runs the
// linked step. The recorders therefore show whether a link fired, and the node values show whether
// it took effect.
TEST_F(ConductorApplyVoices, EnvelopeLinksSetTheLinkedControls) {
    const auto attack2 = record("attack2");
    const auto filterAttack = record("filterAttack");
    conductor->instrument->isADSRLinkEnabled.store(1);
    conductor->instrument->isADSRFilterLinkEnabled.store(0);
    conductor->applyAttack(P::attack, 0.7f);
    EXPECT_EQ(*attack2, std::vector<float>{0.7f});
    EXPECT_TRUE(filterAttack->empty());
    EXPECT_NEAR(conductor->attack2Control.param()->value(), 0.7f, 1e-5);
    EXPECT_NEAR(bank().sampler2()->attackDuration(), denorm(0.7f, 0.005, 8, 3.33), 1e-9);

    conductor->instrument->isADSRLinkEnabled.store(0);
    conductor->instrument->isADSRFilterLinkEnabled.store(1);
    conductor->applyAttack(P::attack, 0.2f);
    // Still just the first entry: with the layer link off, the second attack must not reach
    // attack2.
    EXPECT_EQ(*attack2, std::vector<float>{0.7f});
    EXPECT_EQ(*filterAttack, std::vector<float>{0.2f});
    EXPECT_NEAR(bank().sampler1()->filterAttackDuration(), denorm(0.2f, 0.005, 8, 3.33), 1e-9);

    // Switching the links on copies layer 1's envelope, normalised with the amplitude tapers.
    const auto sustain2 = record("sustain2");
    const auto filterSustain = record("filterSustain");
    // Written straight to the node, past the sustain step, so the copy below must come from the
    // node's present value and not from a remembered knob position.
    bank().sampler1()->setSustainLevel(0.5);
    conductor->applyAdsrLinkEnable(P::adsrLinkEnable, 0);
    EXPECT_TRUE(sustain2->empty()) << "off copies nothing";
    conductor->applyAdsrLinkEnable(P::adsrLinkEnable, 1);
    ASSERT_EQ(sustain2->size(), 1u);
    EXPECT_NEAR(sustain2->front(), 0.5f, 1e-6);
    EXPECT_NEAR(bank().sampler2()->sustainLevel(), 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(conductor->instrument->isADSRLinkEnabled.load(), 1);
    // The level 0.5 is copied as position 0.5, because the amplitude sustain is linear. The
    // filter's sustain step then applies its own taper of 3.33, so the filter level ends near
    // 0.099 and not at 0.5.
    conductor->applyAdsrFilterLinkEnable(P::adsrFilterLinkEnable, 1);
    ASSERT_EQ(filterSustain->size(), 1u);
    EXPECT_NEAR(filterSustain->front(), 0.5f, 1e-6);
    EXPECT_NEAR(bank().sampler1()->filterSustainLevel(), 0.0994421, 1e-6); // 0.5^3.33

    // A release below the step's range still copies a position within 0…1.
    bank().sampler1()->setReleaseDuration(0);
    const auto release2 = record("release2");
    // The link is already on, and applying 1 again copies again. A release of 0 lies below the
    // range's 0.01, so undoing the taper would take a fractional power of a negative number, which
    // is NaN; the position must be held at 0 first.
    conductor->applyAdsrLinkEnable(P::adsrLinkEnable, 1);
    ASSERT_EQ(release2->size(), 1u);
    EXPECT_EQ(release2->front(), 0.0f);

    conductor->applyFilterLinkEnable(P::filterLinkEnable, 0);
    EXPECT_DOUBLE_EQ(conductor->instrument->isFilterLinkEnabled.load(), 0);
}

// A control's notification would reach observers on the render thread, so there a link calls the
// linked step directly. The nodes follow the link, while the linked control keeps its old value.
TEST_F(ConductorApplyVoices, OnARenderThreadALinkAppliesTheLinkedStepAndLeavesTheControl) {
    const auto attack2 = record("attack2");
    conductor->instrument->isADSRLinkEnabled.store(1);
    conductor->instrument->isADSRFilterLinkEnabled.store(1);
    {
        const platform::RenderThreadScope rendering;
        ASSERT_TRUE(platform::isRenderThread());
        conductor->applyAttack(P::attack, 0.9f);
        conductor->applySustain(P::sustain, 0.4f);
    }
    // The mark ends with the scope, so later steps on this thread use the controls again.
    EXPECT_FALSE(platform::isRenderThread());
    {
        const kxtest::RenderThread marked; // a test's own mark counts as well
        EXPECT_TRUE(platform::isRenderThread());
    }
    EXPECT_FALSE(platform::isRenderThread());
    EXPECT_TRUE(attack2->empty()) << "no observer, no notification";
    EXPECT_NEAR(bank().sampler2()->attackDuration(), denorm(0.9f, 0.005, 8, 3.33), 1e-9);
    EXPECT_NEAR(bank().sampler2()->sustainLevel(), double(0.4f), 1e-9);
    // The linked filter step applies its own taper even when called directly: 0.4 becomes
    // 0.4^3.33, while layer 2's amplitude sustain stays at 0.4.
    EXPECT_NEAR(bank().sampler1()->filterSustainLevel(), denorm(0.4f, 0, 1, 3.33), 1e-9);
}

// Both switches write the helpers' legato flag, so the one applied last decides it. Mono mode and
// glide state are otherwise kept apart.
TEST_F(ConductorApplyVoices, MonoAndGlideSwitchesShareTheLegatoOfTheHelpers) {
    const auto allNotesOff = record(AppNotification::allNotesOff);
    // A held note that the mono switch has to drop, so that no note stays held across the change
    // of mode.
    bank().monoSynth1Helper()->updateHeldNotes(64, true);
    conductor->applyMonoEnable(P::monoEnable, 1);
    EXPECT_TRUE(bank().isMono());
    for (const auto& sampler : bank().samplers()) EXPECT_TRUE(sampler->isMonophonic());
    EXPECT_TRUE(bank().noiseOsc()->isMonophonic());
    EXPECT_TRUE(bank().monoSynth1Helper()->isLegato());
    EXPECT_TRUE(bank().monoSynth2Helper()->isLegato());
    EXPECT_EQ(bank().monoSynth1Helper()->heldNoteCount(), 0);
    EXPECT_EQ(allNotesOff->size(), 1u);

    // Turning glide off clears the legato that the mono switch set, yet mono itself stays on.
    conductor->applyGlideEnable(P::glideEnable, 0);
    EXPECT_TRUE(bank().isMono());
    EXPECT_FALSE(bank().monoSynth1Helper()->isLegato());
    EXPECT_FALSE(bank().monoSynth2Helper()->isLegato());
    EXPECT_EQ(bank().isGlideOn(), 0);
    for (const auto& sampler : bank().samplers()) EXPECT_FALSE(sampler->isGlideOn());
    EXPECT_EQ(allNotesOff->size(), 1u) << "the glide switch posts nothing";

    // The value is stored as given, not rounded to 0 or 1, and a value above 0 such as this one
    // counts as on for the nodes and the helpers.
    conductor->applyGlideEnable(P::glideEnable, 0.5f);
    EXPECT_EQ(bank().isGlideOn(), 0.5f);
    EXPECT_TRUE(bank().noiseOsc()->isGlideOn());
    EXPECT_TRUE(bank().monoSynth2Helper()->isLegato());

    conductor->applyMonoEnable(P::monoEnable, kNaN); // default: off
    EXPECT_FALSE(bank().isMono());
    EXPECT_FALSE(bank().sampler1()->isMonophonic());
    // Switching mono off posts allNotesOff too, which makes the second entry.
    EXPECT_EQ(allNotesOff->size(), 2u);

    // The time is half the position: 0.5 gives 0.25, and a value held at the upper end gives 0.5.
    // Samplers, noise and both helpers must agree on it.
    conductor->applyGlideTime(P::glideTime, 0.5f);
    for (const auto& sampler : bank().samplers()) EXPECT_DOUBLE_EQ(sampler->glideRate(), 0.25);
    EXPECT_DOUBLE_EQ(bank().noiseOsc()->glideRate(), 0.25);
    EXPECT_DOUBLE_EQ(bank().monoSynth1Helper()->glideTime(), 0.25);
    EXPECT_DOUBLE_EQ(bank().monoSynth2Helper()->glideTime(), 0.25);
    conductor->applyGlideTime(P::glideTime, kHuge);
    EXPECT_DOUBLE_EQ(bank().monoSynth2Helper()->glideTime(), 0.5);
}

// The order of calls matters: the steps store their knob positions even while the mode is off, and
// switching it on or changing the destination resets the nodes and re-applies those positions.
TEST_F(ConductorApplyVoices, PitchDropTimesAlwaysDepthOnlyWhileOn) {
    // 0.05 + 11.95 × 0.25 = 3.0375 s.
    const double time = denorm(0.5, 0.05, 12, 2);
    // 0.01 + 95.99 × 0.125 is about 12.01 semitones.
    const double depth = denorm(0.25, 0.01, 96, 1.5);
    conductor->applyFmModeEnable(P::fmModeEnable, 0);
    conductor->applyFmDropTime(P::fmDropTime, 0.5f);
    EXPECT_DOUBLE_EQ(bank().sampler1()->pitchDecayDuration(), time) << "the times follow while off";
    EXPECT_DOUBLE_EQ(bank().sampler2()->pitchReleaseDuration(), time);
    EXPECT_DOUBLE_EQ(bank().twPWMOsc1()->pitchDecayDuration(), time / 5.5);
    conductor->applyFmPitch(P::fmPitch, 0.25f);
    EXPECT_FLOAT_EQ(bank().fmPitchKnobPosition(), 0.25f);
    EXPECT_EQ(bank().sampler1()->pitchADSRSemitones(), 0) << "no depth while off";

    conductor->applyFmModeEnable(P::fmModeEnable, 1);
    EXPECT_TRUE(bank().isFMMode());
    // No pitch step ran since the switch, so this depth comes from the position 0.25 stored while
    // the mode was off.
    EXPECT_NEAR(bank().sampler1()->pitchADSRSemitones(), depth, 1e-9);
    EXPECT_NEAR(bank().twPWMOsc2()->pitchADSRSemitones(), depth, 1e-9);
    EXPECT_DOUBLE_EQ(bank().oscSampler2()->pitchDecayDuration(), time);
    conductor->applyFmPitch(P::fmPitch, 1);
    EXPECT_DOUBLE_EQ(bank().sampler2()->pitchADSRSemitones(), 96);

    // Destination 0.5 → layer 1 only (1.0, not rounded); the other layer keeps the reset.
    conductor->applyFmDestination(P::fmDestination, 0.5f);
    // The destination is stored on its own scale, where position 0.5 is 1.0. Layer 1 gets the
    // stored depth and time back after the reset, while layer 2 is left at zero.
    EXPECT_DOUBLE_EQ(bank().fmDestination(), 1.0);
    EXPECT_DOUBLE_EQ(bank().sampler1()->pitchADSRSemitones(), 96);
    EXPECT_DOUBLE_EQ(bank().oscSampler1()->pitchReleaseDuration(), time);
    EXPECT_EQ(bank().sampler2()->pitchADSRSemitones(), 0);
    EXPECT_EQ(bank().sampler2()->pitchDecayDuration(), 0);

    conductor->applyFmModeEnable(P::fmModeEnable, 0);
    EXPECT_FALSE(bank().isFMMode());
    EXPECT_EQ(bank().sampler1()->pitchADSRSemitones(), 0) << "off resets and re-applies nothing";
    // The reset clears the times as well. They return only with a later drop-time step or when the
    // mode is switched on again.
    EXPECT_EQ(bank().sampler1()->pitchDecayDuration(), 0);

    // The lowest value comes last, and the final check on the destination depends on that.
    for (const float value : {kNaN, kHuge, -kHuge}) {
        conductor->applyFmDropTime(P::fmDropTime, value);
        conductor->applyFmDestination(P::fmDestination, value);
        EXPECT_TRUE(std::isfinite(bank().fmDestination()));
        EXPECT_TRUE(std::isfinite(bank().fmDropKnobPosition()));
    }
    EXPECT_DOUBLE_EQ(bank().fmDestination(), 0) << "−1e30: the lower end";
}

} // namespace conductor_apply_layers_test
