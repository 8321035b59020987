// What the LFO and advanced panels do to the sound, heard from a real conductor rendered offline
// (the transport clock's cycle driven before each render, as the clock's device runs it): LFO 1
// on Cutoff in Hz mode swings the output's level above 2 kHz at the rate the instrument's LFO data
// holds; the panel's LFO 1 switch stops the swing with the cutoff back at its knob's value; A4 set
// to 432 Hz on the advanced panel's stepper puts note 69 at 432 Hz.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/Hack/HackController.hpp"
#include "Kestrix/UI/ViewControllers/LFOController.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace lfo_panel_heard_test {

using P = BaseParameter;
// Must match the rate the engine renders at: the beat advance, the test durations, the 2 kHz bin
// and the note frequency are all worked out from it.
constexpr double kRate = 48000;
// Largest render request, 256 / 48000 s or about 5.3 ms, so the sequencer is driven again at least
// that often.
constexpr std::uint32_t kCycle = 256;
// Shared by the preset and the closing check of the swing test, so that "back at its knob's value"
// compares with what was loaded.
constexpr float kCutoff = 0.5f;

using kxtest::SynthPanelRig;
constexpr auto pair = &SynthPanelRig::pair;

/// Layer 1 alone on the oscillator's saw through the low-pass at half its knob, no effects.
InstrumentPreset sawPreset() {
    InstrumentPreset preset("LFO panel saw");
    // With attack and release at 0 and sustain at 1, a held note keeps a steady level, so a change
    // in the highs can be put down to the LFO. The LFOs and the Hz switch start at 0 because the
    // test turns them on by tapping; one tap must mean "on".
    preset.parameterValues = {
        pair(P::layer1OscMode, 0),  pair(P::layer1Waveform, 1), pair(P::layerMix, 0),       pair(P::layer1Volume, 0.8f),
        pair(P::noiseVolume, 0),    pair(P::mainVolume, 0.5f),  pair(P::seqEnable, 0),      pair(P::arpEnable, 0),
        pair(P::attack, 0),         pair(P::release, 0),        pair(P::sustain, 1),        pair(P::cutoff, kCutoff),
        pair(P::resonance, 0),      pair(P::delayEnable, 0),    pair(P::verbEnable, 0),     pair(P::chorusEnable, 0),
        pair(P::flangerEnable, 0),  pair(P::autopanDepth, 0),   pair(P::limiterAmount, 0),  pair(P::lfo1Enable, 0),
        pair(P::lfo2Enable, 0),     pair(P::lfo3Enable, 0),     pair(P::lfo1Dest1Param, 0), pair(P::lfo1Dest2Param, 0),
        pair(P::lfo2Dest1Param, 0), pair(P::lfo3Dest1Param, 0), pair(P::lfo1Amount, 1),     pair(P::lfo1Waveform, 0),
        pair(P::lfo1Rate, 0.6f),    pair(P::lfo1HzEnable, 0),   pair(P::lfo1Mode, 0),
    };
    return preset;
}

// One rig serves the whole suite, so a test inherits what the previous one left in the conductor.
// SetUp loads the preset again, and TearDown undoes what the tests change beyond it: the two held
// notes and the A4 tuning.
class LFOPanelHeard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static initialiser runs once per process, so the guard is not installed again if the
        // suite's set-up is repeated. It comes before the rig is built.
        static const bool guarded = (kxtest::RenderGuard::install(), true);
        (void)guarded;
        rig = std::make_unique<SynthPanelRig>(std::nullopt);
    }
    static void TearDownTestSuite() { rig.reset(); }
    void SetUp() override {
        kxtest::RenderGuard::take();
        conductor().loadPreset(sawPreset());
        rig->env->advance(1.2);
        // The flag is read only after the environment has been advanced. A failure here skips the
        // test body, yet TearDown still runs.
        ASSERT_TRUE(conductor().isPresetLoaded.load());
    }
    void TearDown() override {
        // Both tests' notes are stopped whichever test ran: 48 belongs to the swing test, 69 to
        // the tuning test.
        conductor().stopNote(48, 0);
        conductor().stopNote(69, 0);
        // The preset above carries no A4 entry, so the 432 Hz of the tuning test is put back by
        // hand.
        conductor().setKeyATuning(440);
        // Renders 1024 more frames before the guard is checked, so the check also covers the
        // note-offs and the retuning.
        render(4 * kCycle);
        kxtest::RenderGuard::expectClean();
    }

    static Conductor& conductor() { return rig->conductor(); }

    /// `frames` frames of the two channels summed, the clock's cycle run before each render and
    /// the main queue every 16 cycles.
    static std::vector<float> render(std::size_t frames) {
        std::vector<float> out;
        out.reserve(frames);
        int cycles = 0;
        // The last cycle may be short: 9600 frames make 37 cycles of 256 and one of 128.
        for (std::size_t done = 0; done < frames; done += kCycle) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kCycle, frames - done));
            {
                // The inner scope ends this object before the engine renders, so it covers the
                // sequencer call alone.
                const kxtest::RenderThread clockThread;
                conductor().renderSequencer(count, beat);
            }
            // Advanced after the sequencer has run, so that call sees the beat at the start of its
            // cycle. At 120 BPM a full cycle adds 256 / 48000 * 2, about 0.0107 beats. The tempo
            // is read again in each cycle.
            beat += count / kRate * conductor().instrument->seq->tempo() / 60.0;
            EXPECT_EQ(rig->engine->renderOffline(count, *rig->buffer), platform::ManualRenderingStatus::Success);
            const float* const* channels = rig->buffer->floatChannelData();
            // A sum, not an average: the doubled scale shifts neither a difference in dB nor the
            // frequency of a peak.
            for (std::uint32_t i = 0; i < count; ++i) out.push_back(channels[0][i] + channels[1][i]);
            if (++cycles % 16 == 0) kxtest::ConductorEnvironment::pump();
        }
        // Short renders never reach 16 cycles; TearDown's four cycles, for one, are pumped only
        // here.
        kxtest::ConductorEnvironment::pump();
        return out;
    }

    /// The level above 2 kHz, in dB, of 1024-sample frames every 10 ms.
    static std::vector<double> highBandLevels(const std::vector<float>& samples) {
        constexpr std::size_t n = 1024;
        // 480 samples are 10 ms at 48 kHz, giving the 100 levels per second that the swing test
        // passes to modulationFrequency. Change both together.
        constexpr std::size_t hop = 480;
        kxtest::MagnitudeSpectrum spectrum(n);
        // Rounded up to stay above 2 kHz: 2000 * 1024 / 48000 is 42.67, so the sum starts at bin
        // 43, about 2016 Hz.
        const auto firstBin = static_cast<std::size_t>(std::ceil(2000.0 * n / kRate));
        std::vector<double> levels;
        // Only whole frames are measured: 3 s of samples give 298 levels, and fewer than 1024
        // samples give none.
        for (std::size_t begin = 0; begin + n <= samples.size(); begin += hop) {
            const std::vector<double>& magnitudes = spectrum(samples.data() + begin);
            double energy = 0;
            for (std::size_t bin = firstBin; bin < magnitudes.size(); ++bin) energy += magnitudes[bin] * magnitudes[bin];
            // The tiny offset turns digital silence into -300 dB instead of minus infinity, which
            // would spoil the mean and the swing.
            levels.push_back(10 * std::log10(energy + 1e-30));
        }
        return levels;
    }

    /// The strongest modulation frequency of levels sampled at `rate`, scanned over 0.5…20 Hz.
    static double modulationFrequency(const std::vector<double>& levels, double rate) {
        // The mean is taken out first; otherwise the constant part of the levels would leak into
        // the lowest frequencies and could win the scan.
        double mean = 0;
        for (double level : levels) mean += level;
        mean /= static_cast<double>(levels.size());
        double best = 0;
        // Starting below zero lets the first frequency win even at zero power, so perfectly flat
        // levels return 0.5 and not 0.
        double bestPower = -1;
        for (double f = 0.5; f <= 20; f += 0.01) {
            double re = 0;
            double im = 0;
            for (std::size_t i = 0; i < levels.size(); ++i) {
                // Correlates the levels with a cosine and a sine, so the power found does not
                // depend on where in its cycle the LFO started.
                const double phase = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
                re += (levels[i] - mean) * std::cos(phase);
                im += (levels[i] - mean) * std::sin(phase);
            }
            if (re * re + im * im > bestPower) {
                bestPower = re * re + im * im;
                best = f;
            }
        }
        return best;
    }
    // Peak-to-peak range in dB. The levels must not be empty, as both iterators are dereferenced.
    static double swing(const std::vector<double>& levels) {
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        return *high - *low;
    }

    static inline std::unique_ptr<SynthPanelRig> rig;
    // Carried over between render calls, so that consecutive renders hand the sequencer one
    // continuous beat position.
    static inline double beat = 0;
};

TEST_F(LFOPanelHeard, LFOOneOnCutoffSwingsTheHighsAtItsRateAndItsSwitchStopsTheSwing) {
    LFOController panel;
    panel.setConductor(rig->env->conductor);
    panel.resize(1024, 280);
    panel.loadViewIfNeeded();
    panel.beginAppearance();
    panel.endAppearance();
    kxtest::ConductorEnvironment::pump();

    // Slot 0 is LFO 1's first destination, as the assertion on lfo1Dest1Param confirms.
    panel.didSelectDestination(P::cutoff, 0);
    kxtest::touches::tap(*panel.lfo1HzToggle, {4, 4});
    kxtest::touches::tap(*panel.lfoToggle, {4, 4});
    kxtest::ConductorEnvironment::pump();
    ASSERT_TRUE(conductor().instrument->lfoData->isLFO1Enabled.load());
    ASSERT_TRUE(conductor().instrument->isLFO1HertzEnabled.load());
    ASSERT_EQ(conductor().instrument->lfo1Dest1Param.load(), P::cutoff);
    // Read from the instrument after the Hz switch is on, so the test needs no knowledge of how
    // the knob's 0.6 maps to a rate.
    const double rate = conductor().instrument->lfoData->lfo1Rate.load();
    // These bounds keep the rate inside the 0.5 to 20 Hz scan, give over two periods in 3 s, and
    // keep a period (67 ms at 15 Hz) longer than the 21 ms analysis frame.
    ASSERT_GT(rate, 0.8);
    ASSERT_LT(rate, 15.0);

    conductor().keyboardNoteOn(48, 100, 0, 0);
    // Rendered and dropped, so the note's onset is not measured as a swing.
    render(static_cast<std::size_t>(0.2 * kRate));
    const std::vector<double> swinging = highBandLevels(render(static_cast<std::size_t>(3.0 * kRate)));
    EXPECT_GT(swing(swinging), 6.0) << "the highs do not swing";
    // The tolerance is 5 % of the rate but at least 0.1 Hz: 0.1 at 1 Hz, 0.3 at 6 Hz.
    EXPECT_NEAR(modulationFrequency(swinging, 100.0), rate, std::max(0.05 * rate, 0.1));

    kxtest::touches::tap(*panel.lfoToggle, {4, 4});
    EXPECT_FALSE(conductor().instrument->lfoData->isLFO1Enabled.load());
    // The note is still held; this 0.1 s gives the cutoff time to settle before the steady level
    // is measured.
    render(static_cast<std::size_t>(0.1 * kRate));
    const std::vector<double> still = highBandLevels(render(static_cast<std::size_t>(1.0 * kRate)));
    EXPECT_LT(swing(still), 1.0) << "still swinging after the switch";
    EXPECT_FLOAT_EQ(conductor().instrument->core->cutoffKnobPosition(), kCutoff);
}

TEST_F(LFOPanelHeard, A432OnTheAdvancedPanelsStepperPutsNote69At432Hz) {
    // Declared before the panel and so destroyed after it: the recording presenter is in place for
    // the panel's whole life.
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alerts(
        std::make_shared<platform::RecordingAlertPresenter>());
    // Opens the filter from the preset's 0.5 for this test; the next SetUp loads the preset again.
    conductor().applyParameterChange(*conductor().cutoffControl.param(), 1.0f);
    HackController panel;
    panel.setConductor(rig->env->conductor);
    panel.resize(1024, 280);
    panel.loadViewIfNeeded();
    panel.didShowTips = true;
    panel.beginAppearance();
    panel.endAppearance();
    kxtest::ConductorEnvironment::pump();
    // Eight steps down from 440, 1 Hz a tap. The start holds only because TearDown puts the tuning
    // back.
    for (int i = 0; i < 8; ++i) kxtest::touches::tap(*panel.minusTuningButton, {4, 4});
    ASSERT_EQ(panel.tuningStepper->text(), "432 Hz");

    conductor().keyboardNoteOn(69, 100, 0, 0);
    constexpr std::size_t begin = 4800;
    constexpr std::size_t n = 65536;
    const std::vector<float> held = render(begin + n);
    // The first 0.1 s is skipped. 65536 samples space the bins about 0.73 Hz apart, and the 0.5 Hz
    // tolerance is narrow enough to reject a tuning one step off, such as 431 Hz.
    EXPECT_NEAR(kxtest::peakFrequency(held, begin, n, kRate), 432.0, 0.5);
}

} // namespace lfo_panel_heard_test
