// The pad panel heard through a real conductor rendered offline with a held note: pad 2 on the
// filter dragged from the top right to the bottom left takes the level above 2 kHz down with the
// finger; pad 1 on the reverb with snap on, released, puts the sound's reverb mix back.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/ViewControllers/PadController.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace pad_panel_heard_test {

using P = BaseParameter;
constexpr double kRate = 48000;
constexpr std::uint32_t kCycle = 256;
// At 48000 Hz a window of 8192 frames gives bins 48000 / 8192, about 5.86 Hz, apart, so the 2 kHz
// bound falls between bin 341 (1998 Hz) and bin 342 (2004 Hz).
constexpr std::size_t kWindow = 8192;

using kxtest::SynthPanelRig;
constexpr auto pair = &SynthPanelRig::pair;

/// Layer 2 alone on the saw oscillator, no effects but the reverb at a known mix.
InstrumentPreset sawPreset() {
    InstrumentPreset preset("Pad saw");
    // The tests rest on these values: pad 2's destination 2 is the filter the drag test asserts,
    // cutoff 1 starts with the highs present, and verbMix 0.3 is the value the reverb test expects
    // back. Pad 1's destination 4 is replaced in that test.
    preset.parameterValues = {
        pair(P::layer2OscMode, 0),  pair(P::layer2Waveform, 0.75f), pair(P::layerMix, 1),   pair(P::layer2Volume, 0.8f),
        pair(P::noiseVolume, 0),    pair(P::mainVolume, 0.5f),      pair(P::seqEnable, 0),  pair(P::arpEnable, 0),
        pair(P::attack, 0),         pair(P::release, 0),            pair(P::attack2, 0),    pair(P::release2, 0),
        pair(P::delayEnable, 0),    pair(P::verbEnable, 0),         pair(P::chorusEnable, 0), pair(P::flangerEnable, 0),
        pair(P::autopanDepth, 0),   pair(P::limiterAmount, 0),      pair(P::resonance, 0),  pair(P::cutoff, 1),
        pair(P::verbMix, 0.3f),     pair(P::pad1Destination, 4),    pair(P::pad2Destination, 2),
    };
    return preset;
}

class PadPanelHeard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The comma expression runs install() as the static is initialised, so the guard is
        // installed once even if the suite is set up again in the same process.
        static const bool guarded = (kxtest::RenderGuard::install(), true);
        (void)guarded;
        // One rig serves both tests, so parameters and pad types changed by one are still changed
        // for the next; only the panel is made anew.
        rig = std::make_unique<SynthPanelRig>(sawPreset());
    }
    static void TearDownTestSuite() { rig.reset(); }
    void SetUp() override {
        kxtest::RenderGuard::take();
        ASSERT_TRUE(conductor().isPresetLoaded.load());
        conductor().omniMode = true;
        panel = std::make_unique<PadController>();
        panel->setConductor(rig->env->conductor);
        panel->resize(1024, 320);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        panel->beginAppearance();
        panel->endAppearance();
        // Covers the panel's second sync, 0.1 s after it appears, and the 0.2 s marker animation,
        // so that neither falls into the test.
        rig->env->advance(0.3);
    }
    void TearDown() override {
        // The rig outlives the test, so a held note would sound on into the next one. The eight
        // cycles rendered afterwards carry the note-off through before the panel goes.
        conductor().receivedMIDINoteOff(57, 0, 0, std::nullopt, 0);
        render(kCycle * 8);
        panel.reset();
        kxtest::RenderGuard::expectClean();
    }

    static Conductor& conductor() { return rig->conductor(); }
    /// `frames` frames of the left and right channels summed.
    static std::vector<float> render(std::size_t frames) {
        return rig->render(frames);
    }
    /// The level of everything above 2 kHz in the last window of a fresh render, in dB.
    static double levelAbove2kHz() {
        render(2400); // the filter's glide settles
        // This second render starts after those 2400 frames (50 ms), so the spectrum holds no
        // sound from before the last finger move.
        const std::vector<float> out = render(kWindow);
        const std::vector<double> magnitudes = kxtest::magnitudeSpectrum(out, kWindow);
        double energy = 0;
        for (std::size_t bin = 0; bin < magnitudes.size(); ++bin) {
            // Squared magnitudes are added up and the root is taken once at the end, which gives
            // one level for the whole band instead of the level of its loudest bin.
            if (bin * kRate / kWindow > 2000) energy += magnitudes[bin] * magnitudes[bin];
        }
        return kxtest::decibels(std::sqrt(energy));
    }

    static inline std::unique_ptr<SynthPanelRig> rig;
    std::unique_ptr<PadController> panel;
};

TEST_F(PadPanelHeard, DraggingTheFilterPadDownLeftTakesTheHighsDown) {
    ASSERT_EQ(conductor().pad2Type.load(), PadType::filter);
    kxtest::touches::tap(*panel->snapToggle, QPointF(5, 5)); // snap off: the sound stays where the finger left it
    conductor().receivedMIDINoteOn(57, 100, 0, std::nullopt, 0);
    TWTouchPadView& pad = *panel->touchPad2;
    const double w = pad.width(), h = pad.height();

    // One point in from the corner is still on the pad; the horizontal share (w - 1) / w passes
    // 0.99 only if the pad is more than 100 points wide.
    kxtest::touches::press(pad, QPointF(w - 1, 1));
    ASSERT_GT(conductor().cutoffControl.param()->value(), 0.99f);
    const double open = levelAbove2kHz();
    ASSERT_GT(open, -40) << "the saw's highs are heard";
    std::vector<double> levels{open};
    // The vertical axis grows upwards, so the point (w * share, h * (1 - share)) gives both
    // parameters the same value: share 0.25 means cutoff 0.25 and resonance 0.25.
    for (const double share : {0.5, 0.25, 0.05}) {
        kxtest::touches::move(pad, QPointF(w * share, h * (1 - share)));
        levels.push_back(levelAbove2kHz());
    }
    kxtest::touches::release(pad, QPointF(w * 0.05, h * 0.95));
    // Each step must lose more than 3 dB against the one before, so a level that merely wavers
    // does not pass as falling.
    for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1] - 3) << "step " << i << ": " << levels[i];
    EXPECT_LT(levels.back(), open - 30) << "bottom left: the highs are gone";
    EXPECT_LT(conductor().cutoffControl.param()->value(), 0.06f);
}

TEST_F(PadPanelHeard, AReleasedReverbPadWithSnapPutsTheMixBack) {
    panel->didSelectPadType(PadType::reverb, 1);
    // Waits for the sync that follows the new pad type; the origin it records is what the snap
    // returns to.
    rig->env->advance(0.3);
    ASSERT_EQ(panel->snapToggle->value(), 1);
    const float synced = conductor().reverbMixControl.param()->value();
    ASSERT_NEAR(synced, 0.3f, 1e-6);
    EXPECT_NEAR(conductor().treeValue(*conductor().reverbMixControl.param()), 0.3f, 1e-6);

    TWTouchPadView& pad = *panel->touchPad1;
    kxtest::touches::press(pad, QPointF(pad.width() - 1, 1));
    // The touch writes the parameter at once, but the tree is read only after four rendered cycles
    // (1024 frames).
    render(kCycle * 4);
    EXPECT_GT(conductor().treeValue(*conductor().reverbMixControl.param()), 0.99f) << "the sound follows the finger";
    kxtest::touches::release(pad, QPointF(pad.width() - 1, 1));
    render(kCycle * 4);
    EXPECT_EQ(conductor().reverbMixControl.param()->value(), synced);
    EXPECT_NEAR(conductor().treeValue(*conductor().reverbMixControl.param()), synced, 1e-6)
        << "the sound's reverb mix is back at the synced value";
    // Lets the snap's 0.2 s animation and the display post that follows it finish while the panel
    // still exists.
    rig->env->advance(0.3);
}

} // namespace pad_panel_heard_test
