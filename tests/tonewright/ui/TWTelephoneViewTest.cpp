// The telephone keypad: key presses and releases with the digit history, the call button, the
// history's length, touches between keys, a cancelled touch, the fixed layout, and nothing before
// the first drawing.

#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/UI/TWTelephoneView.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace telephone_test {

using KeypadCalls = std::vector<std::pair<std::string, std::string>>;

// Only the keys the tests press are listed; at() throws for any other, so a new test must add its
// key here. Each point is the middle of the key's rectangle: "1" at (70, 206), 82 wide and high,
// gives (111, 247).
QPoint centreOf(const char* key) {
    static const std::map<std::string, QPoint> centres = {
        {"1", {111, 247}}, {"5", {220, 343}}, {"7", {111, 438}}, {"0", {220, 535}}, {"#", {329, 535}},
        {"CALL", {220, 642}}, {"BUSY", {112, 642}}};
    return centres.at(key);
}

class Telephone : public ::testing::Test {
protected:
    // The keys have no places until the view has been drawn once; without this drawing the presses
    // would report nothing.
    void SetUp() override { controls::paintedImage(view); }
    void tap(QPoint at) {
        QTest::mousePress(&view, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at);
    }
    void tap(const char* key) { tap(centreOf(key)); }
    // Hands over the calls so far and leaves the list empty, so each check sees only what happened
    // since the last one.
    KeypadCalls take() { return std::exchange(calls, {}); }
    QString history() const { return view.last10Presses().join(QString()); }

    // Declared before the view, whose callback writes to it: members are destroyed in reverse
    // order, so the list outlives the view.
    KeypadCalls calls;
    TWTelephoneView view{QRect(0, 0, 441, 782), [this](const QString& key, const QString& state) {
                             calls.emplace_back(key.toStdString(), state.toStdString());
                         }};
};

} // namespace telephone_test

using namespace telephone_test;

TEST_F(Telephone, DigitsAreReportedDownAndUpAndKeptInTheHistory) {
    tap("5");
    tap("1");
    EXPECT_EQ(take(), (KeypadCalls{{"5", "down"}, {"5", "up"}, {"1", "down"}, {"1", "up"}}));
    EXPECT_EQ(history(), "51");
    // The call button reports its presses like a digit, under either name, but adds nothing to the
    // history.
    tap("CALL");
    tap("BUSY");
    EXPECT_EQ(take(), (KeypadCalls{{"CALL", "down"}, {"CALL", "up"}, {"BUSY", "down"}, {"BUSY", "up"}}));
    EXPECT_EQ(history(), "51");
    // With the 5 and 1 from above these make eleven presses: 5 1 7 0 # 5 5 5 5 5 1. The oldest,
    // the first 5, drops out and the newest stays last. "#" counts as a digit here.
    for (const char* key : {"7", "0", "#", "5", "5", "5", "5", "5", "1"}) tap(key); // the eleventh
    EXPECT_EQ(history(), "170#555551");
    EXPECT_EQ(view.last10Presses().size(), 10);
}

TEST_F(Telephone, ATouchBetweenKeysReportsNothingButRepaints) {
    tap("5");
    // Drops the calls of the tap on 5, so that the check below sees only the touch between keys.
    take();
    const QImage before = controls::paintedImage(view);
    // The column of "1" ends at x 70 + 82 = 152 and that of "2" and "5" begins at 179, so x 165
    // falls in the gap.
    tap(QPoint(165, 343));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(view.currentKey(), "");
    EXPECT_EQ(controls::paintedImage(view), before);
}

TEST_F(Telephone, APressedKeyIsDrawnPressedUntilItsUp) {
    const QPoint five = centreOf("5") + QPoint(-25, -25); // face, clear of the numeral
    const QColor face = controls::paintedImage(view).pixelColor(five);
    QTest::mousePress(&view, Qt::LeftButton, {}, centreOf("5"));
    // Compared with a tolerance: the image keeps eight bits a channel, while fromRgbF keeps finer
    // steps, so exact equality would fail.
    EXPECT_TRUE(controls::near(controls::paintedImage(view).pixelColor(five), QColor::fromRgbF(0.655f, 0.745f, 0.804f)));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, centreOf("5"));
    EXPECT_EQ(controls::paintedImage(view).pixelColor(five), face);
}

TEST_F(Telephone, ACancelledTouchIsItsRelease) {
    // The touch is delivered through the widget's window, so the window must exist and be exposed
    // first.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    static QPointingDevice* screen = QTest::createTouchDevice();
    // The temporary touch sequence sends its events when it is destroyed at the end of this
    // statement, so the press has arrived before the cancel is made.
    QTest::touchEvent(&view, screen).press(1, centreOf("7"));
    // The cancel carries no touch points, so the view has to know from its own state which key to
    // release.
    QTouchEvent cancel(QEvent::TouchCancel, screen, Qt::NoModifier, QList<QEventPoint>());
    QApplication::sendEvent(&view, &cancel);
    EXPECT_EQ(take(), (KeypadCalls{{"7", "down"}, {"7", "up"}}));
    EXPECT_EQ(view.currentKey(), "");
}

TEST(TelephoneLayout, TheLayoutIgnoresTheFrameAndNeedsAFirstDrawing) {
    // Captured by reference in the view's callback, so it must be declared before the view and
    // outlive it.
    KeypadCalls calls;
    TWTelephoneView small(QRect(0, 0, 300, 300), [&](const QString& k, const QString& s) {
        calls.emplace_back(k.toStdString(), s.toStdString());
    });
    // This point is inside key "2" (179 to 261 across, 205 to 287 down). It is silent only because
    // nothing has been drawn; the same press after the drawing is reported.
    QTest::mousePress(&small, Qt::LeftButton, {}, QPoint(220, 250));
    QTest::mouseRelease(&small, Qt::LeftButton, {}, QPoint(220, 250));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(small.keyRects().isEmpty());
    controls::paintedImage(small);
    TWTelephoneView large(QRect(0, 0, 900, 1200), nullptr);
    controls::paintedImage(large);
    // Frames of 300 × 300 and 900 × 1200 give identical rectangles: the keys are neither scaled
    // nor centred.
    EXPECT_EQ(small.keyRects(), large.keyRects());
    EXPECT_EQ(small.keyRects().value("2"), QRectF(179, 205, 82, 82));
    EXPECT_EQ(small.keyRects().value("1"), QRectF(70, 206, 82, 82));
    QTest::mousePress(&small, Qt::LeftButton, {}, QPoint(220, 250));
    EXPECT_EQ(calls, (KeypadCalls{{"2", "down"}}));
}

KX_GALLERY_WIDGET(telephoneView, "tw-telephone-view", QSize(441, 782), [] {
    // There is no callback, so the presses below also need the view to work without one.
    auto view = std::make_unique<TWTelephoneView>(QRect(0, 0, 441, 782), nullptr);
    QImage warmUp(view->size(), QImage::Format_ARGB32);
    view->render(&warmUp); // the keys' places
    for (const QPoint at : {QPoint(220, 343), QPoint(111, 247), QPoint(220, 343)}) {
        QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at);
    }
    // No release follows, so the gallery picture shows this key in its pressed colour.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(329, 343)); // 6 held down
    return view;
});
