// The main and effects panels heard: a held saw rendered offline through finalDCBlock while the
// panels' controls are worked with QTest. The cutoff knob dragged down takes the highs away, the
// reverb switch leaves a tail after the note, the tremolo depth knob puts an amplitude
// modulation at the tremolo node's rate on the output, and a preset load moves every bound
// control of both panels.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/ViewControllers/FXController.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace synth_panels_heard_test {

using P = BaseParameter;
using Rig = kxtest::SynthPanelRig;

// One rig serves the whole suite, while each test gets new panels over it. Sound and parameters
// therefore carry over from test to test unless SetUp and TearDown reset them.
class SynthPanelsHeard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static local makes the guard install once per process, even if the suite is set up
        // again in a repeated run. The comma expression only gives it a value to hold.
        static const bool guarded = (kxtest::RenderGuard::install(), true);
        (void)guarded;
        rig = new Rig();
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    void SetUp() override {
        kxtest::RenderGuard::take();
        // The preset goes in before the panels exist, so each test starts from the same values
        // whatever the one before did. The wait of 1.2 s is well past the 0.3 s after which a load
        // sets the main volume.
        rig->conductor().loadPreset(Rig::sawPreset());
        rig->env->advance(1.2);
        main = std::make_unique<MainController>();
        fx = std::make_unique<FXController>();
        for (ControlPanel* panel : {static_cast<ControlPanel*>(main.get()), static_cast<ControlPanel*>(fx.get())}) {
            // The conductor is handed over before the view loads, as the controls bind to its
            // parameters. Both panels then pass through the same appearance calls as on screen.
            panel->setConductor(rig->env->conductor);
            panel->loadViewIfNeeded();
            panel->show();
            panel->beginAppearance();
            panel->endAppearance();
        }
        // The mouse events of the tests need an exposed window. A failed ASSERT here skips the
        // test's body, but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        kxtest::ConductorEnvironment::pump();
    }
    void TearDown() override {
        // The notes end and four more cycles are rendered while the panels are still alive, so the
        // shared rig is not left sounding for the next test. The guard is checked last, so it also
        // covers this rendering and the panels' destruction.
        conductor().endAllNotesFromMIDI(true);
        rig->render(4 * Rig::kCycle);
        main.reset();
        fx.reset();
        kxtest::RenderGuard::expectClean();
    }

    static Conductor& conductor() { return rig->conductor(); }
    /// Energy of the spectrum above `hertz` in samples[begin, begin + n).
    static double energyAbove(const std::vector<float>& samples, std::size_t begin, std::size_t n, double hertz) {
        const std::vector<float> block(samples.begin() + static_cast<long>(begin),
                                       samples.begin() + static_cast<long>(begin + n));
        const std::vector<double> magnitudes = kxtest::magnitudeSpectrum(block, n);
        double energy = 0;
        // Bin k of an n-point spectrum lies at k * kRate / n hertz. The bin at exactly the limit
        // is not counted.
        for (std::size_t bin = 0; bin < magnitudes.size(); ++bin)
            if (double(bin) * Rig::kRate / double(n) > hertz) energy += magnitudes[bin] * magnitudes[bin];
        return energy;
    }
    /// Drags `knob` with the mouse from its centre by `dx` points in steps of ten.
    static void dragKnob(QWidget& knob, int dx) {
        const QPoint centre = knob.rect().center();
        QTest::mousePress(&knob, Qt::LeftButton, Qt::NoModifier, centre);
        const int step = dx < 0 ? -10 : 10;
        // For dx = -160 this sends sixteen moves, -10 to -160, and the release lands on the same
        // point as the last of them. With a dx that is no multiple of ten, the rest of the way
        // would be carried by the release alone.
        for (int moved = step; std::abs(moved) <= std::abs(dx); moved += step)
            QTest::mouseMove(&knob, centre + QPoint(moved, 0));
        QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, centre + QPoint(dx, 0));
    }

    static inline Rig* rig = nullptr;
    std::unique_ptr<MainController> main;
    std::unique_ptr<FXController> fx;
};

TEST_F(SynthPanelsHeard, DraggingTheCutoffKnobDownTakesTwentyDecibelsOffAboveFourKilohertz) {
    // The expected end value of the drag is counted from here, so the test stops at once if the
    // preset does not open the filter fully.
    ASSERT_DOUBLE_EQ(main->cutoffKnob->knobValue(), 1.0);
    conductor().keyboardNoteOn(45, 110, 0, 0);
    constexpr std::size_t n = 8192;
    // The first 4800 frames let the attack pass and are left out of the measurement. The 8192
    // after them are analysed.
    const std::vector<float> open = rig->render(4800 + n);
    const double before = energyAbove(open, 4800, n, 4000);
    ASSERT_GT(before, 0) << "the saw is not heard";

    dragKnob(*main->cutoffKnob, -160); // 0.005 per point: from 1 to 0.2
    // The parameter has to follow the mouse directly, before the main queue runs. The knob's own
    // value is read only after the pump below.
    EXPECT_NEAR(conductor().cutoffControl.param()->value(), 0.2f, 1e-4);
    // The note is still held from before the drag, so both measurements hear the same saw and
    // differ only by the cutoff.
    const std::vector<float> closed = rig->render(4800 + n);
    const double after = energyAbove(closed, 4800, n, 4000);
    // These are energies, so the factor is 10 and not 20: -20 dB means at most one hundredth of
    // the energy is left. If nothing is left at all, the logarithm is minus infinity and the check
    // still passes.
    EXPECT_LE(10 * std::log10(after / before), -20.0) << "before " << before << ", after " << after;
    kxtest::ConductorEnvironment::pump();
    EXPECT_NEAR(main->cutoffKnob->knobValue(), 0.2, 1e-4);
}

TEST_F(SynthPanelsHeard, TheReverbSwitchLeavesATailAfterTheNote) {
    // Plays 0.3 s of the note, stops it and measures the level from 0.1 s to 0.5 s after the stop.
    // Leaving out the first 0.1 s keeps the note's own release from counting as a tail. The same
    // steps run dry and wet, so the two numbers compare.
    const auto tailAfterNote = [] {
        conductor().keyboardNoteOn(57, 110, 0, 0);
        rig->render(static_cast<std::size_t>(0.3 * Rig::kRate));
        conductor().stopNote(57, 0);
        const std::vector<float> tail = rig->render(static_cast<std::size_t>(0.5 * Rig::kRate));
        return Rig::rms(tail, static_cast<std::size_t>(0.1 * Rig::kRate), tail.size());
    };
    const double dry = tailAfterNote();
    EXPECT_LT(dry, 1e-4) << "a tail without reverb";

    QTest::mouseClick(main->verbToggle, Qt::LeftButton);
    ASSERT_EQ(conductor().reverbEnableControl.param()->value(), 1.0f);
    const double wet = tailAfterNote();
    EXPECT_GT(wet, 1e-3) << "no reverb tail";
    // The floor of 1e-7 keeps a silent dry run from making the bound zero. The ratio is the
    // stricter check once dry passes about 3.3e-5: at 9e-5, wet has to exceed 2.7e-3 and not just
    // 1e-3.
    EXPECT_GT(wet, 30 * std::max(dry, 1e-7));
}

TEST_F(SynthPanelsHeard, TheTremoloDepthKnobModulatesTheOutputAtTheTremoloRate) {
    conductor().tempoSyncEnableControl.param()->setValue(0);
    conductor().tremoloRateControl.param()->setValue(0.5f);
    kxtest::ConductorEnvironment::pump();
    // At the 0.005 per point of the cutoff drag, 200 points would cover the whole range, so 220
    // runs past the end and the value has to stop at 1.
    dragKnob(*fx->tremoloDepthKnob, 220); // from 0 to 1
    ASSERT_NEAR(conductor().tremoloDepthControl.param()->value(), 1.0f, 1e-6);
    // The expected rate is read from the running node and not worked out from the 0.5 set above,
    // so the test does not depend on how the parameter maps to hertz. The bounds keep it in a
    // range the block levels can resolve.
    const double rate = conductor().instrument->core->tremolo()->frequency();
    ASSERT_GT(rate, 0.5);
    ASSERT_LT(rate, 40.0);

    conductor().keyboardNoteOn(57, 110, 0, 0);
    rig->render(4800);
    // The level in blocks of 64 frames, long enough for several periods.
    constexpr std::size_t block = 64, blocks = 4096;
    const std::vector<float> out = rig->render(block * blocks);
    std::vector<float> level;
    // One RMS per 64 frames turns the output into a curve of its loudness, a signal of its own
    // with a sample rate of kRate / 64.
    for (std::size_t b = 0; b < blocks; ++b) level.push_back(static_cast<float>(Rig::rms(out, b * block, (b + 1) * block)));
    double mean = 0;
    for (const float l : level) mean += l;
    mean /= double(level.size());
    // Without taking the mean off, the constant part of the level would be the largest peak and
    // hide the modulation.
    for (float& l : level) l = static_cast<float>(l - mean);
    const double found = kxtest::peakFrequency(level, 0, blocks, Rig::kRate / block);
    // The allowance is 5 percent of the rate or one bin of the level's spectrum, kRate / (64 *
    // 4096), whichever is larger, since no peak can be placed more finely than its bin.
    EXPECT_NEAR(found, rate, std::max(0.05 * rate, Rig::kRate / block / blocks)) << "tremolo at " << rate << " Hz";
    double low = 1e9, high = 0;
    for (const float l : level) {
        // The mean is added back because the ratio of quietest to loudest block means something
        // only for the real levels.
        low = std::min<double>(low, l + mean);
        high = std::max<double>(high, l + mean);
    }
    EXPECT_LT(low, 0.3 * high) << "the depth is not full";
}

TEST_F(SynthPanelsHeard, APresetLoadMovesEveryBoundControlOfBothPanels) {
    // A value per bound parameter that each control can show exactly.
    InstrumentPreset preset = Rig::sawPreset();
    preset.name = "Everything";
    std::vector<std::pair<BaseParameter, float>> values;
    int i = 0;
    for (ControlPanel* panel : {static_cast<ControlPanel*>(main.get()), static_cast<ControlPanel*>(fx.get())}) {
        for (ParameterController* control : panel->controls()) {
            const BaseParameter parameter = control->parameter()->baseParameter();
            // Values climb by 0.02 from control to control: 0.1, 0.12, 0.14 and so on. Two
            // controls bound to each other's parameters would therefore show up. The index also
            // advances for controls whose value is replaced just below.
            float value = 0.1f + 0.02f * float(i++);
            if (dynamic_cast<ToggleSwitchPirrow*>(control) != nullptr) value = 1.0f;
            if (dynamic_cast<FilterWavePicker*>(control) != nullptr) value = 0.5f;
            if (parameter == P::crushBitRate) value = 0.4f;
            if (parameter == P::fmDestination) value = 0.5f;
            if (parameter == P::unisonType) value = 0.75f;
            values.emplace_back(parameter, value);
        }
    }
    for (const auto& [parameter, value] : values) {
        // The saw preset may already hold a pair for this parameter, so it is removed first and
        // the preset ends up with one value per identifier. This relies on each parameter having
        // one control: a second entry would replace the first here, while the check below looks up
        // the first.
        std::erase_if(preset.parameterValues, [parameter](const ParameterValuePair& p) {
            return p.identifier() == std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key());
        });
        preset.parameterValues.push_back(Rig::pair(parameter, value));
    }
    conductor().loadPreset(preset);
    rig->env->advance(0.1); // the preset applied, "PresetLoaded" posted, the main queue run
    // The main volume is set 0.3 s after the load, past its mute.
    rig->env->advance(0.3);

    for (ControlPanel* panel : {static_cast<ControlPanel*>(main.get()), static_cast<ControlPanel*>(fx.get())}) {
        for (ParameterController* control : panel->controls()) {
            const BaseParameter parameter = control->parameter()->baseParameter();
            // The search cannot come up empty, because values was filled from the same controls of
            // the same panels.
            const float expected = std::find_if(values.begin(), values.end(), [parameter](const auto& v) {
                                       return v.first == parameter;
                                   })->second;
            const std::string key(parameter.key());
            // The type of the control decides how its shown value is read. A control of none of
            // these four types is passed over without a check.
            if (auto* knob = dynamic_cast<ImageKnob*>(control)) {
                EXPECT_NEAR(knob->knobValue(), expected, 1e-6) << key;
            } else if (auto* toggle = dynamic_cast<ToggleSwitchPirrow*>(control)) {
                EXPECT_EQ(toggle->value(), 1.0) << key;
            } else if (auto* label = dynamic_cast<StepParamLabel*>(control)) {
                EXPECT_NEAR(label->value(), expected, 1e-6) << key;
            } else if (auto* picker = dynamic_cast<FilterWavePicker*>(control)) {
                EXPECT_NEAR(picker->value(), expected, 1e-6) << key;
            }
        }
    }
    // The loop compares control values only, so this label's text is checked on its own. The
    // filter picker was given 0.5, the middle of its three choices.
    EXPECT_EQ(main->cutoffLabel->text(), "HIPASS");
}

} // namespace synth_panels_heard_test
