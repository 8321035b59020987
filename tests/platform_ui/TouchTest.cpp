/*
 * Tests how touch and mouse events become sets of touches. Events are sent to a shown view that
 * stores every phase it is given, and the tests then compare the number of phases, their order,
 * the ids and the locations. A touch must keep its id from press to release, and each move must
 * report where the touch was before. One test feeds a bare tracker directly, to reach event
 * sequences with no press before them.
 */
#include <gtest/gtest.h>

#include <QEventPoint>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Touch.hpp"

using platform::Touch;
using platform::TouchPhase;
using platform::TouchSet;

namespace {

// One callback of the view, with its own copy of the touches, so that they can be checked after
// later events have arrived.
struct Phase {
    TouchPhase phase;
    TouchSet touches;
};

class RecordingTouchView : public platform::TouchView {
public:
    RecordingTouchView() {
        resize(200, 200);
        // The handler captures this and is held by the same object, so it does not outlive what it
        // points to.
        setDoubleTapHandler([this] { ++doubleTaps; });
    }
    std::vector<Phase> phases;
    int doubleTaps = 0;

protected:
    void touchesBegan(const TouchSet& t) override { phases.push_back({TouchPhase::Began, t}); }
    void touchesMoved(const TouchSet& t) override { phases.push_back({TouchPhase::Moved, t}); }
    void touchesEnded(const TouchSet& t) override { phases.push_back({TouchPhase::Ended, t}); }
    void touchesCancelled(const TouchSet& t) override { phases.push_back({TouchPhase::Cancelled, t}); }
};

class TouchSets : public ::testing::Test {
protected:
    void SetUp() override {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // The device is made on first use and then shared by all the tests in this fixture.
    static QPointingDevice* touchScreen() {
        static QPointingDevice* device = QTest::createTouchDevice();
        return device;
    }
    RecordingTouchView view;
};

TEST_F(TouchSets, TwoTouchPointsAreTwoTouchesWithOwnIdsAndPreviousLocations) {
    // The temporary sends its event when it is destroyed at the end of the statement, so both
    // chained points arrive together in one set. Three statements therefore give three phases, not
    // six.
    QTest::touchEvent(&view, touchScreen()).press(1, QPoint(10, 10)).press(2, QPoint(100, 100));
    QTest::touchEvent(&view, touchScreen()).move(1, QPoint(20, 15)).move(2, QPoint(90, 120));
    QTest::touchEvent(&view, touchScreen()).release(1, QPoint(20, 15)).release(2, QPoint(90, 120));
    ASSERT_EQ(view.phases.size(), 3u);
    ASSERT_EQ(view.phases[0].touches.size(), 2u);
    EXPECT_NE(view.phases[0].touches[0].id, view.phases[0].touches[1].id);
    const Phase& moved = view.phases[1];
    EXPECT_EQ(moved.phase, TouchPhase::Moved);
    ASSERT_EQ(moved.touches.size(), 2u);
    for (const Touch& touch : moved.touches) {
        // The ids are the view's own and need not be 1 and 2, so touches are matched by the id
        // seen at the press and not by the numbers passed in.
        const bool first = touch.id == view.phases[0].touches[0].id;
        EXPECT_EQ(touch.previousLocation, first ? QPointF(10, 10) : QPointF(100, 100));
        EXPECT_EQ(touch.location, first ? QPointF(20, 15) : QPointF(90, 120));
    }
    EXPECT_EQ(view.phases[2].phase, TouchPhase::Ended);
    EXPECT_EQ(view.phases[2].touches.size(), 2u);
}

TEST_F(TouchSets, MouseDragIsOneTouch) {
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(&view, QPoint(60, 40));
    QTest::mouseMove(&view, QPoint(70, 30));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(70, 30));
    // One press, two moves and one release.
    ASSERT_EQ(view.phases.size(), 4u);
    EXPECT_EQ(view.phases[0].phase, TouchPhase::Began);
    EXPECT_EQ(view.phases[1].phase, TouchPhase::Moved);
    // This is the second move, to (70, 30). Its previous location is the end of the first move,
    // not the press at (50, 50).
    EXPECT_EQ(view.phases[2].touches[0].previousLocation, QPointF(60, 40));
    EXPECT_EQ(view.phases[3].phase, TouchPhase::Ended);
    for (const Phase& phase : view.phases) {
        ASSERT_EQ(phase.touches.size(), 1u);
        EXPECT_EQ(phase.touches[0].id, view.phases[0].touches[0].id);
    }
}

TEST_F(TouchSets, MouseEventsMadeFromATouchDoNotCountAgain) {
    QTest::touchEvent(&view, touchScreen()).press(7, QPoint(30, 30));
    // What Qt sends a widget for the same touch when it synthesises mouse events.
    QMouseEvent synthesized(QEvent::MouseButtonPress, QPointF(30, 30), QPointF(30, 30), QPointF(30, 30), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier, Qt::MouseEventSynthesizedByQt);
    // It arrives while touch 7 is still down. If it were counted, the same finger would begin
    // twice and there would be more than two phases.
    QApplication::sendEvent(&view, &synthesized);
    QTest::touchEvent(&view, touchScreen()).release(7, QPoint(30, 30));
    ASSERT_EQ(view.phases.size(), 2u);
    EXPECT_EQ(view.phases[0].phase, TouchPhase::Began);
    EXPECT_EQ(view.phases[1].phase, TouchPhase::Ended);
}

TEST_F(TouchSets, MoveReleaseOrCancelWithoutPressYieldsNothing) {
    // No button is down here, so neither the move nor the release belongs to a touch.
    QTest::mouseMove(&view, QPoint(60, 40));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(60, 40));
    // A new tracker knows no touches, and point 4 is never pressed. Events built by hand go
    // straight to it, without passing through a widget.
    platform::TouchTracker tracker;
    QList<QEventPoint> points{QEventPoint(4, QEventPoint::State::Updated, QPointF(5, 5), QPointF(5, 5))};
    const QTouchEvent move(QEvent::TouchUpdate, touchScreen(), Qt::NoModifier, points);
    EXPECT_TRUE(tracker.handle(move).empty());
    points = {QEventPoint(4, QEventPoint::State::Released, QPointF(5, 5), QPointF(5, 5))};
    const QTouchEvent release(QEvent::TouchEnd, touchScreen(), Qt::NoModifier, points);
    EXPECT_TRUE(tracker.handle(release).empty());
    // A cancel carries no points, and with no touch active there is none to report.
    const QTouchEvent cancel(QEvent::TouchCancel, touchScreen(), Qt::NoModifier, QList<QEventPoint>());
    EXPECT_TRUE(tracker.handle(cancel).empty());
    EXPECT_TRUE(view.phases.empty());
}

TEST_F(TouchSets, CancelEndsTheActiveTouches) {
    QTest::touchEvent(&view, touchScreen()).press(1, QPoint(10, 10)).press(2, QPoint(50, 50));
    // The event's list of points is empty, so the two cancelled touches can come only from what
    // the view remembers of the press.
    QTouchEvent cancel(QEvent::TouchCancel, touchScreen(), Qt::NoModifier, QList<QEventPoint>());
    QApplication::sendEvent(&view, &cancel);
    ASSERT_EQ(view.phases.size(), 2u);
    EXPECT_EQ(view.phases[1].phase, TouchPhase::Cancelled);
    EXPECT_EQ(view.phases[1].touches.size(), 2u);
}

TEST_F(TouchSets, TwoQuickTapsNearbyAreADoubleTapAndFarApartAreNot) {
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 50));
    // This lies 3 across and 2 down from the first click, under 4 pixels away, and so completes a
    // double tap.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(53, 52));
    EXPECT_EQ(view.doubleTaps, 1);
    // This click is about 60 pixels from the last one, and the next is 140 further on both axes.
    // Speed alone is not enough, so the count stays at 1.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(view.doubleTaps, 1);
}

} // namespace
