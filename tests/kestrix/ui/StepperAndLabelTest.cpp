/*
 * Drives the steppers and value labels with simulated touches or direct value writes, then checks
 * the value held, the text shown and what the callbacks were given. Touch points are fixed
 * positions in each stepper's canvas, so a stepper is resized to that canvas before its cells are
 * pressed. Small subclasses expose the text a stepper draws, and a recorder collects reported
 * values in order. Values out of range, not finite or far off the control are included, to pin
 * down which are clamped, which are refused and which are taken as given.
 */
#include <gtest/gtest.h>

#include <QTransform>

#include <cmath>
#include <vector>

#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"

namespace {

using namespace kxtest::touches;

// The cells' centres at the kits' canvas sizes.
const QPointF stepperMinus(18, 18), stepperPlus(88, 18);
const QPointF tempoDisplay(40, 16), tempoMinus(20, 56), tempoPlus(62, 56);

// Collects reported values in the order they arrive. The function from record() holds a pointer to
// this object, so the object must stay where it is for as long as the control may call back.
// Control is not used inside; it only labels the recorder where it is declared.
template <class Control>
struct Reported {
    std::vector<double> values;
    std::function<void(double)> record() {
        return [this](double v) { values.push_back(v); };
    }
};

// A stepper that shows what it hands the kit.
class ShownStepper : public ChannelStepper {
public:
    using ChannelStepper::ChannelStepper;
    QString shown() const { return displayText(); }
};
class ShownParamStepper : public ParamStepper {
public:
    using ParamStepper::ParamStepper;
    QString shown() const { return displayText(); }
};
class ShownTempoStepper : public TempoStepper {
public:
    using TempoStepper::TempoStepper;
    QString shown() const { return displayText(); }
};

TEST(Steppers, PlusAtTheTopKeepsTheValueUnlitAndStillReports) {
    Stepper stepper;
    stepper.resize(109, 37);
    Reported<Stepper> reported;
    stepper.callback = reported.record();
    // 4 is this stepper's top value, so plus has nowhere to go.
    stepper.setValue(4);
    press(stepper, stepperPlus);
    EXPECT_EQ(stepper.value(), 4);
    // 0 means no cell is lit; the tempo stepper below shows 2 while its plus cell is held.
    EXPECT_EQ(stepper.valuePressed, 0);
    release(stepper, stepperPlus);
    // One report in all for the write, the press and the release, even though the value did not
    // change.
    EXPECT_EQ(reported.values, std::vector<double>{4});
    tap(stepper, stepperMinus);
    EXPECT_EQ(stepper.value(), 3);
}

TEST(Steppers, ChannelStepperShowsZeroAsInfinity) {
    ShownStepper stepper;
    stepper.setValue(0);
    EXPECT_EQ(stepper.shown(), QString("∞"));
    stepper.setValue(10);
    EXPECT_EQ(stepper.shown(), "10");
}

TEST(Steppers, ParamStepperNeverStepsOntoZero) {
    ShownParamStepper stepper;
    stepper.resize(109, 37);
    // The value is a fraction of fifteen steps, so 1/15 is step 1. Minus would lead to 0 and is
    // refused; plus leads to 2/15, shown as "2".
    stepper.setValue(1.0 / 15);
    EXPECT_EQ(stepper.shown(), "1");
    tap(stepper, stepperMinus);
    EXPECT_DOUBLE_EQ(stepper.value(), 1.0 / 15);
    tap(stepper, stepperPlus);
    EXPECT_EQ(stepper.shown(), "2");
}

TEST(Steppers, TempoStepperCellsDragAndOutsideValues) {
    ShownTempoStepper stepper;
    stepper.resize(82, 77);
    Reported<TempoStepper> reported;
    stepper.callback = reported.record();
    // Untouched: 120 at the middle of the drag, so the first drag step lands near 210.
    press(stepper, tempoDisplay);
    move(stepper, tempoDisplay + QPointF(1, 0));
    release(stepper, tempoDisplay + QPointF(1, 0));
    EXPECT_NEAR(stepper.value(), 210, 2);

    stepper.setValue(60);
    tap(stepper, tempoMinus);
    // 60 is the lower limit, so minus leaves it alone.
    EXPECT_EQ(stepper.value(), 60);
    press(stepper, tempoPlus);
    // The step is taken on the press, before any release.
    EXPECT_EQ(stepper.value(), 61);
    EXPECT_EQ(stepper.valuePressed, 2);
    move(stepper, tempoPlus + QPointF(50, -50)); // no drag while a cell is pressed
    EXPECT_EQ(stepper.value(), 61);
    release(stepper, tempoPlus);
    EXPECT_EQ(stepper.valuePressed, 0);

    // A value written by the owner may lie above the 360 that a drag can reach, and is shown as
    // given.
    stepper.setValue(400);
    EXPECT_EQ(stepper.shown(), "400 bpm");
}

TEST(Steppers, HitAreasMatchTheKitCanvases) {
    // The cells as drawn at 109 × 37 and 82 × 77 (kit canvases): centres of each cell hit, the
    // value cell between them does not.
    Stepper stepper;
    // The steppers are not resized here: their hit areas are already in place after construction.
    EXPECT_TRUE(stepper.minusPath.contains(stepperMinus));
    EXPECT_TRUE(stepper.plusPath.contains(stepperPlus));
    EXPECT_FALSE(stepper.minusPath.contains({54, 18}) || stepper.plusPath.contains({54, 18}));
    // The cell must end inside the canvas, or part of it would be out of a finger's reach.
    EXPECT_LE(stepper.plusPath.right(), 109);
    TempoStepper tempo;
    EXPECT_TRUE(tempo.tempoPath.contains(tempoDisplay));
    EXPECT_TRUE(tempo.minusPath.contains(tempoMinus));
    EXPECT_TRUE(tempo.plusPath.contains(tempoPlus));
    EXPECT_LE(tempo.plusPath.bottom(), 77);
}

TEST(TempoLabelDrag, ShortMovesAreTapsAndDragsChangeTheTempo) {
    TempoLabel label;
    label.resize(120, 40);
    Reported<TempoLabel> taps;
    Reported<TempoLabel> changes;
    label.tappedCallback = taps.record();
    label.callback = changes.record();
    struct Case { double dx; bool tap; };
    for (const Case c : {Case{3, true}, Case{10, false}}) {
        // Both cases start from the same tempo and an empty list, so the first drag has no bearing
        // on the second.
        label.setValue(120);
        taps.values.clear();
        drag(label, {20, 20}, {{20 + c.dx, 20}});
        EXPECT_EQ(!taps.values.empty(), c.tap) << c.dx;
    }
    label.setValue(120);
    changes.values.clear();
    drag(label, {60, 150}, {{60, 100}, {60, 50}});
    // Moving up 100 points in two moves adds 23 to the 120, and the last report agrees with the
    // value held.
    EXPECT_EQ(label.value(), 143);
    EXPECT_EQ(changes.values.back(), 143);
}

TEST(StepLabels, DraggingRightOrUpStepsAndEveryMoveReports) {
    for (const QPointF direction : {QPointF(1, 0), QPointF(0, -1)}) {
        StepLabel label;
        label.resize(80, 30);
        Reported<StepLabel> reported;
        label.callback = reported.record();
        label.knobValue = 0.5;
        std::vector<QPointF> path;
        // Ten moves of 10 points each, either to the right or upwards, where y falls.
        for (int step = 1; step <= 10; ++step) path.push_back(QPointF(40, 200) + direction * 10 * step);
        drag(label, {40, 200}, path);
        // 100 points × 0.0045 = 0.45, added to the starting 0.5.
        EXPECT_NEAR(label.knobValue, 0.95, 1e-9);
        EXPECT_EQ(label.value(), 15);
        // 0.45 of fifteen steps is under seven steps, yet all ten moves report: a report does not
        // depend on the step having changed.
        EXPECT_EQ(reported.values.size(), 10u);
    }
}

TEST(StepLabels, OneStepIsATapTwoAreNotAndValuesReadInHertz) {
    StepLabel label;
    Reported<StepLabel> taps;
    label.tappedCallback = taps.record();
    struct Case { double points; bool tap; };
    // From 8 at its own position, 15 × 0.0045 per point of the range is one step per ~14.8 points.
    for (const Case c : {Case{16, true}, Case{31, false}}) {
        label.setValue(8);
        taps.values.clear();
        drag(label, {10, 10}, {{10 + c.points, 10}});
        EXPECT_EQ(!taps.values.empty(), c.tap) << c.points;
    }
    label.setValue(440);
    EXPECT_EQ(label.text(), "440 Hz");
}

// One row of the text table. The value is a fraction from 0 to 1 of the range low to high, and the
// step it lands on decides the text.
struct ModeCase {
    const char* name;
    // Points to the bool member that selects the label's mode; null leaves the label plain,
    // showing the number itself.
    bool StepParamLabel::*flag;
    double low, high, value;
    const char* text;
};

TEST(StepParamLabels, TextsOfEveryMode) {
    // The plain rows show the rounding: -24 + 0.51 × 48 = 0.48 reads "0", and -24 + 0.52 × 48 =
    // 0.96 reads "1". The "past" rows widen the range so that 1.0 lands beyond the mode's named
    // steps, where each mode has its own fallback text.
    const std::vector<ModeCase> cases{
        {"bit rate middle", &StepParamLabel::isBitRateLabel, 0, 5, 0.5, "8-bit"},
        {"bit rate end", &StepParamLabel::isBitRateLabel, 0, 5, 1.0, "2-bit"},
        {"bit rate past", &StepParamLabel::isBitRateLabel, 0, 9, 1.0, "16-bit"},
        {"plain 0.51", nullptr, -24, 24, 0.51, "0"},
        {"plain 0.52", nullptr, -24, 24, 0.52, "1"},
        {"plain low", nullptr, -24, 24, 0, "-24"},
        {"destination", &StepParamLabel::isDestinationLabel, 0, 2, 1.0, "OSC 2"},
        {"destination past", &StepParamLabel::isDestinationLabel, 0, 4, 1.0, "BOTH"},
        {"lfo mode", &StepParamLabel::isLFOModeLabel, 0, 3, 1.0, "ArpShot"},
        {"lfo mode past", &StepParamLabel::isLFOModeLabel, 0, 6, 1.0, "Free"},
        {"unison", &StepParamLabel::isUnisonLabel, 0, 4, 0.75, "4 Hyper"},
        {"unison past", &StepParamLabel::isUnisonLabel, 0, 8, 1.0, "4 Voice"},
        {"arp", &StepParamLabel::isArpTypeLabel, 0, 4, 0.5, "UP/DN"},
        {"arp past", &StepParamLabel::isArpTypeLabel, 0, 8, 1.0, "UP"},
        {"keytrack", &StepParamLabel::isKeytrackLabel, 0, 3, 1.0, "Full"},
        {"keytrack past", &StepParamLabel::isKeytrackLabel, 0, 5, 1.0, "Off"},
        {"key map", &StepParamLabel::isKeyMapLabel, 0, 127, 64.0 / 127, "64"},
    };
    for (const ModeCase& c : cases) {
        StepParamLabel label;
        if (c.flag != nullptr) label.*c.flag = true;
        label.stepRange = {c.low, c.high};
        // Written last, so that the text is made with this case's mode and range already set.
        label.setValue(c.value);
        EXPECT_EQ(label.text().toStdString(), c.text) << c.name;
    }
}

TEST(StepParamLabels, KeyMapLimitAndSecondaryCallbackOnOwnerWrites) {
    StepParamLabel label;
    label.isKeyMapLabel = true;
    label.stepRange = {0, 127};
    // The limit is exclusive: the write below asks for step 80 and gets 59, one under 60. Text,
    // value and callback must all carry the limited step.
    label.internalRangeHigh = 60;
    std::vector<double> steps;
    // Receives the step, 59, and not the fraction 59/127 that value() returns. It is called for a
    // write by the owner, with no touch involved.
    label.secondaryCallback = [&](double step) { steps.push_back(step); };
    label.setValue(80.0 / 127);
    EXPECT_EQ(label.text(), "59");
    EXPECT_DOUBLE_EQ(label.value(), 59.0 / 127);
    EXPECT_EQ(steps, std::vector<double>{59});
}

TEST(StepParamLabels, LFOOverlayOnlyWhileAnLFOIsShown) {
    StepParamLabel label;
    label.stepRange = {0, 5};
    label.isBitRateLabel = true;
    // A marker text, so that an update which does nothing can be told from one that writes.
    label.lfoIndicatorLabel->setText("before");
    // On the range 0 to 5 the full LFO value is step 5, which the bit rate mode reads as "2-bit".
    label.lfoValue = 1;
    label.updateLFOLabel();
    EXPECT_EQ(label.lfoIndicatorLabel->text(), "before");
    label.isLFO = true;
    label.updateLFOLabel();
    EXPECT_EQ(label.lfoIndicatorLabel->text(), "2-bit");
    label.resize(100, 40);
    // Qt holds back the resize event of a hidden widget until it is shown, so the inner labels are
    // measured only after this.
    label.show();
    EXPECT_EQ(label.lfoIndicatorLabel->width(), 98);
    EXPECT_EQ(label.lfoIndicatorLabel->height(), 18);
    EXPECT_EQ(label.lfoLabel->width(), 40);
}

TEST(StepParamLabels, HostileValuesAreRefusedOrClamped) {
    StepParamLabel label;
    label.resize(80, 30);
    label.setValue(0.5);
    // Values that are not finite are refused and the old 0.5 stays, whereas the huge but finite
    // 1e300 below is clamped to 1, the top of the range.
    for (const double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        label.setValue(bad);
        EXPECT_EQ(label.value(), 0.5);
    }
    label.setValue(1e300);
    EXPECT_EQ(label.value(), 1);
    EXPECT_EQ(label.text(), "24");
    drag(label, {10, 10}, {{1e6, 10}, {-1e6, -1e6}});
    EXPECT_TRUE(std::isfinite(label.value()));
    tenFingers(label);
    EXPECT_TRUE(std::isfinite(label.value()));
    TempoStepper tempo;
    tempo.setValue(std::nan(""));
    // The refused NaN leaves the untouched stepper at its initial 120.
    EXPECT_EQ(tempo.value(), 120);
    drag(tempo, tempoDisplay, {{1e6, -1e6}});
    // A drag far to the right and up stops at the upper limit.
    EXPECT_EQ(tempo.value(), 360);
}

TEST(RotatableLabels, TurnsTheDrawingAndReadsZero) {
    RotatableLabel label("Rate");
    label.setRotation(90);
    // The angle is set in degrees and applied in radians, while rotation() does not give the 90
    // back but reads 0.
    EXPECT_DOUBLE_EQ(label.appliedRotation(), M_PI / 2);
    EXPECT_EQ(label.rotation(), 0);
}

TEST(LabelFitting, ShrinksOnlyTextWiderThanTheLabel) {
    QLabel label("A fairly long title");
    QFont font = label.font();
    font.setPointSizeF(20);
    label.setFont(font);
    label.resize(40, 20);
    // Measured in the same 20-point font the label uses, so the expected size is 20 scaled by
    // label width over text width: a text 160 points wide in the 40-point label would give 5.
    const double width = QFontMetricsF(font).horizontalAdvance(label.text());
    EXPECT_NEAR(fontSizeToFitWidth(label), 20 * 40 / width, 1e-9);
    // The 10 extra points make up for the fraction lost in the cast, so the text surely fits and
    // the font size stays as it is.
    label.resize(static_cast<int>(width) + 10, 20);
    EXPECT_EQ(fontSizeToFitWidth(label), 20);
}

} // namespace
