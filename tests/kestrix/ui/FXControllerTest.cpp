// The effects panel on a real conductor: its 23 bindings, the stepped labels' wrap-round with
// the label following only the change that comes back, the bit-rate controls dimmed while the
// crusher is off whatever switched it, and the phone fonts.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/FXController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"

namespace fx_controller_test {

using P = BaseParameter;

// Drives an FXController against the conductor of the shared test environment and checks both
// directions of the binding. A touch writes the parameter at once, while the panel's labels and
// dimming follow only after pump has delivered the change, so the tests pump between acting and
// checking the panel. Panels are built by one helper that runs loading and appearance in order;
// tests that touch controls also show the panel. Device injection is global, so it is cleared
// after each test.
class EffectsPanel : public kxtest::PanelConductorSuite {
protected:
    // Covers the tests that leave early: a failed ASSERT returns from the test body before its own
    // clearInjection call is reached.
    void TearDown() override { platform::DeviceInfo::clearInjection(); }

    static void pump() { kxtest::ConductorEnvironment::pump(); }
    // Order matters: the size and conductor are set before the view loads, so loading and
    // appearance already see them, and the closing pump delivers what they queued. The panel is
    // not made visible here. Passing false for withConductor leaves the panel unbound while the
    // environment's conductor still exists for comparison.
    static std::unique_ptr<FXController> shown(int width = FXController::kPadWidth, bool withConductor = true) {
        auto panel = std::make_unique<FXController>();
        panel->resize(width, FXController::kHeight);
        if (withConductor) panel->setConductor(env->conductor);
        panel->loadViewIfNeeded();
        panel->beginAppearance();
        panel->endAppearance();
        pump();
        return panel;
    }

};

TEST_F(EffectsPanel, TwentyThreeControlsInTableOrder) {
    const auto panel = shown();
    const std::vector<BaseParameter> expected{
        P::unisonEnable, P::unisonDetune,  P::unisonType,   P::chorusEnable, P::chorusRate,    P::chorusDepth,
        P::chorusMix,    P::tremoloRate,   P::tremoloDepth, P::glideTime,    P::monoEnable,    P::ringModEnable,
        P::ringModDepth, P::ringModMix,    P::fmModeEnable, P::fmDestination, P::fmPitch,      P::fmDropTime,
        P::crushEnable,  P::crushAmount,   P::crushBitRate, P::tempoSyncEnable, P::unisonStereo,
    };
    const auto controls = panel->controls();
    // Stops the test on a size mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(controls.size(), expected.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        ASSERT_NE(controls[i]->parameter(), nullptr) << i;
        EXPECT_EQ(controls[i]->parameter()->baseParameter(), expected[i]) << i;
    }
    EXPECT_TRUE(panel->bitRateStepParamLabel->isBitRateLabel);
    EXPECT_TRUE(panel->fmDestinationStepper->isDestinationLabel);
    EXPECT_TRUE(panel->unisonTypeParamLabel->isUnisonLabel);
    EXPECT_TRUE(panel->bitRateStepParamLabel->roundedCorners);
}

// Each case puts a parameter on a start step, taps one button and looks twice: before the pump
// only the parameter may have changed, after it the label must have followed.
TEST_F(EffectsPanel, SteppedLabelsWrapRoundAndShowOnlyTheChangeThatComesBack) {
    const auto panel = shown();
    panel->show();
    struct Case {
        const char* what;
        InstrumentParameter Conductor::*field;
        StepParamLabel* FXController::*label;
        StepTouchButton* FXController::*button;
        double steps;
        double startStep;
        float written;
    };
    // Parameters hold the step divided by the number of steps. Plus at 5 of 5 wraps to 0.0 and
    // minus at 0 wraps to 1.0, while the last two cases move without wrapping: unison minus at 3
    // of 4 goes to step 2, written as 0.5.
    const std::vector<Case> cases{
        {"bit rate plus at 5", &Conductor::crushBitRateControl, &FXController::bitRateStepParamLabel,
         &FXController::rightBitrateButton, 5, 5, 0.0f},
        {"bit rate minus at 0", &Conductor::crushBitRateControl, &FXController::bitRateStepParamLabel,
         &FXController::leftBitrateButton, 5, 0, 1.0f},
        {"destination plus at 2", &Conductor::fmDestinationControl, &FXController::fmDestinationStepper,
         &FXController::rightDestinationButton, 2, 2, 0.0f},
        {"destination minus at 0", &Conductor::fmDestinationControl, &FXController::fmDestinationStepper,
         &FXController::leftDestinationButton, 2, 0, 1.0f},
        {"destination plus at 1", &Conductor::fmDestinationControl, &FXController::fmDestinationStepper,
         &FXController::rightDestinationButton, 2, 1, 1.0f},
        {"unison minus at 3", &Conductor::unisonTypeControl, &FXController::unisonTypeParamLabel,
         &FXController::leftUnisonButton, 4, 3, 0.5f},
    };
    // The bit-rate buttons are blocked while the crusher is off, so it is switched on before they
    // are tapped.
    conductor().crushEnableControl.param()->setValue(1);
    for (const Case& c : cases) {
        (conductor().*c.field).param()->setValue(static_cast<float>(c.startStep / c.steps));
        // Brings the label to the start step first; otherwise the check after the tap could not
        // tell a late start value from an early move.
        pump();
        StepParamLabel& label = *(panel.get()->*c.label);
        ASSERT_DOUBLE_EQ(label.stepValue, c.startStep) << c.what;
        kxtest::touches::tap(*(panel.get()->*c.button), {5, 5});
        EXPECT_NEAR((conductor().*c.field).param()->value(), c.written, 1e-6) << c.what;
        EXPECT_DOUBLE_EQ(label.stepValue, c.startStep) << c.what << ": the label moved before the change came back";
        pump();
        // Converts back to a step: 0.5 times 4 expects the unison label at 2.
        EXPECT_DOUBLE_EQ(label.stepValue, c.written * c.steps) << c.what;
    }
}

// Calls the touch handlers directly on an unbound panel. The destination must keep its value in
// the environment's conductor, and the label's full alpha shows that no crusher state was applied
// to it.
TEST_F(EffectsPanel, WithoutConductorTheButtonsChangeNothing) {
    const auto panel = shown(FXController::kPadWidth, false);
    const float before = conductor().fmDestinationControl.param()->value();
    panel->plusDestinationTouchDown();
    panel->plusBitRateTouchDown();
    panel->minusUnisonTouchDown();
    pump();
    EXPECT_EQ(conductor().fmDestinationControl.param()->value(), before);
    EXPECT_DOUBLE_EQ(panelsections::alpha(*panel->bitRateStepParamLabel), 1.0) << "the crusher state was read";
}

TEST_F(EffectsPanel, TheCrusherOffDimsAndBlocksTheBitRateControlsFromAnySource) {
    // Switched off before the panel exists, so the first check covers the state picked up at
    // appearance rather than a later change.
    conductor().crushEnableControl.param()->setValue(0);
    pump();
    const auto panel = shown();
    panel->show();
    // Checks the label and both buttons together, for alpha (0.5 when dimmed) and for whether
    // touches are enabled; source names the step in a failure message.
    const auto expectDimmed = [&](bool dimmed, const char* source) {
        for (QWidget* view : {static_cast<QWidget*>(panel->bitRateStepParamLabel),
                              static_cast<QWidget*>(panel->leftBitrateButton),
                              static_cast<QWidget*>(panel->rightBitrateButton)}) {
            EXPECT_DOUBLE_EQ(panelsections::alpha(*view), dimmed ? 0.5 : 1.0) << source;
            EXPECT_EQ(panelsections::touchesEnabled(*view), !dimmed) << source;
        }
    };
    expectDimmed(true, "off at appearance");

    kxtest::touches::tap(*panel->crusherToggle, {5, 5});
    pump();
    expectDimmed(false, "switched on");
    kxtest::touches::tap(*panel->crusherToggle, {5, 5});
    pump();
    expectDimmed(true, "switched off");

    // The preset carries the crusher switch as its single parameter value, keyed by the identifier
    // prefix followed by the parameter's key. The crusher is off at this point, so the panel has a
    // change to follow.
    InstrumentPreset on("Crushed");
    on.parameterValues = {{std::string(InstrumentParameter::identifierPrefix) + std::string(P(P::crushEnable).key()), 1}};
    conductor().loadPreset(on);
    env->advance(0.2);
    expectDimmed(false, "a preset");

    conductor().crushEnableControl.addMidiController(22);
    // Controller 22 has just been mapped to the crusher switch, and the zero value turns it off.
    // The empty sync then waits on the MIDI processing queue, so the change has been made before
    // pump delivers it to the panel.
    conductor().receivedMIDIController(22, 0, 0, std::nullopt, 0);
    conductor().midiProcessingQueue->sync([] {});
    pump();
    expectDimmed(true, "MIDI");
    // Drops the mapping so that controller 22 no longer drives the crusher once this step is done.
    conductor().crushEnableControl.removeAllMidiControllers();

    // A blocked button takes no touch.
    const float rate = conductor().crushBitRateControl.param()->value();
    // The click needs an exposed window. The crusher is still off from the MIDI step, so the rate
    // read just above must come back exactly equal.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QTest::mouseClick(panel->rightBitrateButton, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(conductor().crushBitRateControl.param()->value(), rate);
}

TEST_F(EffectsPanel, PhoneFontsAt812And811) {
    struct Case {
        platform::InterfaceIdiom idiom;
        int width;
        int label, title;
    };
    // On a phone, width 812 alone gives 9 and 13; narrower ones give 8 and 12, and 813 gives 10
    // and 12. The pad at 700 also gives 10 and 12, which shows that width alone does not select
    // the small fonts.
    const std::vector<Case> cases{
        {platform::InterfaceIdiom::Phone, 812, 9, 13},
        {platform::InterfaceIdiom::Phone, 811, 8, 12},
        {platform::InterfaceIdiom::Phone, 667, 8, 12},
        {platform::InterfaceIdiom::Phone, 813, 10, 12},
        {platform::InterfaceIdiom::Pad, 700, 10, 12},
    };
    for (const Case& c : cases) {
        // Injected before the panel is built, so that loading and appearance already run under
        // this idiom and width.
        platform::DeviceInfo::inject(c.idiom, c.width, 375);
        const auto panel = shown(c.width);
        std::vector<TitleLabel*> titles;
        collectTitleLabels(panel.get(), titles);
        std::vector<QLabel*> labels;
        collectLabels(panel.get(), labels);
        ASSERT_FALSE(titles.empty());
        QLabel* caption = nullptr;
        // Finds the caption by its text, and the last match wins. Renaming DETUNE on the panel
        // would trip the null check below rather than the font checks.
        for (QLabel* label : labels)
            if (label->text() == "DETUNE") caption = label;
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->font().pixelSize(), c.label) << c.width;
        EXPECT_EQ(titles.front()->font().pixelSize(), c.title) << c.width;
        platform::DeviceInfo::clearInjection();
    }
}

} // namespace fx_controller_test
