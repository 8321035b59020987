// The sequencer panel on a real conductor (virtual time, the main queue pumped by hand): steps
// transposed by buttons and typing, total steps and destination at their ends, the reset written
// into the parameters, the sounding step's highlight, the lock and free-running switches and
// their pop-ups, the locked sequence replayed, the tip, the bonus pop-up, the phone fonts, and
// hostile beats and typed texts.

#include <gtest/gtest.h>

#include <QLabel>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"

namespace seq_panel_test {

using P = BaseParameter;

// Runs the panel against a real conductor. Tests act through touches, parameters or posted
// notifications, pump the main queue, and then compare three places that must agree: the
// parameter, the sequencer and the control on screen.
class SeqPanel : public ::testing::Test {
protected:
    // The conductor is set before the view loads and appears, so the panel has its parameters from
    // the first refresh. Marking the tips as shown keeps the tip bubble out of tests that are not
    // about it.
    void SetUp() override {
        panel = std::make_unique<SeqController>();
        panel->setConductor(env.conductor);
        panel->didShowTips = true;
        panel->loadViewIfNeeded();
        panel->show();
        appear();
    }
    // The panel goes first, and the pump then runs whatever it left in the queue while the
    // conductor still exists. The injected device and the main loop are global, so they are
    // restored for the next test.
    void TearDown() override {
        panel.reset();
        env.pump();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    // Begin and end belong together as one appearance; the pump then delivers what the panel
    // posted meanwhile. disappear() does not pump, so a test that needs the queue emptied must do
    // it itself.
    void appear() {
        panel->beginAppearance();
        panel->endAppearance();
        env.pump();
    }
    void disappear() {
        panel->beginDisappearance();
        panel->endDisappearance();
    }
    Conductor& conductor() { return *env.conductor; }
    PirrowSequencer& seq() { return *env.conductor->instrument->seq; }
    // Reads what the parameter tree holds, which can differ from what was written: the division is
    // moved to the nearest choice the tree offers, as the reset test shows.
    float value(BaseParameter parameter) { return conductor().control(parameter)->param()->value(); }
    // Writes as a preset or host would, past the panel's controls. Without the pump the labels and
    // switches would still show the old value.
    void set(BaseParameter parameter, float v) {
        conductor().control(parameter)->param()->setValue(v);
        env.pump();
    }
    /// Presses the panel's button with `tag`.
    void press(int tag) {
        // The cast gives null for a missing tag as well as for a view of another type. ASSERT_NE
        // leaves only this helper, so the calling test carries on after a failure here.
        auto* button = dynamic_cast<PresetUIButton*>(panel->viewWithTag(tag));
        ASSERT_NE(button, nullptr) << tag;
        kxtest::touches::tap(*button, QPointF(10, 10));
        env.pump();
    }
    // Posts a beat in the name of the instrument `uid`; without a position the key is left out
    // altogether. The pump comes before the return, while the uid passed by address is still
    // alive.
    void beat(std::optional<int> position, const std::string& uid) {
        platform::UserInfo info;
        if (position) info[AppUserInfoKey::beatPosition] = *position;
        LocalNotificationCenter::shared().center->post(AppNotification::sequencerBeatOn, &uid, info);
        env.pump();
    }
    void beat(std::optional<int> position) { beat(position, conductor().instrument->uid); }
    // Steps count from 1 here, as in the tags (step 3 has tag 203), while the sequencer's own
    // methods count from 0.
    SeqToggleSwitch* toggle(int step) { return dynamic_cast<SeqToggleSwitch*>(panel->viewWithTag(200 + step)); }
    /// The steps whose switch is lit (1…16).
    std::vector<int> lit() {
        // Switches that are not lit are checked as well: they must have the plain black border of
        // width 1. A half-restored switch, say width 2 in another colour, therefore fails the test
        // instead of passing as unlit.
        std::vector<int> steps;
        for (int n = 1; n <= 16; ++n) {
            SeqToggleSwitch* t = toggle(n);
            if (t->borderWidth == 2 && t->borderColor == SeqController::kHighlightColour) {
                steps.push_back(n);
            } else {
                EXPECT_EQ(t->borderWidth, 1) << n;
                EXPECT_EQ(t->borderColor, QColor(Qt::black)) << n;
            }
        }
        return steps;
    }

    // Declared before the panel, so the conductor outlives it on destruction too.
    kxtest::ConductorEnvironment env;
    std::unique_ptr<SeqController> panel;
};

TEST_F(SeqPanel, FindsItsSixteenStepsByTagAndBindsThirtySevenControls) {
    ASSERT_EQ(panel->stepParamLabels.size(), 16u);
    ASSERT_EQ(panel->stepToggles.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        // Tags and raw parameter values both run on without gaps, so step i + 1 is found by adding
        // i to the first of each. Inserting a value between two step parameters would break this
        // pairing.
        EXPECT_EQ(panel->stepParamLabels[static_cast<std::size_t>(i)], panel->viewWithTag(501 + i));
        EXPECT_EQ(panel->stepParamLabels[static_cast<std::size_t>(i)]->parameter()->baseParameter(),
                  P::fromRawValue(P::seqStep1Offset + i));
        EXPECT_EQ(toggle(i + 1)->parameter()->baseParameter(), P::fromRawValue(P::seqStep1Toggle + i));
        EXPECT_NE(dynamic_cast<PresetUIButton*>(panel->viewWithTag(301 + i)), nullptr);
        EXPECT_NE(dynamic_cast<PresetUIButton*>(panel->viewWithTag(401 + i)), nullptr);
    }
    const auto controls = panel->controls();
    // Sixteen offsets, sixteen switches and five general controls make 37. The general ones come
    // first, from the enable switch at index 0 to the destination at index 4.
    ASSERT_EQ(controls.size(), 37u);
    EXPECT_EQ(controls[0]->parameter()->baseParameter(), P(P::seqEnable));
    EXPECT_EQ(controls[4]->parameter()->baseParameter(), P(P::seqDestination));
}

TEST_F(SeqPanel, StepsTransposeByButtonsAndTypingWithinTwoOctaves) {
    // Replaces the alert service for the length of this test, so alerts are recorded and can be
    // answered from code. The cast below relies on it, and the reference is valid while `scoped`
    // lives.
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> scoped(
        std::make_shared<platform::RecordingAlertPresenter>());
    auto& alerts = static_cast<platform::RecordingAlertPresenter&>(platform::Alerts::current());
    // Index 2 is step 3: its buttons have tags 303 and 403, its parameter is seqStep3Offset, and
    // the sequencer knows it as step 2.
    StepParamLabel* label = panel->stepParamLabels[2];

    press(303);
    // An offset is stored as (offset + 24) / 48, so one press up from 0 gives 25/48.
    EXPECT_FLOAT_EQ(value(P::seqStep3Offset), 25.0f / 48);
    EXPECT_EQ(seq().stepOffset(2), 1);
    EXPECT_EQ(label->text(), "1"); // the label follows the change notification
    press(403);
    press(403);
    EXPECT_EQ(seq().stepOffset(2), -1);
    EXPECT_EQ(label->text(), "-1");

    set(P::seqStep3Offset, 1.0f);
    EXPECT_EQ(label->text(), "24");
    // A press at the upper end leaves the value at 1; it neither wraps round nor goes past 24.
    press(303);
    EXPECT_FLOAT_EQ(value(P::seqStep3Offset), 1.0f);
    EXPECT_EQ(seq().stepOffset(2), 24);

    // The typed entry: title, message and the step's offset as placeholder.
    kxtest::touches::tap(*label, QPointF(5, 5));
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const platform::Alert& alert = alerts.alerts().back();
    EXPECT_EQ(alert.title, "Step 3 (semi-tone):");
    EXPECT_EQ(alert.message, "-24 to 24");
    ASSERT_TRUE(alert.textField.has_value());
    EXPECT_EQ(alert.textField->placeholder, "24");
    ASSERT_EQ(alert.actions.size(), 1u);
    EXPECT_EQ(alert.actions[0].title, "Done");
    EXPECT_TRUE(alerts.tap("Done", "-7"));
    env.pump();
    EXPECT_EQ(seq().stepOffset(2), -7);
    EXPECT_EQ(label->text(), "-7");

    struct Typed {
        const char* text;
        double offset;
    };
    // The order matters, because a refused text keeps the offset left by the case before it. "30"
    // is clamped to 24, so "abc" expects 24; "+3" sets 3, which the refused texts at the end then
    // keep. "inf" and "1e999" are refused and not clamped to 24.
    const Typed cases[] = {{"30", 24}, {"abc", 24}, {"-100.5", -24}, {"+3", 3}, {"2.6", 3}, {"", 3},
                           {"nan", 3}, {"1e999", 3}, {"inf", 3},     {"7 semitones", 3}};
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.text);
        panel->showStepOffsetEntry(2);
        EXPECT_TRUE(alerts.tap("Done", c.text));
        env.pump();
        EXPECT_EQ(seq().stepOffset(2), c.offset);
        EXPECT_TRUE(std::isfinite(value(P::seqStep3Offset)));
    }
    // Ten thousand nines are too large for a double and count as refused, like "1e999"; the row of
    // letters is no number at all. Both leave the 3 from the table.
    panel->showStepOffsetEntry(2);
    EXPECT_TRUE(alerts.tap("Done", std::string(10000, '9')));
    panel->showStepOffsetEntry(2);
    EXPECT_TRUE(alerts.tap("Done", std::string(10000, 'x')));
    env.pump();
    EXPECT_EQ(seq().stepOffset(2), 3);
}

TEST_F(SeqPanel, TotalStepsStopAtTheirEndsAndTheDestinationWrapsAround) {
    set(P::seqTotalSteps, 0.0f);
    // Totals of 1 to 16 are stored as (total - 1) / 15: 0 is one step, 1/15 is two and 1 is
    // sixteen.
    EXPECT_EQ(panel->seqStepsStepper->text(), "1");
    panel->minusTotalStepsTouchDown();
    env.pump();
    EXPECT_FLOAT_EQ(value(P::seqTotalSteps), 0.0f);
    panel->plusTotalStepsTouchDown();
    env.pump();
    EXPECT_FLOAT_EQ(value(P::seqTotalSteps), 1.0f / 15);
    EXPECT_EQ(seq().steps(), 2);
    set(P::seqTotalSteps, 1.0f);
    panel->plusTotalStepsTouchDown();
    env.pump();
    EXPECT_FLOAT_EQ(value(P::seqTotalSteps), 1.0f);
    EXPECT_EQ(panel->seqStepsStepper->text(), "16");

    set(P::seqDestination, 0.0f);
    EXPECT_EQ(panel->seqDestinationStepper->text(), "BOTH");
    const struct {
        bool plus;
        float value;
        const char* shown;
    } moves[] = {{false, 1.0f, "OSC 2"}, {false, 0.5f, "OSC 1"}, {false, 0.0f, "BOTH"}, {true, 0.5f, "OSC 1"},
                 {true, 1.0f, "OSC 2"},  {true, 0.0f, "BOTH"}};
    // Starting from BOTH, three presses down and three up visit the three destinations in both
    // directions. The first press down wraps from 0 to 1, and the last press up wraps from 1 to 0.
    for (const auto& move : moves) {
        if (move.plus) panel->plusDestinationTouchDown();
        else panel->minusDestinationTouchDown();
        env.pump();
        EXPECT_FLOAT_EQ(value(P::seqDestination), move.value);
        EXPECT_EQ(panel->seqDestinationStepper->text(), move.shown);
    }
}

TEST_F(SeqPanel, ResetWritesEveryStepIntoItsParameterSoTheNextAppearanceAgrees) {
    // Starts far from the reset state: steps alternate between off and on, and the offsets cycle
    // through -24, -12, 0, 12 and 24.
    for (int i = 0; i < 16; ++i) {
        set(P::fromRawValue(P::seqStep1Toggle + i).value(), i % 2 == 0 ? 0.0f : 1.0f);
        set(P::fromRawValue(P::seqStep1Offset + i).value(), (i % 5) / 4.0f);
    }
    set(P::seqTotalSteps, 0.2f);
    set(P::seqDestination, 0.5f);
    set(P::seqGate, 0.3f);
    set(P::seqDivision, 0.1f);

    panel->resetTapped();
    env.pump();
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // Parameter and sequencer are checked side by side. A reset that reached the sequencer
        // alone would be undone by the next appearance, which reads the parameters.
        EXPECT_EQ(value(P::fromRawValue(P::seqStep1Toggle + i).value()), 1.0f);
        EXPECT_EQ(seq().isStepOn(i), 1);
        // 0.5 is the stored form of offset 0, from (0 + 24) / 48. It is exact in a float, so a
        // plain comparison is enough.
        EXPECT_EQ(value(P::fromRawValue(P::seqStep1Offset + i).value()), 0.5f);
        EXPECT_EQ(seq().stepOffset(i), 0);
        EXPECT_EQ(panel->stepParamLabels[static_cast<std::size_t>(i)]->text(), "0");
    }
    EXPECT_EQ(value(P::seqTotalSteps), 1.0f);
    EXPECT_EQ(seq().steps(), 16);
    EXPECT_EQ(value(P::seqDestination), 0.0f);
    EXPECT_EQ(value(P::seqGate), 1.0f);
    // 0.7 written; the tree answers the division it selects (1/16 dotted, position 11/16).
    EXPECT_FLOAT_EQ(value(P::seqDivision), 11.0f / 16);

    // The next appearance refreshes from the parameters: every step still on.
    disappear();
    appear();
    for (int n = 1; n <= 16; ++n) {
        // A switch's value and its selected look are separate states, and the refresh has to set
        // both.
        EXPECT_EQ(toggle(n)->value(), 1) << n;
        EXPECT_TRUE(toggle(n)->isSelected()) << n;
    }
}

TEST_F(SeqPanel, TheSoundingStepLightsOnlyWhileTheSequencerRuns) {
    set(P::seqTotalSteps, 1.0f);
    set(P::seqEnable, 1.0f);
    // Both conditions matter for the light: the sequencer has to run, and in sequencer mode. The
    // arpeggiator case at the end meets the first without the second.
    ASSERT_TRUE(seq().isSeqModeOn());
    ASSERT_EQ(seq().isRunning(), 1);
    // Position 0 stands for the last step of the round, so which switch lights depends on the
    // total: the sixteenth with 16 steps, and the fourth further down, where 3/15 sets 4 steps.
    beat(0);
    EXPECT_EQ(lit(), std::vector<int>{16});
    beat(5);
    EXPECT_EQ(lit(), std::vector<int>{5});
    set(P::seqTotalSteps, 3.0f / 15);
    beat(0);
    EXPECT_EQ(lit(), std::vector<int>{4});

    // Another instrument's stop changes nothing; this one's clears.
    const std::string other = "another-instrument";
    LocalNotificationCenter::shared().center->post(AppNotification::sequencerStopped, &other);
    env.pump();
    EXPECT_EQ(lit(), std::vector<int>{4});
    // A beat from another instrument is ignored too: step 4 stays lit and step 9 stays dark.
    beat(9, other);
    EXPECT_EQ(lit(), std::vector<int>{4});
    const std::string uid = conductor().instrument->uid;
    LocalNotificationCenter::shared().center->post(AppNotification::sequencerStopped, &uid);
    env.pump();
    EXPECT_TRUE(lit().empty());

    // Hostile positions light nothing.
    for (const std::optional<int> position : {std::optional<int>(-5), std::optional<int>(1000), std::optional<int>()}) {
        beat(position);
        EXPECT_TRUE(lit().empty());
    }
    // The position is a double here where an int is expected, so it must be treated as missing and
    // not be converted to step 3.
    platform::UserInfo wrongType{{AppUserInfoKey::beatPosition, 3.0}};
    LocalNotificationCenter::shared().center->post(AppNotification::sequencerBeatOn, &uid, wrongType);
    env.pump();
    EXPECT_TRUE(lit().empty());

    // A "seqEnable" change that leaves the sequencer running keeps the light; one that stops it clears.
    beat(2);
    set(P::seqEnable, 1.0f);
    EXPECT_EQ(lit(), std::vector<int>{2});
    set(P::seqEnable, 0.0f);
    EXPECT_TRUE(lit().empty());

    // The arpeggiator's beats are not shown.
    set(P::arpEnable, 1.0f);
    // The sequencer also runs for the arpeggiator, so a check of isRunning() alone would light
    // step 3 here.
    ASSERT_EQ(seq().isRunning(), 1);
    beat(3);
    EXPECT_TRUE(lit().empty());
}

TEST_F(SeqPanel, LockAndFreeRunningSwitchTheModelAndExplainThemselvesOnce) {
    // The tap takes the user's path, so it has to change the conductor's flag and bring up the
    // explanation in one go.
    kxtest::touches::tap(*panel->lockSequenceToggle, QPointF(5, 5));
    EXPECT_TRUE(conductor().lockSequence);
    auto* locked = dynamic_cast<SeqFreeRunningPopUp*>(panel->presentedScreen());
    ASSERT_NE(locked, nullptr);
    EXPECT_FALSE(locked->isIntroPanel);
    EXPECT_EQ(locked->titleText, "SEQUENCE LOCKED");
    // Dismissed before the next tap, so that a null presented screen afterwards proves no new
    // pop-up came.
    panel->dismissPopover();
    kxtest::touches::tap(*panel->lockSequenceToggle, QPointF(5, 5));
    EXPECT_FALSE(conductor().lockSequence);
    EXPECT_EQ(panel->presentedScreen(), nullptr);
    kxtest::touches::tap(*panel->lockSequenceToggle, QPointF(5, 5));
    EXPECT_TRUE(conductor().lockSequence);
    EXPECT_EQ(panel->presentedScreen(), nullptr) << "shown the first time only";

    // The model's flag has the opposite sense to the switch: free running on means that the
    // sequencer is not reset while no notes are held.
    ASSERT_TRUE(seq().resetSequencerIfNotHoldingNotes());
    kxtest::touches::tap(*panel->freeRunningToggle, QPointF(5, 5));
    EXPECT_FALSE(seq().resetSequencerIfNotHoldingNotes());
    // Lock and free running share one pop-up class but are remembered separately: this one still
    // appears although the lock's has already been shown.
    auto* freeRunning = dynamic_cast<SeqFreeRunningPopUp*>(panel->presentedScreen());
    ASSERT_NE(freeRunning, nullptr);
    EXPECT_TRUE(freeRunning->isIntroPanel);
    EXPECT_EQ(freeRunning->titleText, "FREE RUNNING");
    panel->dismissPopover();
    kxtest::touches::tap(*panel->freeRunningToggle, QPointF(5, 5));
    EXPECT_TRUE(seq().resetSequencerIfNotHoldingNotes());
    kxtest::touches::tap(*panel->freeRunningToggle, QPointF(5, 5));
    EXPECT_FALSE(seq().resetSequencerIfNotHoldingNotes());
    EXPECT_EQ(panel->presentedScreen(), nullptr);
}

TEST_F(SeqPanel, TheLockedSequenceIsReplayedThroughTheControlsThenStarted) {
    panel->updateStepsFromSequencer(); // before any preset load there is no locked copy
    env.pump();

    // A pattern that is easy to tell from the defaults: steps 1, 4, 7, 10, 13 and 16 are off, and
    // the offsets climb from -8 to 7.
    auto locked = std::make_shared<PirrowSequencer>();
    for (int i = 0; i < 16; ++i) {
        locked->setIsStepOn(i, i % 3 == 0 ? 0 : 1);
        locked->setStepOffset(i, i - 8);
    }
    locked->setSteps(5);
    locked->setDestination(2);
    conductor().oldSeq = locked;
    set(P::seqEnable, 0.0f);
    // The sequencer must be stopped beforehand, or its delayed start below could not be seen.
    ASSERT_EQ(seq().isRunning(), 0);

    panel->updateStepsFromSequencer();
    env.pump();
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The replay has to travel through the controls, so parameter, sequencer, switch and label
        // are all compared with the locked pattern.
        EXPECT_EQ(value(P::fromRawValue(P::seqStep1Toggle + i).value()), i % 3 == 0 ? 0.0f : 1.0f);
        EXPECT_EQ(seq().isStepOn(i), i % 3 == 0 ? 0 : 1);
        EXPECT_EQ(seq().stepOffset(i), i - 8);
        EXPECT_EQ(toggle(i + 1)->value(), i % 3 == 0 ? 0 : 1);
        EXPECT_EQ(panel->stepParamLabels[static_cast<std::size_t>(i)]->text(), QString::number(i - 8));
    }
    EXPECT_EQ(seq().steps(), 5);
    EXPECT_EQ(seq().destination(), 2);
    EXPECT_EQ(panel->seqDestinationStepper->text(), "OSC 2");
    // The pattern is in place, but the start is still pending at this point.
    EXPECT_EQ(panel->seqEnableToggle->value(), 0);

    // The two advances enclose a delay of 0.1 s: at 0.099 s the sequencer is still stopped, at
    // 0.101 s it runs and the switch shows it.
    env.advance(0.099);
    EXPECT_EQ(seq().isRunning(), 0);
    env.advance(0.002);
    EXPECT_EQ(panel->seqEnableToggle->value(), 1);
    EXPECT_TRUE(panel->seqEnableToggle->isSelected());
    EXPECT_EQ(seq().isRunning(), 1);
}

TEST_F(SeqPanel, WithoutAConductorTheButtonsDoNothingAndResetOnlyShows) {
    // A second panel that is never given a conductor; the fixture's own panel plays no part.
    SeqController alone;
    alone.didShowTips = true;
    alone.loadViewIfNeeded();
    alone.beginAppearance();
    alone.endAppearance();
    env.pump();
    // Switched off first, so that the ones expected after the reset can only come from the reset.
    for (auto* t : alone.stepToggles) t->setValue(0);
    alone.plusTotalStepsTouchDown();
    alone.minusDestinationTouchDown();
    // Position 0 normally means the round's last step, which takes a sequencer to know. Without
    // one the panel falls back to step 1.
    alone.highlightStep(0);
    alone.updateStepsFromSequencer();
    alone.resetTapped();
    env.pump();
    for (auto* t : alone.stepToggles) EXPECT_EQ(t->value(), 1);
    EXPECT_EQ(std::count_if(alone.stepToggles.begin(), alone.stepToggles.end(), [](SeqToggleSwitch* t) {
                  return t->borderWidth == 2;
              }),
              1) << "position 0 without a conductor lights step 1";
}

/// A label's font size in the unit its font uses.
double size(const QLabel* label) {
    // Qt answers -1 for the pixel size of a font that was set in points, so a positive value tells
    // which unit is in use.
    return label->font().pixelSize() > 0 ? label->font().pixelSize() : label->font().pointSizeF();
}

// Stops short of the first appearance and leaves the tips unmarked, so a test can choose its flags
// and then call appear() itself. The teardown is inherited.
class SeqPanelFirstUse : public SeqPanel {
protected:
    void SetUp() override {
        panel = std::make_unique<SeqController>();
        panel->setConductor(env.conductor);
        panel->loadViewIfNeeded();
        panel->show();
    }
};

TEST_F(SeqPanelFirstUse, TheTipShowsAtTheFirstAppearanceForFiveSeconds) {
    appear();
    ASSERT_NE(panel->tip(), nullptr);
    EXPECT_EQ(panel->tip()->accessibleName(), QString::fromUtf8("Drag Left/Right or Up/Down to quickly change 👍"));
    EXPECT_EQ(panel->tip()->preferences().drawing.arrowPosition, TipBubbleView::ArrowPosition::top);
    // The panel sets the flag when it shows the tip, which is why the second appearance below has
    // none.
    EXPECT_TRUE(panel->didShowTips);
    // The tip is still there at 4.9 s and has gone by 5.9 s, on either side of its five seconds.
    env.advance(4.9);
    EXPECT_NE(panel->tip(), nullptr);
    env.advance(1.0);
    // Widgets given to deleteLater() go when their DeferredDelete event is handled. It is sent by
    // hand here, as no Qt event loop is running to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel->tip(), nullptr);
    disappear();
    appear();
    EXPECT_EQ(panel->tip(), nullptr);
}

TEST_F(SeqPanelFirstUse, TheBonusPopUpShowsOncePerRequest) {
    panel->didShowTips = true;
    // The flag is a request that the next appearance uses up: it is cleared as the pop-up is
    // presented, so appearing again shows nothing until it is set once more.
    panel->showBonusPopUp = true;
    appear();
    EXPECT_NE(dynamic_cast<SeqInfoController*>(panel->presentedScreen()), nullptr);
    EXPECT_FALSE(panel->showBonusPopUp);
    panel->dismissPopover();
    disappear();
    appear();
    EXPECT_EQ(panel->presentedScreen(), nullptr);
    panel->showBonusPopUp = true;
    disappear();
    appear();
    EXPECT_NE(dynamic_cast<SeqInfoController*>(panel->presentedScreen()), nullptr);
}

TEST_F(SeqPanelFirstUse, OnAPhoneTheFontsShrinkToTheDivisionLabelsFit) {
    panel->didShowTips = true;
    // The widths lie on either side of the 812 limit used below: at 800 the ordinary labels shrink
    // as well, at 900 only the two steppers change.
    for (const int width : {900, 800}) {
        SCOPED_TRACE(width);
        // The device is injected before the panel is built, so the panel sees a phone from the
        // start.
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, width, 300);
        auto phone = std::make_unique<SeqController>();
        phone->setConductor(env.conductor);
        phone->didShowTips = true;
        phone->loadViewIfNeeded();
        phone->resize(width, 270);
        phone->labelDivision->resize(30, 16); // too narrow for its text
        const double s = fontSizeToFitWidth(*phone->labelDivision);
        // The fitted size must be smaller than the present one, or there would be no shrinking to
        // observe.
        ASSERT_LT(s, size(phone->labelDivision));
        std::vector<QLabel*> labels;
        collectLabels(phone.get(), labels);
        // The sizes are noted before the appearance, because that is when the panel changes them.
        std::vector<double> before;
        for (QLabel* label : labels) before.push_back(size(label));
        phone->beginAppearance();
        phone->endAppearance();
        for (std::size_t i = 0; i < labels.size(); ++i) {
            QLabel* label = labels[i];
            const bool stepper = label == phone->seqStepsStepper || label == phone->seqDestinationStepper;
            // With a fitted size of 9.4 the steppers get 10 at both widths, while other labels get
            // 9 at 800 and keep their old size at 900.
            const double expected = stepper ? std::round(s + 1) : width <= 812 ? std::round(s) : before[i];
            EXPECT_EQ(size(label), expected) << label->text().toStdString();
        }
        phone->beginDisappearance();
        phone->endDisappearance();
    }
}

} // namespace seq_panel_test
