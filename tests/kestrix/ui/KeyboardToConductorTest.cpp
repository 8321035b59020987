// The on-screen keyboard playing a real conductor through the root screen's keyboard hooks:
// the conductor's input on channel 5 with omni off, a touched key rendered offline and its
// pitch read from an FFT, the release silent, presses before the conductor dropped, and keys
// above note 127 passed on and ignored.

#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentKeyboardHooks.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace keyboard_to_conductor_test {

using P = BaseParameter;
constexpr double kRate = 48000;
constexpr std::uint32_t kCycle = 256;

using kxtest::SynthPanelRig;
// A short name for the rig's static function, which keeps the preset's table readable.
constexpr auto pair = &SynthPanelRig::pair;

/// Layer 2 alone on the sine oscillator, no effects, short envelopes.
InstrumentPreset sinePreset() {
    // Arpeggiator and sequencer are off so that a touched key gives just its own note, and the
    // zero attack and release let the tests measure soon after a press or a release.
    InstrumentPreset preset("Keyboard sine");
    preset.parameterValues = {
        pair(P::layer2OscMode, 0), pair(P::layer2Waveform, 0), pair(P::layerMix, 1),  pair(P::layer2Volume, 0.8f),
        pair(P::noiseVolume, 0),   pair(P::mainVolume, 0.5f),  pair(P::seqEnable, 0), pair(P::arpEnable, 0),
        pair(P::attack, 0),        pair(P::release, 0),        pair(P::attack2, 0),   pair(P::release2, 0),
        pair(P::delayEnable, 0),   pair(P::verbEnable, 0),     pair(P::chorusEnable, 0), pair(P::flangerEnable, 0),
        pair(P::autopanDepth, 0),  pair(P::limiterAmount, 0),
    };
    return preset;
}

// The rig is shared by the whole suite, but each test has its own hooks and keyboard. What a test
// changes in the conductor therefore outlasts it, which is why SetUp sets the channel and omni
// again and TearDown lets go of the notes.
class KeyboardToConductor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A function-local static runs its initialiser once, so the guard is not installed again
        // if the suite is set up repeatedly in one process.
        static const bool guarded = (kxtest::RenderGuard::install(), true);
        (void)guarded;
        rig = std::make_unique<SynthPanelRig>(sinePreset());
    }
    static void TearDownTestSuite() { rig.reset(); }
    void SetUp() override {
        kxtest::RenderGuard::take();
        ASSERT_TRUE(conductor().isPresetLoaded.load());
        // With omni off, a note sent on another channel is not taken, so the hooks must use the
        // conductor's own channel for onNotes() to show anything.
        conductor().midiChannelIn = 5;
        conductor().omniMode = false;
        hooks->setConductor(rig->env->conductor);
        keyboard.resize(1024, 84);
        keyboard.delegate = hooks;
        keyboard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&keyboard));
    }
    void TearDown() override {
        // Lets go of a key that a failed test left down; otherwise it would sound on into the next
        // test.
        keyboard.allNotesOff();
        kxtest::RenderGuard::expectClean();
    }

    static Conductor& conductor() { return rig->conductor(); }
    // Reads the engine's notes, not the keyboard's lit keys, so a note listed here has passed
    // through the hooks and the conductor.
    static std::vector<int> onNotes() {
        std::vector<int> notes;
        for (const auto& onNote : conductor().instrument->core->onNotes()) notes.push_back(onNote.note);
        return notes;
    }
    static QPointingDevice* screen() {
        // One device for all events: a release must come from the device that made the press.
        static QPointingDevice* device = QTest::createTouchDevice();
        return device;
    }
    /// `frames` frames of the left and right channels summed.
    static std::vector<float> render(std::size_t frames) {
        return rig->render(frames);
    }
    // Root of the mean square over [begin, end). `end` must be greater than `begin` and no larger
    // than the number of samples.
    static double rms(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
        double energy = 0;
        for (std::size_t i = begin; i < end; ++i) energy += double(samples[i]) * samples[i];
        return std::sqrt(energy / double(end - begin));
    }

    static inline std::unique_ptr<SynthPanelRig> rig;
    // Declared before the keyboard, so destroyed after it: the delegate outlives the widget that
    // calls it.
    std::shared_ptr<ParentKeyboardHooks> hooks = std::make_shared<ParentKeyboardHooks>();
    SynthKeyboard keyboard;
};

TEST_F(KeyboardToConductor, ATouchedKeySoundsItsPitchOnTheConductorsChannelAndStopsOnRelease) {
    // 2048 frames, about 43 ms, pass before the key goes down.
    render(8 * kCycle);
    keyboard.velocitySetting = KeyboardVelocitySetting::normal;
    QTest::touchEvent(&keyboard, screen()).press(1, QPoint(100, 70)); // D3, note 62
    EXPECT_EQ(onNotes(), std::vector<int>{62});
    // The touch is at 70 of 84 points in height, and 70 / 84 × 127 = 105.8, whose whole part is
    // 105.
    EXPECT_EQ(conductor().instrument->core->onNoteVelocity(62), 105);
    // The first 0.1 s is skipped so that the start of the note stays out of the measurement. The
    // 16384 frames after it give FFT bins 2.93 Hz apart.
    constexpr std::size_t begin = 4800, n = 16384;
    const std::vector<float> held = render(begin + n);
    // Loudness comes first, since the spectral peak of silence would mean nothing.
    ASSERT_GT(rms(held, begin, begin + n), 0.01) << "the note is not heard";
    // Seven semitones below A at 440 Hz: 440 × 2^(-7/12) = 293.66 Hz.
    EXPECT_NEAR(kxtest::peakFrequency(held, begin, n, kRate), 440.0 * std::exp2((62 - 69) / 12.0), 1.0);

    // The release reaches the conductor only on its own channel (omni is off).
    QTest::touchEvent(&keyboard, screen()).release(1, QPoint(100, 70));
    EXPECT_TRUE(onNotes().empty());
    // 14400 frames are rendered and the last 4800 measured, which leaves the release 0.2 s to die
    // away.
    const std::vector<float> after = render(static_cast<std::size_t>(0.3 * kRate));
    EXPECT_LT(rms(after, after.size() - 4800, after.size()), 1e-4) << "still sounding after the release";
}

TEST_F(KeyboardToConductor, PressesBeforeTheConductorAreDroppedAndKeysAbove127AreIgnored) {
    // Takes away the conductor that SetUp handed to the hooks.
    hooks->setConductor({});
    QTest::touchEvent(&keyboard, screen()).press(1, QPoint(100, 70));
    EXPECT_TRUE(keyboard.onKeys.contains(62)) << "the key lights all the same";
    QTest::touchEvent(&keyboard, screen()).release(1, QPoint(100, 70));
    EXPECT_TRUE(onNotes().empty());

    hooks->setConductor(rig->env->conductor);
    // Octave 3 starts at note 60, so octave 5 starts at 84. Ten octaves have 71 white keys, each
    // about 14.4 points wide, and note 127 is reached near x = 370; the three touches are far to
    // the right of it.
    keyboard.setFirstOctave(5);
    keyboard.setOctaveCount(SynthKeyboard::kMaximumOctaves);
    keyboard.setPolyphonicMode(true);
    for (const int x : {1000, 1023, 900}) {
        QTest::touchEvent(&keyboard, screen()).press(1, QPoint(x, 70));
        QTest::touchEvent(&keyboard, screen()).release(1, QPoint(x, 70));
    }
    EXPECT_TRUE(onNotes().empty());
    const std::vector<float> out = render(4 * kCycle);
    // A fatal check stops at the first bad sample instead of reporting each one.
    for (const float sample : out) ASSERT_TRUE(std::isfinite(sample));
}

} // namespace keyboard_to_conductor_test
