// The stepper: steps clamped at the bounds, callbacks on press and release, the value label's
// deferred and laid-out texts, the unshown value label, the default logging callback, a stepper
// made from a frame alone, and its gallery pictures.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QTest>

#include <cmath>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/UI/TWButton.hpp"
#include "Tonewright/UI/TWStepper.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace stepper_test {

/// A 200 × 80 stepper recording its calls in order.
struct RecordedStepper {
    // Both lists are declared before the stepper, whose callback writes to them, so they are built
    // before it and destroyed after it.
    std::vector<std::string> calls;
    std::vector<double> values;
    TWStepper stepper;
    explicit RecordedStepper(double value, double increment = 0.1)
        : stepper("Depth", value, 0, 1, increment, QRect(0, 0, 200, 80), true, [this](double v) {
              calls.push_back("value");
              values.push_back(v);
          }) {
        stepper.touchBeganCallback = [this] { calls.push_back("began"); };
        stepper.touchEndedCallback = [this] { calls.push_back("ended"); };
    }
    void press(TWButton* button) { QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10)); }
    void release(TWButton* button) { QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(10, 10)); }
};

class Stepper : public controls::StylistTest {};

} // namespace stepper_test

using namespace stepper_test;

TEST_F(Stepper, StepsStopExactlyAtTheBoundsAndCallBackEveryTime) {
    RecordedStepper r(0.95);
    r.press(r.stepper.plusButton());
    // 0.95 + 0.1 would be 1.05, so the step is cut to the upper bound, exactly 1.0.
    EXPECT_EQ(r.stepper.currentValue(), 1.0);
    r.release(r.stepper.plusButton());
    r.press(r.stepper.plusButton());
    EXPECT_EQ(r.stepper.currentValue(), 1.0);
    // The second press cannot change the value but reports it again, so a client must not take a
    // call as a sign of change.
    EXPECT_EQ(r.values, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"value", "began", "ended", "value", "began"}));

    r.stepper.setCurrentValue(1.5);
    // A step up after asking for 1.5 ends at the bound as well, and 0.05 − 0.1 below ends at
    // exactly 0.
    r.stepper.stepUp();
    EXPECT_EQ(r.stepper.currentValue(), 1.0);
    r.stepper.setCurrentValue(0.05);
    r.stepper.stepDown();
    EXPECT_EQ(r.stepper.currentValue(), 0.0);
}

TEST_F(Stepper, AZeroIncrementStillCallsBackAndAReleaseCallsOnlyTouchEnded) {
    RecordedStepper r(0.4, 0);
    r.press(r.stepper.minusButton());
    EXPECT_EQ(r.stepper.currentValue(), 0.4);
    // The step happens on the press, value first and then began. The release takes no step, so
    // below it adds nothing but ended.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"value", "began"}));
    r.calls.clear();
    r.release(r.stepper.minusButton());
    EXPECT_EQ(r.calls, (std::vector<std::string>{"ended"}));
}

TEST_F(Stepper, TheValueLabelShowsThreeDecimalsAfterTheMainQueueThenTheShortestTextAfterLayout) {
    RecordedStepper r(0.5);
    EXPECT_EQ(r.stepper.valueLabel()->text(), "0.5");
    r.press(r.stepper.plusButton());
    // The press has already changed the value, but the label's text is written by a block on the
    // main queue and is still the old one.
    EXPECT_EQ(r.stepper.valueLabel()->text(), "0.5");
    platform::MainQueue::runPending();
    // The queued update writes a fixed three decimals, while the layout pass further down writes
    // the shortest text, 0.6.
    EXPECT_EQ(r.stepper.valueLabel()->text(), "0.600");
    r.stepper.show();
    // Delivers the events posted by show(), so that the layout has happened before the label is
    // read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(r.stepper.valueLabel()->text(), "0.6");
    EXPECT_EQ(r.stepper.label()->text(), "Depth");
    // The row splits its width evenly, minus on the left.
    EXPECT_LT(r.stepper.minusButton()->x(), r.stepper.plusButton()->x());
    // One point of difference is allowed, because an odd width cannot be split evenly between two
    // buttons.
    EXPECT_LE(std::abs(r.stepper.minusButton()->width() - r.stepper.plusButton()->width()), 1);
}

TEST_F(Stepper, AnUnshownValueIsBuiltButNotAddedAndTheButtonsTakeTwoColours) {
    TWStepper stepper("Rate", 0.2, 0, 1, 0.1, QRect(0, 0, 200, 80), false, nullptr);
    ASSERT_NE(stepper.valueLabel(), nullptr);
    // The label exists, so callers need no null check, but without a parent it is not part of the
    // stepper's widgets.
    EXPECT_EQ(stepper.valueLabel()->parent(), nullptr);
    EXPECT_EQ(stepper.label()->parent(), &stepper);
    // Making the stepper takes four steps of the colour cycle: 1 for plus and 3 for minus, with 2
    // and 4 used up by the buttons themselves. Changing the order in which they are made would
    // change these colours.
    EXPECT_EQ(stepper.plusButton()->color(), controls::cycleEntry[1]);
    // Each button also takes a colour of its own when made, as every button does.
    EXPECT_EQ(stepper.minusButton()->color(), controls::cycleEntry[3]);
    EXPECT_EQ(stylist().counter(), 4);
    EXPECT_EQ(stepper.originalValue, 0.2);
}

TEST_F(Stepper, TheDefaultCallbackLogsEachValue) {
    platform::LogCapture capture;
    TWStepper stepper("Rate", 0.2, 0, 1, 0.1, QRect(0, 0, 200, 80), true, nullptr);
    stepper.stepUp();
    stepper.stepDown();
    // The log shows the double in full: 0.2 + 0.1 is not exactly 0.3, and taking 0.1 off again
    // does not give back exactly 0.2.
    EXPECT_TRUE(capture.contains("TWStepper callback: 0.30000000000000004"));
    EXPECT_TRUE(capture.contains("TWStepper callback: 0.20000000000000004"));
    // The steps queued label updates. They are run here while the stepper still exists and do not
    // spill over into another test.
    platform::MainQueue::runPending();
}

TEST_F(Stepper, OneMadeFromAFrameAloneLaysOutNothing) {
    TWStepper stepper(QRect(0, 0, 100, 50));
    EXPECT_EQ(stepper.label(), nullptr);
    EXPECT_EQ(stepper.plusButton(), nullptr);
    stepper.resize(300, 90);
    // Resizing, arranging and setting a value must all cope with the label and buttons being null,
    // including the update that runs from the main queue.
    stepper.arrangeSubviews(QRectF(0, 0, 300, 90));
    stepper.setCurrentValue(0.7);
    platform::MainQueue::runPending();
    EXPECT_TRUE(stepper.findChildren<QWidget*>().isEmpty());
    EXPECT_FALSE(controls::paintedImage(stepper).isNull());
    stepper.setCurrentValue(std::nan(""));
    // NaN is ignored and the last good value stays.
    EXPECT_EQ(stepper.currentValue(), 0.7);
}

namespace stepper_test {

bool addStepperPictures() {
    controls::addThemedPictures("tw-stepper", QSize(200, 80), [](QPainter& painter) {
        TWStepper stepper("Octave", 0.5, 0, 1, 0.1, QRect(0, 0, 200, 80), true, nullptr);
        // The stepper is never shown, so nothing else would run the row's layout before it is
        // rendered.
        stepper.buttons()->layout()->activate();
        stepper.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    });
    return true;
}

// Registers the pictures during static initialisation. The value itself is unused.
[[maybe_unused]] const bool stepperPictures = addStepperPictures();

} // namespace stepper_test
