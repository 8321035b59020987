// The slider: the finger's x to a value (margins and the divisor), callback order on a tap, the
// snapped value, the fill near the left end, the value bubble in place of the value text,
// cancelled touches, hostile values, and its gallery pictures.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/UI/TWSlider.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace slider_test {

using controls::near;

/// A 200 × 60 slider over 0…1 recording its calls in order.
struct RecordedSlider {
    // One list for all four callbacks, because the tests check their order relative to each other.
    // values keeps the numbers passed to the value callback.
    std::vector<std::string> calls;
    std::vector<double> values;
    TWSlider slider{"Mix", 0, {0, 1}, 1, "%0.2f", QColor(0, 0, 255), QRect(0, 0, 200, 60),
                    [this](double value) {
                        calls.push_back("value");
                        values.push_back(value);
                    }};
    RecordedSlider() {
        slider.touchBeganCallback = [this] { calls.push_back("began"); };
        slider.touchEndedCallback = [this] { calls.push_back("ended"); };
        slider.touchCancelledCallback = [this] { calls.push_back("cancelled"); };
    }
    // Mouse events carry whole points, so a fractional x is cut down to the point on its left.
    void tap(double x) {
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(int(x), 20));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(int(x), 20));
    }
};

QPointingDevice* touchScreen() {
    // Created at the first use and then shared by every touch event in this program.
    static QPointingDevice* const device = QTest::createTouchDevice();
    return device;
}

void sendTouch(QWidget& widget, QEvent::Type type, QEventPoint::State state, QPointF at) {
    QList<QEventPoint> points{QEventPoint(0, state, at, at)};
    QTouchEvent event(type, touchScreen(), Qt::NoModifier, points);
    // sendEvent delivers at once, so the slider has handled the touch when this returns. Unlike
    // the mouse helpers, a QPointF can also carry fractions, NaN and infinity.
    QCoreApplication::sendEvent(&widget, &event);
}

class Slider : public controls::StylistTest {};

} // namespace slider_test

using namespace slider_test;

TEST_F(Slider, ATapMovesTheValueAndCallsBackBeforeTouchBegan) {
    RecordedSlider r;
    controls::paintedImage(r.slider);
    r.tap(100);
    // The value callback runs before touchBegan, so a client already sees the new value when the
    // touch is announced.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"value", "began", "ended"}));
    // The margin of 11.5 is half of the 20-wide indicator plus the border of 3. It is taken off
    // both the finger's x and the divisor: 88.5 / 188.5 is about 0.469.
    EXPECT_DOUBLE_EQ(r.slider.value(), (100 - 11.5) / (200 - 11.5));
    EXPECT_FALSE(r.slider.isDragging());
}

TEST_F(Slider, TheFingersXMapsWithTheMarginAndOnlyTheRightEdgeGivesTheTop) {
    for (TWSliderStyle style : {TWSliderStyle::tabIndicator, TWSliderStyle::roundIndicator}) {
        RecordedSlider r;
        r.slider.sliderStyle = style;
        r.slider.sliderBorderWidth = 4;
        // The round indicator takes its width from the painted track height, so the margin is only
        // final after a paint.
        controls::paintedImage(r.slider);
        const double m = r.slider.margin();
        ASSERT_EQ(m, (r.slider.indicatorWidth() + 4) / 2);
        if (style == TWSliderStyle::tabIndicator) {
            EXPECT_EQ(m, 12);
        }
        // The margin is taken from the divisor once and not twice, so the value is not yet 1 where
        // the indicator comes to rest. With a margin of 12, x = 188 gives 176 / 188, about 0.936,
        // and only x = 200 gives 1.
        const struct {
            double x;
            double value;
        } cases[] = {{0, 0}, {std::floor(m), 0}, {200 - m, (200 - 2 * m) / (200 - m)}, {200, 1}};
        for (const auto& c : cases) {
            r.tap(c.x);
            // Touches arrive at whole points: a fractional x lands on the point left of it.
            const double expected = std::floor(c.x) == c.x ? c.value : (std::floor(c.x) - m) / (200 - m);
            EXPECT_DOUBLE_EQ(r.slider.value(), expected) << c.x;
        }
        // One point short of the edge is still below the top: with a margin of 12, 187 / 188 is
        // about 0.995.
        r.tap(199);
        EXPECT_LT(r.slider.value(), 1);
    }
}

TEST_F(Slider, BeforeTheFirstPaintARoundIndicatorMapsWithWidthZero) {
    RecordedSlider r;
    r.slider.sliderStyle = TWSliderStyle::roundIndicator;
    EXPECT_EQ(r.slider.sliderHeight(), 0);
    // Without a paint the height is 0 and so is the round indicator's width, which leaves half of
    // the border of 3 as the margin. x = 101 then gives 99.5 / 198.5, about 0.501.
    EXPECT_EQ(r.slider.margin(), 1.5);
    r.tap(101);
    EXPECT_DOUBLE_EQ(r.slider.value(), (101 - 1.5) / (200 - 1.5));
}

TEST_F(Slider, TheSnappedValueReachesTheCallbackAndTheIndicator) {
    RecordedSlider r;
    r.slider.setDiscreteValues({0, 0.5, 1});
    controls::paintedImage(r.slider);
    // x = 80 maps to 68.5 / 188.5, about 0.363, which is nearer to 0.5 than to 0.
    r.tap(80);
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0], 0.5);
    EXPECT_EQ(r.slider.val(), 0.5);
    const QImage image = controls::paintedImage(r.slider);
    // The middle row of the track: one and a half borders down, plus half the track's height.
    const int middle = int(1.5 * 3 + r.slider.sliderHeight() / 2);
    // At 0.5 the indicator's centre is at 11.5 + 177 × 0.5 = 100. Being 20 wide, it reaches about
    // 10 to each side, so column 130 lies well outside it.
    EXPECT_TRUE(near(image.pixelColor(100, middle), QColor(0, 0, 255)));
    EXPECT_FALSE(near(image.pixelColor(130, middle), QColor(0, 0, 255), 20));
}

TEST_F(Slider, NearTheLeftEndTheFillIsABlockOneAndAHalfIndicatorsWide) {
    RecordedSlider r;
    r.slider.bgColor = QColor(255, 255, 255);
    controls::paintedImage(r.slider);
    const QImage image = controls::paintedImage(r.slider);
    const int middle = int(1.5 * 3 + r.slider.sliderHeight() / 2);
    // Red and green come from the white alone: 0.4 × 255 = 102.
    const QColor fill(102, 102, 255); // blue at 0.6 over white
    // One and a half indicators of 20 are 30 points, so column 28 is still filled and column 36
    // shows the background, although the value is 0.
    EXPECT_TRUE(near(image.pixelColor(28, middle), fill, 4)) << image.pixelColor(28, middle).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(36, middle), QColor(255, 255, 255), 4));
}

TEST_F(Slider, WithTheBubbleTheValueTextIsNeverDrawn) {
    const QColor green(0, 255, 0);
    // Searches the area below the track from column 120 rightwards, where the value text stands.
    // The slider is blue, so green can only be text.
    auto greenBelowTheTrackAtTheRight = [&](TWSlider& slider) {
        const QImage image = controls::paintedImage(slider);
        for (int y = int(slider.sliderHeight()); y < image.height(); ++y)
            for (int x = 120; x < image.width(); ++x)
                if (near(image.pixelColor(x, y), green, 60)) return true;
        return false;
    };
    RecordedSlider r;
    r.slider.textColor = green;
    // Without the bubble the text is found, which proves that the search works before the checks
    // below rely on finding nothing.
    EXPECT_TRUE(greenBelowTheTrackAtTheRight(r.slider));
    r.slider.showsValueBubble = true;
    // The text is gone as soon as the bubble is enabled, also when no finger is down. The press
    // below repeats the check during a drag.
    EXPECT_FALSE(greenBelowTheTrackAtTheRight(r.slider));
    QTest::mousePress(&r.slider, Qt::LeftButton, {}, QPoint(150, 20));
    EXPECT_FALSE(greenBelowTheTrackAtTheRight(r.slider));

    // The bubble itself lies inside the view, over the indicator.
    const QRectF bubble = r.slider.bubbleRect(150, QSizeF(30, 14));
    EXPECT_GE(bubble.top(), 0);
    EXPECT_LE(bubble.bottom(), r.slider.height());
    // The bubble is centred one point left of the given x. Near the ends it is held one point
    // inside the view: its left edge stops at 1 and its right edge at 199.
    EXPECT_EQ(bubble.center().x(), 150 - 1);
    EXPECT_EQ(r.slider.bubbleRect(2, QSizeF(30, 14)).left(), 1);
    EXPECT_EQ(r.slider.bubbleRect(199, QSizeF(30, 14)).right(), 199);
    const QImage image = controls::paintedImage(r.slider);
    // This column is the indicator's centre. The press at 150 gives a value of about 0.735, so it
    // is 11.5 + 177 × 0.735, about 141, and not the finger's own x.
    EXPECT_TRUE(near(image.pixelColor(int(r.slider.margin() + (200 - 2 * r.slider.margin()) * r.slider.val()), 3),
                     QColor(0, 0, 255), 30));
    QTest::mouseRelease(&r.slider, Qt::LeftButton, {}, QPoint(150, 20));
}

TEST_F(Slider, ACancelCallsOnlyTouchCancelledAndLeavesDragging) {
    RecordedSlider r;
    sendTouch(r.slider, QEvent::TouchBegin, QEventPoint::Pressed, QPointF(60, 20));
    // Drops the calls made by the press, so that only the cancel's own call is left.
    r.calls.clear();
    sendTouch(r.slider, QEvent::TouchCancel, QEventPoint::Released, QPointF(60, 20));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"cancelled"}));
    // A cancel does not end the drag state, unlike the release in the tap test, after which
    // isDragging() is false.
    EXPECT_TRUE(r.slider.isDragging());
}

TEST_F(Slider, HostileValuesNeverReachThePaint) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    RecordedSlider r;
    r.slider.setValue(0.4);
    for (double hostile : {std::nan(""), inf, -inf, 1e300}) {
        // NaN and the infinities go to setValue as they are. 1e300 is replaced by 0.4 there and is
        // used only as a lower bound.
        r.slider.setValue(hostile == 1e300 ? 0.4 : hostile);
        r.slider.setRange({hostile, 1});
    }
    // These go through touch events because the mouse helpers take integer points and could not
    // carry such positions.
    sendTouch(r.slider, QEvent::TouchBegin, QEventPoint::Pressed, QPointF(std::nan(""), 20));
    sendTouch(r.slider, QEvent::TouchUpdate, QEventPoint::Updated, QPointF(inf, 20));
    sendTouch(r.slider, QEvent::TouchEnd, QEventPoint::Released, QPointF(1e300, 20));
    EXPECT_TRUE(std::isfinite(r.slider.val()));
    EXPECT_TRUE(std::isfinite(r.slider.value()));
    // At 10 × 5 there is hardly room for a track, and its computed height must still not fall
    // below 0.
    r.slider.resize(10, 5);
    r.slider.sliderStyle = TWSliderStyle::roundIndicator;
    EXPECT_FALSE(controls::paintedImage(r.slider).isNull());
    EXPECT_GE(r.slider.sliderHeight(), 0);
}

namespace slider_test {

bool addSliderPictures() {
    const struct {
        const char* name;
        TWSliderStyle style;
        bool bubble;
    } looks[] = {{"tab", TWSliderStyle::tabIndicator, false},
                 {"round", TWSliderStyle::roundIndicator, false},
                 {"bubble", TWSliderStyle::tabIndicator, true}};
    for (const auto& look : looks) {
        controls::addThemedPictures(std::string("tw-slider-") + look.name, QSize(260, 70), [look](QPainter& painter) {
            TWSlider slider("Resonance", 0.35, {0, 1}, 1, "%0.3f", controls::cycleEntry[0], QRect(0, 0, 260, 70), nullptr);
            slider.sliderStyle = look.style;
            slider.showsValueBubble = look.bubble;
            // The first paint settles the track height and with it the margin that the press below
            // is mapped with.
            controls::paintedImage(slider);
            // Left pressed on purpose, since the bubble is drawn only during a drag.
            if (look.bubble) QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(160, 20));
            slider.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        });
    }
    return true;
}

// Registers the pictures during static initialisation. The value itself is unused.
[[maybe_unused]] const bool sliderPictures = addSliderPictures();

} // namespace slider_test
