/*
 * Drives the knobs with mouse events and direct calls, and compares their position, knobValue(),
 * with their value, value(), and with what their callbacks report. The touch tests show a
 * FlatKnob, drag or click it and collect the reported values in order. The value tests work on
 * knobs that are not shown and cover clamping, rounding, non-finite input and writing to a
 * parameter. The MIDI learn tests show a MIDIKnob under its overlay and count the notifications it
 * posts to the shared centre, so their observer has to be removed after each test.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/FlatKnob.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace {

// Each test gets a new knob and an empty `reported`, so the number of reports counts just that
// test's moves.
class KnobTouches : public ::testing::Test {
protected:
    void SetUp() override {
        knob.resize(80, 80);
        knob.callback = [this](double value) { reported.push_back(value); };
        knob.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&knob));
    }
    // One drag: press at `from`, one move per step, release at the end.
    void drag(QPoint from, const std::vector<QPoint>& steps) {
        QTest::mousePress(&knob, Qt::LeftButton, {}, from);
        for (const QPoint& to : steps) QTest::mouseMove(&knob, to);
        // The release happens where the last move ended, so it adds no movement of its own.
        QTest::mouseRelease(&knob, Qt::LeftButton, {}, steps.empty() ? from : steps.back());
    }
    FlatKnob knob;
    std::vector<double> reported;
};

TEST_F(KnobTouches, TwoHundredPointsRightSweepTheWholeRange) {
    // Moves of 10 points stay inside the widget when the press starts at its left edge… the knob
    // is as wide as its drags need, so use a wide one here.
    knob.resize(260, 40);
    // 21 moves: the first stays on the press point and the other 20 go 10 points each. That makes
    // 200 points for the range from 0 to 1, or 0.05 a move.
    std::vector<QPoint> steps;
    for (int x = 20; x <= 220; x += 10) steps.emplace_back(x, 20);
    drag(QPoint(20, 20), steps);
    EXPECT_DOUBLE_EQ(knob.knobValue(), 1.0);
    EXPECT_DOUBLE_EQ(knob.value(), 1.0);
    ASSERT_FALSE(reported.empty());
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);
    EXPECT_NEAR(reported.front(), 0.0, 1e-12); // the move to the press point reports 0
}

TEST_F(KnobTouches, RightAndDownInOneStepKeepThePositionAndStillReport) {
    knob.assignKnobValue(0.4);
    // Ten points right add 0.05 and ten points down take 0.05 away, so the position stays at 0.4.
    drag(QPoint(30, 30), {QPoint(40, 40)});
    EXPECT_NEAR(knob.knobValue(), 0.4, 1e-12);
    // One move, one report: the press and the release add none.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0], 0.4, 1e-12);
}

TEST_F(KnobTouches, MoveBeyondTheTopClampsToOne) {
    knob.assignKnobValue(0.99);
    // 0.99 + 0.05 would be 1.04; both the position and the report stop at 1.
    drag(QPoint(30, 30), {QPoint(40, 30)});
    EXPECT_DOUBLE_EQ(knob.knobValue(), 1.0);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_DOUBLE_EQ(reported[0], 1.0);
}

TEST_F(KnobTouches, ANewTouchNeverJumps) {
    drag(QPoint(10, 40), {QPoint(30, 40)});
    const double after = knob.knobValue();
    // The press is 30 points right of the last release. Measured from the old touch, that would
    // add 0.15; movement counts from the new press, so the position stays.
    drag(QPoint(60, 40), {QPoint(60, 40)});
    EXPECT_DOUBLE_EQ(knob.knobValue(), after);
}

TEST_F(KnobTouches, DoubleTapResetsToTheMiddleAndKeepsIt) {
    // The preset value 0.8 and the position 0.2 both differ from 0.5, so neither can pass for the
    // middle.
    knob.resetToMiddle = 1;
    knob.presetKnobValue = 0.8;
    knob.assignKnobValue(0.2);
    QTest::mouseClick(&knob, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseClick(&knob, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_DOUBLE_EQ(knob.knobValue(), 0.5);
    ASSERT_FALSE(reported.empty());
    EXPECT_DOUBLE_EQ(reported.back(), 0.5);
    // The reset also replaces the preset value.
    EXPECT_DOUBLE_EQ(knob.presetKnobValue, 0.5);
}

TEST_F(KnobTouches, DoubleTapWithoutResetToMiddleReturnsToThePresetValue) {
    knob.presetKnobValue = 0.8;
    // Moves the knob to 0.1 first, so that the return to 0.8 is a visible change.
    drag(QPoint(10, 40), {QPoint(30, 40)});
    knob.doubleTapped();
    EXPECT_DOUBLE_EQ(knob.knobValue(), 0.8);
    EXPECT_DOUBLE_EQ(reported.back(), 0.8);
}

TEST(KnobValue, SetterClampsTheValueButThePositionFollowsTheArgument) {
    Knob knob;
    // The value is limited to the range while the position keeps the raw 1.5, unlike in a drag,
    // which limits both.
    knob.setValue(1.5);
    EXPECT_DOUBLE_EQ(knob.value(), 1.0);
    EXPECT_DOUBLE_EQ(knob.knobValue(), 1.5);
}

TEST(KnobValue, OnlyIntegersRoundsHalvesAwayFromZero) {
    Knob knob;
    knob.onlyIntegers = true;
    knob.range = {-5, 5};
    const struct {
        double in, out;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {2.4, 2}, {-7, -5}, {9, 5}};
    for (const auto& c : cases) {
        knob.setValue(c.in);
        EXPECT_DOUBLE_EQ(knob.value(), c.out) << c.in;
    }
}

TEST(KnobValue, AssigningThePositionReportsNothingAndSetKnobValueReports) {
    Knob knob;
    int calls = 0;
    knob.callback = [&](double) { ++calls; };
    knob.assignKnobValue(0.7);
    knob.setValue(0.3);
    EXPECT_EQ(calls, 0);
    knob.setKnobValue(0.6);
    EXPECT_EQ(calls, 1);
    EXPECT_DOUBLE_EQ(knob.value(), 0.6);
    // The reporting setter also moves the origin to the new position.
    EXPECT_DOUBLE_EQ(knob.originKnobValue, 0.6);
}

TEST(KnobValue, NonFiniteValuesAreIgnored) {
    Knob knob;
    int calls = 0;
    knob.callback = [&](double) { ++calls; };
    knob.setKnobValue(0.25);
    // NaN needs a case of its own: every ordered comparison with it is false, so a plain clamp
    // would let it through.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        knob.setValue(bad);
        knob.setKnobValue(bad);
        knob.assignKnobValue(bad);
    }
    EXPECT_DOUBLE_EQ(knob.value(), 0.25);
    EXPECT_DOUBLE_EQ(knob.knobValue(), 0.25);
    // The one call comes from setting 0.25.
    EXPECT_EQ(calls, 1);
}

TEST(KnobValue, PanelCallbackWritesTheParameterTreeEntryAsAFloat) {
    auto parameter = std::make_shared<InstrumentParameter>(BaseParameter::cutoff);
    MIDIKnob knob;
    knob.setParameter(parameter);
    knob.setCallback(ParameterController::parameterWriter(knob));
    knob.setKnobValue(0.3);
    // The comparison is with 0.3f because the double 0.3 is narrowed on its way into the parameter
    // and no longer equals the double.
    EXPECT_EQ(parameter->param()->value(), 0.3f);
    // Without a parameter nothing is written and nothing fails.
    knob.setParameter(nullptr);
    // The callback is still the one set above, so it has to look at the knob's current parameter
    // on each call.
    knob.setKnobValue(0.9);
    EXPECT_EQ(parameter->param()->value(), 0.3f);
}

class MIDILearnHotSpot : public ::testing::Test {
protected:
    void SetUp() override {
        knob.resize(60, 60);
        knob.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&knob));
        // The centre is shared and the closure holds `this`, so TearDown must remove the observer
        // before the fixture goes.
        token = LocalNotificationCenter::shared().center->addObserver(
            AppNotification::midiKnobTouched, nullptr, [this](const platform::Notification& n) {
                ++touched;
                EXPECT_EQ(n.sender, nullptr);
                EXPECT_TRUE(n.userInfo.empty());
            });
    }
    void TearDown() override { LocalNotificationCenter::shared().center->removeObserver(token); }
    MIDIKnob knob;
    int touched = 0;
    platform::ObserverToken token;
};

TEST_F(MIDILearnHotSpot, OverlayTintAndBorder) {
    knob.addHotspot();
    ASSERT_TRUE(knob.hasHotSpot);
    HotSpotOverlay* overlay = knob.hotspotView;
    EXPECT_EQ(overlay->parentWidget(), &knob);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 60, 60));
    EXPECT_EQ(overlay->background.rgb(), QColor(222, 232, 234).rgb());
    EXPECT_EQ(overlay->backgroundAlpha, 0.19770026f);
    EXPECT_EQ(overlay->borderColor, QColor(62, 62, 67));
    EXPECT_EQ(overlay->borderWidth, 2);
    EXPECT_EQ(overlay->cornerRadius, 10);
    // With a controller number set, adding the hotspot again raises the tint from about 0.2 to
    // 0.5.
    knob.midiCC = 12;
    knob.addHotspot();
    EXPECT_EQ(knob.hotspotView->backgroundAlpha, 0.5f);
}

TEST_F(MIDILearnHotSpot, LearnTouchSelectsAndASecondTouchDeselects) {
    int learnCalls = 0;
    knob.midiLearnCallback = [&] { ++learnCalls; };
    knob.midiLearnMode = true;
    knob.addHotspot();
    QTest::mouseClick(&knob, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_TRUE(knob.isActive());
    EXPECT_EQ(knob.hotspotView->borderColor, QColor(116, 159, 185));
    EXPECT_EQ(knob.hotspotView->borderWidth, 3);
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(learnCalls, 1);
    // The overlay really shows the highlighted border.
    const QImage picture = knob.grab().toImage();
    // The middle of the top edge, in the second row of a border 3 wide and clear of the corners,
    // which are rounded by 10.
    EXPECT_EQ(picture.pixelColor(30, 1).rgb(), QColor(116, 159, 185).rgb());
    // Another place on the knob still deselects it, and the unchanged counts below show that
    // deselecting neither posts nor calls back.
    QTest::mouseClick(&knob, Qt::LeftButton, {}, QPoint(5, 55));
    EXPECT_FALSE(knob.isActive());
    EXPECT_EQ(knob.hotspotView->borderWidth, 2);
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(learnCalls, 1);
}

TEST_F(MIDILearnHotSpot, TouchOutsideLearnModeChangesNothing) {
    // The overlay is there but the mode is off: it is the mode that lets a touch select.
    knob.addHotspot();
    QTest::mouseClick(&knob, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_FALSE(knob.isActive());
    EXPECT_EQ(touched, 0);
}

TEST_F(MIDILearnHotSpot, LeavingLearnModeRemovesTheOverlayAndReEntryRebuildsItAtTheCurrentSize) {
    knob.midiLearnMode = true;
    knob.addHotspot();
    knob.setIsActive(true);
    knob.endMIDILearn();
    EXPECT_FALSE(knob.midiLearnMode);
    EXPECT_FALSE(knob.hasHotSpot);
    EXPECT_FALSE(knob.isActive());
    // The overlay is detached, not deleted, so the pointer can still be read.
    EXPECT_EQ(knob.hotspotView->parentWidget(), nullptr);
    const auto overlays = [&] {
        int count = 0;
        // Each match adds 1. Counting the children would also reveal an old overlay left beside a
        // new one.
        for (QObject* child : knob.children()) count += dynamic_cast<HotSpotOverlay*>(child) != nullptr;
        return count;
    };
    EXPECT_EQ(overlays(), 0);
    knob.resize(90, 70);
    knob.midiLearnMode = true;
    knob.addHotspot();
    EXPECT_EQ(knob.hotspotView->geometry(), QRect(0, 0, 90, 70));
    EXPECT_EQ(overlays(), 1);
}

} // namespace
