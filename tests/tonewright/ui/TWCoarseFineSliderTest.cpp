// The coarse/fine slider and the tweaker: each subcontrol moving the other two and the label,
// reset, outside values, range changes (also out of order), the value format, the default
// callback; the tweaker's fixed steps, its nudger, re-centring and touch forwarding; gallery.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QTest>

#include <cmath>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/UI/TWButton.hpp"
#include "Tonewright/UI/TWCoarseFineSlider.hpp"
#include "Tonewright/UI/TWNudger.hpp"
#include "Tonewright/UI/TWSlider.hpp"
#include "Tonewright/UI/TWStepper.hpp"

namespace coarse_fine_test {

// Presses the real child buttons, drags the slider or calls setters, then compares the
// subcontrols, the label and the recorded callbacks with exact numbers. Recorded owns one control
// and collects its values and touch edges; its label() runs the main queue before reading, because
// label updates go through that queue. The tweaker cases also run on virtual time, since the
// nudger works from a timer, and call settle() first so that its idle report is not counted. The
// last part registers gallery pictures while the program starts, outside any test.
void tapButton(TWButton* button) {
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
}

/// A control of the given kind, 300 × 160, recording its callbacks.
template <typename Control>
struct Recorded {
    std::vector<double> values;
    std::vector<std::string> touches;
    // Declared after both vectors, so it is destroyed before them and a callback during its
    // teardown still finds them alive.
    Control control{QRect(0, 0, 300, 160)};
    Recorded() {
        // The three callbacks capture this, so a Recorded has to stay where it was built; a copy
        // or a move would leave them writing to the old object.
        control.callback = [this](double v) { values.push_back(v); };
        control.touchBeganCallback = [this] { touches.push_back("began"); };
        control.touchEndedCallback = [this] { touches.push_back("ended"); };
    }
    QString label() {
        platform::MainQueue::runPending();
        return control.valueLabel()->text();
    }
};

class CoarseFine : public controls::StylistTest {};

} // namespace coarse_fine_test

using namespace coarse_fine_test;

TEST_F(CoarseFine, EachStepperMovesTheOtherTheSliderAndTheLabel) {
    struct Case {
        bool coarse;
        double expected;
        const char* label;
    };
    // The control starts at 1, so the two rows imply a coarse step of 1 (1 → 2) and a fine step of
    // 0.1 (1 → 1.1).
    for (const Case& c : {Case{true, 2, "2.00"}, Case{false, 1.1, "1.10"}}) {
        Recorded<TWCoarseFineSlider> r;
        // No text is set until the first change, so the label check further down cannot pass on an
        // initial value.
        EXPECT_EQ(r.label(), "");
        TWStepper* pressed = c.coarse ? r.control.coarseStepper() : r.control.fineStepper();
        TWStepper* other = c.coarse ? r.control.fineStepper() : r.control.coarseStepper();
        tapButton(pressed->plusButton());
        // Exactly one value: bringing the other stepper and the slider into line must not call
        // back a second time.
        EXPECT_EQ(r.values, (std::vector<double>{c.expected}));
        EXPECT_EQ(other->currentValue(), c.expected);
        EXPECT_EQ(r.control.slider()->value(), c.expected);
        EXPECT_EQ(r.control.currentValue(), c.expected);
        EXPECT_EQ(r.label(), c.label);
        EXPECT_EQ(r.touches, (std::vector<std::string>{"began", "ended"}));
    }
}

TEST_F(CoarseFine, ASliderDragMovesBothSteppers) {
    Recorded<TWCoarseFineSlider> r;
    // Showing the widget delivers its pending resize, so the slider's width is settled before the
    // drag points are computed from it.
    r.control.show();
    TWSlider* slider = r.control.slider();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 4, 10));
    QTest::mouseMove(slider, QPoint(slider->width() / 2, 10));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, 10));
    // Press and move each report. The count is only a lower bound, so it does not matter whether
    // the release reports again; the last value is the one compared.
    ASSERT_GE(r.values.size(), 2u);
    EXPECT_EQ(slider->valueText(), ""); // the value shows once, in the label
    EXPECT_EQ(r.values.back(), slider->value());
    EXPECT_EQ(r.control.coarseStepper()->currentValue(), slider->value());
    EXPECT_EQ(r.control.fineStepper()->currentValue(), slider->value());
    EXPECT_EQ(r.touches.front(), "began");
    EXPECT_EQ(r.touches.back(), "ended");
}

TEST_F(CoarseFine, ResetMovesEverythingWithoutACallbackAndAnOutsideValueOnlyTheLabel) {
    Recorded<TWCoarseFineSlider> r;
    r.control.reset(0);
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(r.control.coarseStepper()->currentValue(), 0);
    EXPECT_EQ(r.control.fineStepper()->currentValue(), 0);
    EXPECT_EQ(r.control.slider()->value(), 0);
    EXPECT_EQ(r.label(), "0.00");

    // Setting the value from outside reaches the label alone. The slider stays at 0 until the next
    // layout pass copies 0.5 into it, and the steppers keep the 0 from the reset even then.
    r.control.setCurrentValue(0.5);
    EXPECT_EQ(r.label(), "0.50");
    EXPECT_EQ(r.control.slider()->value(), 0);
    r.control.arrangeSubviews(r.control.rect());
    EXPECT_EQ(r.control.slider()->value(), 0.5);
    EXPECT_EQ(r.control.coarseStepper()->currentValue(), 0);
    EXPECT_TRUE(r.values.empty());
}

TEST_F(CoarseFine, RangeChangesReachSliderAndSteppersButOutOfOrderBoundsLeaveTheSlider) {
    Recorded<TWCoarseFineSlider> r;
    r.control.setMinimum(-10);
    EXPECT_EQ(r.control.slider()->range().lowerBound, -10);
    EXPECT_EQ(r.control.slider()->value(), 1);
    // The normalised position is (value − lower) / (upper − lower): (1 + 10) / (2 + 10) = 11/12.
    // Widening the range moves the knob but not the value.
    EXPECT_DOUBLE_EQ(r.control.slider()->val(), 11.0 / 12.0);
    EXPECT_EQ(r.control.coarseStepper()->minimum, -10);
    EXPECT_EQ(r.control.fineStepper()->minimum, -10);

    // A minimum of 5 is above the maximum of 2, so the slider keeps −10 to 2, even through a
    // layout pass. Once the maximum becomes 8 the pair is in order and both bounds arrive
    // together.
    r.control.setMinimum(5);
    r.control.arrangeSubviews(r.control.rect());
    EXPECT_EQ(r.control.slider()->range().lowerBound, -10);
    EXPECT_EQ(r.control.slider()->range().upperBound, 2);
    r.control.setMaximum(8);
    EXPECT_EQ(r.control.slider()->range().lowerBound, 5);
    EXPECT_EQ(r.control.slider()->range().upperBound, 8);
}

TEST_F(CoarseFine, TheFormatTakesOneFloatingConversionElseTheShortestText) {
    struct Case {
        const char* format;
        const char* shown;
    };
    // The format reaches a printf-style call with one double, so a string, an integer, a %n or a
    // second conversion would read or write through an argument of the wrong kind. Those fall back
    // to the plain number; an empty format gives an empty label.
    for (const Case& c : {Case{"%.1f dB", "1.1 dB"}, Case{"%s", "1.1"}, Case{"%f %f", "1.1"}, Case{"%n", "1.1"},
                          Case{"%d", "1.1"}, Case{"", ""}}) {
        Recorded<TWCoarseFineSlider> r;
        r.control.stringFormat = c.format;
        // One fine step gives 1.1, which tells the fallback text "1.1" apart from the usual two
        // decimals, "1.10".
        tapButton(r.control.fineStepper()->plusButton());
        EXPECT_EQ(r.label(), c.shown) << c.format;
    }
}

TEST_F(CoarseFine, TheDefaultCallbackLogs) {
    platform::LogCapture capture;
    TWCoarseFineSlider control(QRect(0, 0, 300, 160));
    // No callback is assigned here, so the built-in one runs; one coarse step down from 1 gives
    // the logged 0.
    tapButton(control.coarseStepper()->minusButton());
    EXPECT_TRUE(capture.contains("Course fine slider: 0"));
    // Runs what the tap queued while the control still exists, so nothing is left over for a later
    // test.
    platform::MainQueue::runPending();
}

namespace coarse_fine_test {

class Tweaker : public controls::StylistTest {
protected:
    // As a fixture member it is in place before a test body builds its tweaker and outlives it, so
    // the nudger ticks only when a test advances the clock.
    platform::VirtualTimeScope time;
    /// Starts the nudger's timer and lets its first idle tick report, then forgets the calls.
    static void settle(Recorded<TWTweaker>& r) {
        platform::MainQueue::runPending();
        // One tick of the nudger lasts 0.02 s. Without this step the idle report would be counted
        // among the values of the test.
        platform::Clock::advance(0.02);
        r.values.clear();
    }
};

} // namespace coarse_fine_test

TEST_F(Tweaker, IsNamedTweakerAndStepsByFixedSmallSteps) {
    Recorded<TWTweaker> r;
    settle(r);
    EXPECT_EQ(r.control.name, "Tweaker");
    EXPECT_EQ(r.control.minimum(), -2);
    tapButton(r.control.coarseStepper()->plusButton());
    // The coarse step is 0.01 and the fine one 0.001, so 1 → 1.01 → 1.011; the comparison allows
    // for the rounding that adds up.
    EXPECT_DOUBLE_EQ(r.control.currentValue(), 1.01);
    tapButton(r.control.fineStepper()->plusButton());
    EXPECT_DOUBLE_EQ(r.control.currentValue(), 1.011);
    r.control.setCoarseIncrement(0.5);
    EXPECT_EQ(r.control.coarseStepper()->increment, 0.5);
}

TEST_F(Tweaker, TheNudgeMovesSliderAndLabelButNeverTheSteppers) {
    Recorded<TWTweaker> r;
    settle(r);
    TWNudger* nudger = r.control.nudger();
    EXPECT_EQ(nudger->text, "Nudge");
    EXPECT_FALSE(nudger->linear);
    QTest::mousePress(nudger->plusButton(), Qt::LeftButton, {}, QPoint(5, 5));
    // The button is still held, so three ticks raise the nudge count c to 3.
    platform::Clock::advance(0.02 * 3);
    // Reach (2 − 1) / 0.0666 → 15 whole steps; quadratic: 0.0666 · c² / 15.
    const double expected = 1 + 0.0666 * 9 / 15;
    EXPECT_NEAR(r.control.slider()->value(), expected, 1e-12);
    EXPECT_NEAR(r.control.currentValue(), expected, 1e-12);
    EXPECT_EQ(r.label(), QString::asprintf("%.2f", expected));
    EXPECT_EQ(r.control.coarseStepper()->currentValue(), 1);
    EXPECT_EQ(r.control.fineStepper()->currentValue(), 1);
    QTest::mouseRelease(nudger->plusButton(), Qt::LeftButton, {}, QPoint(5, 5));
    // After the release the count runs back from 3 to 0 and the value ends on exactly 1. Three
    // reports up and three down make the six values.
    platform::Clock::advance(0.02 * 3);
    EXPECT_EQ(r.control.slider()->value(), 1);
    EXPECT_EQ(r.values.size(), 6u);
}

TEST_F(Tweaker, ASliderMoveRecentresTheNudgerAndLaterBoundsSkipIt) {
    Recorded<TWTweaker> r;
    settle(r);
    // Calling the slider's callback directly gives an exact 0.5, which a pixel position could
    // miss.
    r.control.slider()->callback()(0.5);
    EXPECT_EQ(r.control.nudger()->originalValue, 0.5);
    // The nudger's window moves with its centre: going from 1 to 0.5 shifts −2 to 2 down by 0.5,
    // giving −2.5 to 1.5.
    EXPECT_EQ(r.control.nudger()->minimum, -2.5);
    EXPECT_EQ(r.control.nudger()->maximum, 1.5);
    EXPECT_EQ(r.control.coarseStepper()->currentValue(), 0.5);

    // New bounds go to the slider and the steppers, while the nudger keeps the window from its
    // last re-centring.
    r.control.setMinimum(-4);
    r.control.setMaximum(4);
    EXPECT_EQ(r.control.slider()->range().lowerBound, -4);
    EXPECT_EQ(r.control.fineStepper()->maximum, 4);
    EXPECT_EQ(r.control.nudger()->minimum, -2.5);
    EXPECT_EQ(r.control.nudger()->maximum, 1.5);

    r.control.reset(0);
    EXPECT_EQ(r.control.nudger()->originalValue, 0);
}

TEST_F(Tweaker, EveryTouchOnAnyOfTheFourReachesTheTweaker) {
    Recorded<TWTweaker> r;
    settle(r);
    r.control.show();
    tapButton(r.control.coarseStepper()->plusButton());
    tapButton(r.control.fineStepper()->minusButton());
    tapButton(r.control.nudger()->minusButton());
    QTest::mousePress(r.control.slider(), Qt::LeftButton, {}, QPoint(40, 10));
    QTest::mouseRelease(r.control.slider(), Qt::LeftButton, {}, QPoint(40, 10));
    std::vector<std::string> expected;
    // Four pairs in strict alternation, one per subcontrol: a touch forwarded twice or a lost
    // release would break the sequence.
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {"began", "ended"});
    EXPECT_EQ(r.touches, expected);
}

namespace coarse_fine_test {

// The order matters: reset() moves the subcontrols, the queue run gives the label its text, and
// the layout pass places everything before rendering. DrawChildren without the window background
// leaves the theme's background visible behind the control.
template <typename Control>
void paintControl(QPainter& painter, double value) {
    Control control(QRect(0, 0, 320, 160));
    control.reset(value);
    control.setCurrentValue(value);
    platform::MainQueue::runPending();
    control.arrangeSubviews(control.rect());
    control.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

bool addCoarseFinePictures() {
    controls::addThemedPictures("tw-coarse-fine-slider", QSize(320, 160),
                                [](QPainter& painter) { paintControl<TWCoarseFineSlider>(painter, 0.75); });
    controls::addThemedPictures("tw-tweaker", QSize(320, 160),
                                [](QPainter& painter) { paintControl<TWTweaker>(painter, -0.4); });
    return true;
}

// Only the initialiser's side effect counts: it registers the pictures before main() runs, and the
// returned bool merely gives the constant a value.
[[maybe_unused]] const bool coarseFinePictures = addCoarseFinePictures();

} // namespace coarse_fine_test
