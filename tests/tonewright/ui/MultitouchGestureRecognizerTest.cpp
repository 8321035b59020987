// The multitouch recogniser: the limit in stack and queue mode, lowering the limit, sustain,
// cancels, the centroid, and touches arriving through its view's events.

#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>

#include <memory>
#include <string>
#include <vector>

#include "Tonewright/UI/MultitouchGestureRecognizer.hpp"

namespace multitouch_test {

using platform::Touch;
using Mode = MultitouchGestureRecognizer::Mode;
using State = MultitouchGestureRecognizer::MultitouchState;

// Drives a recogniser with hand-made touches and compares the delegate calls it makes, kept as
// strings such as "begin 1", with the expected order. The recorder is the delegate, and the
// fixture's take() empties its list, so an expectation covers just what happened since the take()
// before it. The tests call the touch methods directly, except the last, which sends Qt touch
// events to a view. Sustain is on from the start, so a test that expects lifted fingers to end
// must switch it off first.
struct TouchRecorder : MultitouchGestureRecognizerDelegate {
    std::vector<std::string> calls;
    void touchDidBegin(MultitouchGestureRecognizer&, const Touch& t) override { add("begin", t); }
    void touchDidMove(MultitouchGestureRecognizer&, const Touch& t) override { add("move", t); }
    void touchDidCancel(MultitouchGestureRecognizer&, const Touch& t) override { add("cancel", t); }
    void touchDidEnd(MultitouchGestureRecognizer&, const Touch& t) override { add("end", t); }
    void add(const char* what, const Touch& t) { calls.push_back(std::string(what) + " " + std::to_string(t.id)); }
};

// Current and previous position are the same here; a test that needs a movement with a past builds
// its Touch by hand.
Touch finger(int id, QPointF at = QPointF(10, 10)) { return Touch{id, at, at}; }

class Multitouch : public ::testing::Test {
protected:
    void SetUp() override { recogniser.delegate = recorder; }
    // std::exchange leaves an empty list behind, so a bare take() serves to drop set-up calls.
    std::vector<std::string> take() { return std::exchange(recorder->calls, {}); }
    void down(int id) { recogniser.touchesBegan({finger(id)}); }
    void up(int id) { recogniser.touchesEnded({finger(id)}); }

    // Declared before the recogniser and so destroyed after it: the delegate outlives the object
    // that calls it.
    std::shared_ptr<TouchRecorder> recorder = std::make_shared<TouchRecorder>();
    MultitouchGestureRecognizer recogniser;
};

using TouchCalls = std::vector<std::string>;

} // namespace multitouch_test

using namespace multitouch_test;

TEST_F(Multitouch, AtTheLimitStackRefusesAndQueueEndsTheOldest) {
    recogniser.setSustain(false);
    recogniser.setCount(2);
    down(1), down(2), down(3);
    EXPECT_EQ(take(), (TouchCalls{"begin 1", "begin 2"}));
    // The refused touch was not stored, so its later move and end report nothing and the two held
    // touches stay.
    recogniser.touchesMoved({finger(3, QPointF(5, 5))});
    up(3);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(recogniser.touches().size(), 2u);

    up(1), up(2);
    take();
    recogniser.mode = Mode::queue;
    down(1), down(2), down(3);
    // Touch 1 ends before touch 3 begins, so the count never passes 2, not even between two calls.
    EXPECT_EQ(take(), (TouchCalls{"begin 1", "begin 2", "end 1", "begin 3"}));
}

TEST_F(Multitouch, LoweringTheLimitEndsTouchesByMode) {
    recogniser.setSustain(false);
    for (const Mode mode : {Mode::queue, Mode::stack}) {
        recogniser.mode = mode;
        recogniser.setCount(0);
        down(1), down(2), down(3);
        take();
        recogniser.setCount(0);
        EXPECT_TRUE(take().empty());
        recogniser.setCount(1);
        // Going from three touches to one ends two. Queue drops the oldest first and keeps 3;
        // stack drops the newest first and keeps 1.
        EXPECT_EQ(take(), mode == Mode::queue ? (TouchCalls{"end 1", "end 2"}) : (TouchCalls{"end 3", "end 2"}));
        recogniser.setCount(-1); // no limit
        EXPECT_EQ(recogniser.count(), 0);
        // Which touch is left depends on the mode, so all three ids are ended; the next round then
        // starts with none held.
        recogniser.touchesEnded({finger(1), finger(2), finger(3)});
        take();
    }
}

TEST_F(Multitouch, SustainHoldsLiftedTouchesUntilTheNextBegins) {
    EXPECT_EQ(recogniser.multitouchState(), State::ready);
    down(1), down(2);
    EXPECT_EQ(recogniser.multitouchState(), State::live);
    up(1);
    EXPECT_EQ(recogniser.multitouchState(), State::live);
    up(2);
    // With sustain on, a lift is reported as a move and the touch stays in touches().
    EXPECT_EQ(take(), (TouchCalls{"begin 1", "begin 2", "move 1", "move 2"}));
    EXPECT_EQ(recogniser.touches().size(), 2u);
    EXPECT_EQ(recogniser.multitouchState(), State::sustained);
    down(3);
    EXPECT_EQ(take(), (TouchCalls{"end 1", "end 2", "begin 3"}));
    EXPECT_EQ(recogniser.multitouchState(), State::live);

    up(3);
    recogniser.setSustain(true);
    EXPECT_EQ(take(), (TouchCalls{"move 3"}));
    // Switching sustain off ends what only sustain was holding; a second switch finds nothing left
    // to end.
    recogniser.setSustain(false);
    EXPECT_EQ(take(), (TouchCalls{"end 3"}));
    recogniser.setSustain(false);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(recogniser.multitouchState(), State::ready);
}

TEST_F(Multitouch, ACancelIsRemovedAndReportedEvenWithSustain) {
    down(1), down(2);
    recogniser.touchesCancelled({finger(1)});
    EXPECT_EQ(take(), (TouchCalls{"begin 1", "begin 2", "cancel 1"}));
    EXPECT_EQ(recogniser.touches().size(), 1u);
    recogniser.touchesCancelled({finger(1)});
    EXPECT_TRUE(take().empty());
}

TEST_F(Multitouch, CentroidOfHeldTouchesNeedsAView) {
    recogniser.touchesBegan({finger(1, QPointF(0, 0)), finger(2, QPointF(10, 20))});
    EXPECT_FALSE(recogniser.centroid().has_value());
    QWidget view;
    recogniser.setView(&view);
    EXPECT_EQ(recogniser.centroid(), QPointF(5, 10));
    recogniser.touchesMoved({Touch{2, QPointF(20, 20), QPointF(10, 20)}});
    // Touch 1 stays at (0, 0) and touch 2 is now at (20, 20), mean (10, 10); the previous
    // positions (0, 0) and (10, 20) give (5, 10).
    EXPECT_EQ(recogniser.centroid(), QPointF(10, 10));
    EXPECT_EQ(recogniser.previousCentroid(), QPointF(5, 10));
    recogniser.setSustain(false);
    recogniser.touchesEnded({finger(1), finger(2)});
    EXPECT_FALSE(recogniser.centroid().has_value());
}

TEST_F(Multitouch, TouchEventsOfTheViewReachTheRecogniser) {
    QWidget view;
    view.resize(200, 200);
    recogniser.setView(&view);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    static QPointingDevice* screen = QTest::createTouchDevice();
    {
        // The sequence sends its event when destroyed, so the inner block delivers all ten presses
        // together before the move below.
        auto fingers = QTest::touchEvent(&view, screen);
        for (int id = 0; id < 10; ++id) fingers.press(id, QPoint(10 + id * 15, 50));
    }
    QTest::touchEvent(&view, screen).move(3, QPoint(60, 90));
    QTouchEvent cancel(QEvent::TouchCancel, screen, Qt::NoModifier, QList<QEventPoint>());
    QApplication::sendEvent(&view, &cancel);
    const TouchCalls calls = take();
    // Ten begins, one move and ten cancels make 21, with the move at index 10 and the first cancel
    // at 11.
    ASSERT_EQ(calls.size(), 21u);
    EXPECT_EQ(calls[10], "move 3");
    EXPECT_EQ(calls[11].rfind("cancel", 0), 0u);
    EXPECT_EQ(recogniser.multitouchState(), State::ready);
}
