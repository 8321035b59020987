// The drawn button: its pressed face, colours per theme, corner radius, press and release calls
// (also when the touch is cancelled or the pointer grab is lost), title clipping, the empty dual
// button, and its gallery pictures.

#include <gtest/gtest.h>

#include <QEvent>
#include <QTest>

#include <limits>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/UI/TWButton.hpp"
#include "Tonewright/UI/TWRotaryKnob.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace button_test {

using controls::near;

/// A 100 × 40 button recording its calls in order.
struct RecordedButton {
    // Declared before the button, because the button's callbacks write to it: it is built first
    // and destroyed last.
    std::vector<std::string> calls;
    // The callback captures this, so the object has to stay where it was built; the QWidget inside
    // already rules out copying.
    TWButton button{"", QColor(0, 0, 255), QRect(0, 0, 100, 40), [this](TWButton&) { calls.push_back("press"); }};
    RecordedButton() {
        button.releaseCallback = [this](TWButton&) { calls.push_back("release"); };
    }
};

class Button : public controls::StylistTest {};

} // namespace button_test

using namespace button_test;

TEST_F(Button, ThePressedFaceIsTheColourElevenHundredthsDarkerNotFloored) {
    TWButton plain(QRect(0, 0, 100, 40));
    // The counter moves on before the colour is read, so the first control made without a colour
    // gets entry 1, not entry 0.
    const QColor entry = controls::cycleEntry[1];
    EXPECT_EQ(plain.color(), entry);
    EXPECT_EQ(stylist().counter(), 1);
    EXPECT_NEAR(plain.highlightedColor().redF(), entry.redF() - 0.11, 1e-3);
    EXPECT_NEAR(plain.highlightedColor().greenF(), entry.greenF() - 0.11, 1e-3);
    EXPECT_NEAR(plain.highlightedColor().blueF(), entry.blueF() - 0.11, 1e-3);

    TWButton red("", QColor::fromRgbF(1, 0, 0), QRect(0, 0, 100, 40), nullptr);
    EXPECT_NEAR(red.highlightedColor().redF(), 0.89, 1e-3);
    // 0 − 0.11 is kept as a negative channel in the stored colour. Only the painting brings it up
    // to 0, which is why the pixel below is compared with (0.89, 0, 0).
    EXPECT_NEAR(red.highlightedColor().greenF(), -0.11, 1e-3);
    EXPECT_NEAR(red.highlightedColor().blueF(), -0.11, 1e-3);
    red.setBorderColor(QColor(0, 0, 0));
    QTest::mousePress(&red, Qt::LeftButton, {}, QPoint(50, 20));
    // The title is empty, so the centre pixel shows the face and not a letter.
    EXPECT_TRUE(near(controls::paintedImage(red).pixelColor(50, 20), QColor::fromRgbF(0.89f, 0, 0)));
    QTest::mouseRelease(&red, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_TRUE(near(controls::paintedImage(red).pixelColor(50, 20), QColor(255, 0, 0)));

    red.setColor(QColor(0, 255, 0));
    // The pressed colour does not follow setColor(): it keeps the 0.89 taken from red, where green
    // would have given −0.11.
    EXPECT_NEAR(red.highlightedColor().redF(), 0.89, 1e-3);
    // An invalid colour has no darker version, so the result is empty and not some default.
    EXPECT_FALSE(TWButton::darkened(QColor()).has_value());
}

TEST_F(Button, TwoKnobsWithColoursThenAButtonWithoutGivesTheButtonEntryThree) {
    // A control with its own colour still uses up a step of the cycle, so the two knobs take steps
    // 1 and 2 and the button gets 3.
    TWRotaryKnob first("A", 0, {0, 1}, 1, "%0.3f", QColor(1, 1, 1), QRect(0, 0, 100, 100), nullptr);
    TWRotaryKnob second("B", 0, {0, 1}, 1, "%0.3f", QColor(2, 2, 2), QRect(0, 0, 100, 100), nullptr);
    TWButton button(QRect(0, 0, 100, 40));
    EXPECT_EQ(button.color(), controls::cycleEntry[3]);
}

TEST_F(Button, CornerRadiusAndThemeColours) {
    TWButton button(QRect(0, 0, 100, 40));
    EXPECT_EQ(button.cornerRadius(40), 3);
    button.setStyle(TWButtonStyle::round);
    // The round style uses half the height, 40 / 2 = 20, which makes the short sides half circles.
    EXPECT_EQ(button.cornerRadius(40), 20);
    EXPECT_EQ(button.borderColorForTheme(), QColor(Qt::white));
    EXPECT_EQ(button.textColorForTheme(), QColor(Qt::white));
    // The same button answers differently from here on, so it reads the theme at each call and not
    // just when built.
    controls::ThemeScope basic(TWTheme::basic);
    EXPECT_EQ(button.borderColorForTheme(), controls::grey(0.3));
    EXPECT_EQ(button.textColorForTheme(), controls::grey(0.3));
    // A text colour set by hand wins over the theme's.
    button.setTextColor(QColor(9, 9, 9));
    EXPECT_EQ(button.textColorForTheme(), QColor(9, 9, 9));
}

TEST_F(Button, PressAndReleaseCallBackOnceEachEvenWhenThePointerLeft) {
    RecordedButton r;
    QTest::mousePress(&r.button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(r.button.isHighlighted());
    // The point lies far outside the 100 × 40 button. The release must still be reported, or
    // whatever the press started would never be told to stop.
    QTest::mouseMove(&r.button, QPoint(500, 300));
    QTest::mouseRelease(&r.button, Qt::LeftButton, {}, QPoint(500, 300));
    EXPECT_FALSE(r.button.isHighlighted());
    EXPECT_EQ(r.calls, (std::vector<std::string>{"press", "release"}));
}

TEST_F(Button, ACancelledTouchOrALostGrabCountsAsARelease) {
    for (QEvent::Type lost : {QEvent::UngrabMouse, QEvent::WindowDeactivate}) {
        // A new button for each event, so the second round starts unpressed and with an empty
        // list.
        RecordedButton r;
        QTest::mousePress(&r.button, Qt::LeftButton, {}, QPoint(10, 10));
        QEvent event(lost);
        // sendEvent() delivers before it returns and does not take ownership, so the event can
        // live on the stack and the state can be read on the next line.
        QCoreApplication::sendEvent(&r.button, &event);
        EXPECT_FALSE(r.button.isHighlighted()) << lost;
        // The release that does arrive later calls nothing more.
        QTest::mouseRelease(&r.button, Qt::LeftButton, {}, QPoint(10, 10));
        // The press was already closed by the lost grab, so the late mouse release finds nothing
        // to end and "release" stays single.
        EXPECT_EQ(r.calls, (std::vector<std::string>{"press", "release"})) << lost;
    }

    RecordedButton r;
    // Static, so the touch device is made once and lasts as long as the events that refer to it.
    static QPointingDevice* const device = QTest::createTouchDevice();
    QList<QEventPoint> points{QEventPoint(0, QEventPoint::Pressed, QPointF(10, 10), QPointF(10, 10))};
    QTouchEvent begin(QEvent::TouchBegin, device, Qt::NoModifier, points);
    QCoreApplication::sendEvent(&r.button, &begin);
    EXPECT_TRUE(r.button.isHighlighted());
    points = {QEventPoint(0, QEventPoint::Released, QPointF(10, 10), QPointF(10, 10))};
    QTouchEvent cancel(QEvent::TouchCancel, device, Qt::NoModifier, points);
    // The cancel has to clear the highlight and call the release callback, just as a normal lift
    // would.
    QCoreApplication::sendEvent(&r.button, &cancel);
    EXPECT_FALSE(r.button.isHighlighted());
    EXPECT_EQ(r.calls, (std::vector<std::string>{"press", "release"}));
}

TEST_F(Button, ALongTitleIsClippedTenPointsIn) {
    TWButton button("WWWWWWWWWWWWWWWWWWWWWWWW", QColor(0, 0, 255), QRect(0, 0, 100, 40), nullptr);
    // Without this the border could be counted as text, since a white border also has a green
    // value above 100. The face is pure blue, so only letters can pass the test.
    button.setBorderWidth(0);
    button.setTextColor(QColor(0, 255, 0));
    const QImage image = controls::paintedImage(button);
    auto greenIn = [&](int x) {
        for (int y = 0; y < 40; ++y)
            if (image.pixelColor(x, y).green() > 100) return true;
        return false;
    };
    // With 10 points kept free on each side, the title may use columns 10 to 89; these samples lie
    // in the two margins.
    for (int x : {0, 5, 9, 90, 95, 99}) EXPECT_FALSE(greenIn(x)) << x;
    // Either of two columns will do, because a single one may fall between the strokes of a
    // letter.
    EXPECT_TRUE(greenIn(10) || greenIn(11));
    EXPECT_TRUE(greenIn(88) || greenIn(89));
}

TEST_F(Button, HostileBorderWidthsAreRefusedAndTheDualButtonDrawsNothing) {
    TWButton button(QRect(0, 0, 100, 40));
    // Not a number, infinite, negative and enormous widths; the painting at the end shows that the
    // button can still be drawn after them.
    for (double width : {std::nan(""), std::numeric_limits<double>::infinity(), -2.0, 1e300}) button.setBorderWidth(width);
    EXPECT_TRUE(button.setValueForKey("borderWidth", 5.0));
    EXPECT_TRUE(button.setValueForKey("title", "Go"));
    // The return value tells whether the key is known, so a misspelt key is reported and not
    // silently dropped.
    EXPECT_FALSE(button.setValueForKey("colour", 1));
    EXPECT_EQ(button.title(), "Go");
    EXPECT_FALSE(controls::paintedImage(button).isNull());

    TWDualButton dual(QRect(0, 0, 60, 30));
    const QImage image = controls::paintedImage(dual);
    // ASSERT leaves the test at the first painted pixel, so a failure gives one message and not
    // one for each pixel.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

namespace button_test {

// Returns a value only so that a constant can be initialised with it, which makes the registration
// run.
bool addButtonPictures() {
    const struct {
        const char* name;
        TWButtonStyle style;
        bool pressed;
    } looks[] = {{"standard", TWButtonStyle::standard, false},
                 {"round", TWButtonStyle::round, false},
                 {"pressed", TWButtonStyle::standard, true}};
    for (const auto& look : looks) {
        // look is captured by copy, so the painter function does not depend on the local array
        // after this function returns.
        controls::addThemedPictures(std::string("tw-button-") + look.name, QSize(160, 50), [look](QPainter& painter) {
            TWButton button("Record", controls::cycleEntry[4], QRect(0, 0, 160, 50), nullptr);
            button.setStyle(look.style);
            // No release follows, so the button is still held down when it is rendered.
            if (look.pressed) QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(80, 25));
            // DrawChildren without DrawWindowBackground leaves out the widget's own background, so
            // what lies behind the button stays visible around its rounded corners.
            button.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        });
    }
    return true;
}

// Its initialiser runs during static initialisation, so the pictures are registered before main()
// starts; the value itself is not used.
[[maybe_unused]] const bool buttonPictures = addButtonPictures();

} // namespace button_test
