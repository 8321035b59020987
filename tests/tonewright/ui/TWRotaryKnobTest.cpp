// The rotary knob: the finger's direction to a value, ignored vertical moves, the marker ring,
// body shapes, the value bubble's place, theme colours, hostile values, and its gallery pictures.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ControlTestSupport.hpp"
#include "tests/support/ui/Gallery.hpp"
#include "Tonewright/UI/TWRotaryKnob.hpp"

namespace rotary_knob_test {

using controls::near;

/// A 200-point knob over 0…1 (centre (100, 100), marker ring radius 88 once painted).
struct Knob {
    // Declared before the knob so that it exists before the callback can run and outlives the
    // knob. The callback captures this, so a Knob must stay where it was made.
    std::vector<double> calls;
    TWRotaryKnob knob{"Cutoff", 0, {0, 1}, 1, "%0.3f", QColor(0, 200, 0), QRect(0, 0, 200, 200),
                      [this](double value) { calls.push_back(value); }};
    // Touches are measured from the painted centre, so the knob is drawn once before any test
    // presses it.
    Knob() { controls::paintedImage(knob); }
};

/// The centre of marker i of n around (100, 100).
QPoint markerCentre(int i, int n) {
    // The markers sweep 1.5π, from 0.75π at the lower left over the top to 2.25π at the lower
    // right, with y growing downwards. For n = 11, marker 0 is at (38, 162) and marker 5 at (100,
    // 12). n must be at least 2, because n − 1 divides.
    const double phi = (1.5 * i / (n - 1) + 0.75) * std::numbers::pi;
    return QPoint(int(std::lround(100 + std::cos(phi) * 88)), int(std::lround(100 + std::sin(phi) * 88)));
}

class RotaryKnob : public controls::StylistTest {};

} // namespace rotary_knob_test

using namespace rotary_knob_test;

TEST_F(RotaryKnob, TheFingersDirectionAroundThePaintedCentreSetsTheValue) {
    // Used for a touch 50 points below the centre and 30 degrees to the left: x = 100 − 50 ×
    // 0.577, which rounds to 71.
    const double tan30 = std::tan(std::numbers::pi / 6);
    const struct {
        const char* name;
        QPoint touch;
        double value;
    } cases[] = {
        {"straight above", QPoint(100, 20), 0.5},
        {"90 degrees right", QPoint(180, 100), 0.5 + 90 * 0.5 / 105},
        {"90 degrees left", QPoint(20, 100), 15.0 / 110 * 0.5},
        {"30 degrees left of straight down", QPoint(int(std::lround(100 - 50 * tan30)), 150), 0},
    };
    for (const auto& c : cases) {
        // A new knob for each case, so that each starts at 0 with no calls recorded.
        Knob k;
        EXPECT_EQ(k.knob.knobCenter(), QPointF(100, 100));
        QTest::mousePress(&k.knob, Qt::LeftButton, {}, c.touch);
        EXPECT_NEAR(k.knob.value(), c.value, 2e-3) << c.name;
        // One press gives one call, even in the last case, where the value is 0 before and after.
        ASSERT_EQ(k.calls.size(), 1u) << c.name;
        EXPECT_EQ(k.calls[0], k.knob.value()) << c.name;
        QTest::mouseRelease(&k.knob, Qt::LeftButton, {}, c.touch);
    }
    // Angles here count from straight down, positive to the left: −90 is the right side, 0.5 + 90
    // × 0.5 / 105 = 0.929, and 90 is the left side, 15 / 110 × 0.5 = 0.068.
    EXPECT_NEAR(TWRotaryKnob::positionForAngle(-90), 0.929, 5e-4);
    EXPECT_NEAR(TWRotaryKnob::positionForAngle(90), 0.068, 5e-4);
    // The function itself does not clamp. In the gap at the bottom it goes below 0, while the
    // knob's value in the last case above stops at 0.
    EXPECT_LT(TWRotaryKnob::positionForAngle(30), 0);
}

TEST_F(RotaryKnob, AMoveWithUnchangedXDoesNothing) {
    Knob k;
    QTest::mousePress(&k.knob, Qt::LeftButton, {}, QPoint(180, 100));
    const double value = k.knob.value();
    // The finger moves 70 points up with x still 180. The direction changes, but the move is
    // dropped completely: no new value, no call, and lastTouch keeps the old point.
    QTest::mouseMove(&k.knob, QPoint(180, 30));
    EXPECT_EQ(k.knob.value(), value);
    EXPECT_EQ(k.calls.size(), 1u);
    EXPECT_EQ(k.knob.lastTouch(), QPointF(180, 100));
    // Once x changes the move counts again, and straight above the centre gives 0.5.
    QTest::mouseMove(&k.knob, QPoint(100, 20));
    EXPECT_EQ(k.calls.size(), 2u);
    EXPECT_DOUBLE_EQ(k.knob.value(), 0.5);
    QTest::mouseRelease(&k.knob, Qt::LeftButton, {}, QPoint(100, 20));
}

TEST_F(RotaryKnob, MarkersLightUpToTheValueAndFewerThanTwoDrawTwo) {
    Knob k;
    k.knob.setValue(0.5);
    QImage image = controls::paintedImage(k.knob);
    QColor dim = k.knob.knobColor;
    dim.setAlphaF(0.2f);
    for (int i = 0; i < 11; ++i) {
        const QColor seen = image.pixelColor(markerCentre(i, 11));
        // Eleven markers leave ten gaps, so 0.5 falls exactly on marker 5, which is lit as well.
        // Unlit markers use the same colour at an alpha of 0.2.
        EXPECT_TRUE(near(seen, i <= 5 ? k.knob.knobColor : dim, 4)) << i << " " << seen.name(QColor::HexArgb).toStdString();
    }

    k.knob.setValue(1);
    for (std::int64_t count : {std::int64_t(1), std::int64_t(0), std::int64_t(-3)}) {
        k.knob.numberOfIndicatorPoints = count;
        image = controls::paintedImage(k.knob);
        // With two markers the positions are the ends of the sweep, (38, 162) and (162, 162). Both
        // are lit because the value is 1. A count of 1 would otherwise divide by zero when the
        // markers are spaced.
        EXPECT_TRUE(near(image.pixelColor(markerCentre(0, 2)), k.knob.knobColor)) << count;
        EXPECT_TRUE(near(image.pixelColor(markerCentre(1, 2)), k.knob.knobColor)) << count;
    }
}

TEST_F(RotaryKnob, TwoSidesDrawTheSquareAndRoundIgnoresCurvature) {
    const QRectF square(30, 30, 140, 140);
    const QPainterPath two = TWRotaryKnob::polygonPath(2, square, 0.7, 1.0);
    EXPECT_EQ(two.boundingRect(), square);
    EXPECT_EQ(two.elementCount(), 5);

    Knob k;
    k.knob.knobBorderColor = QColor(0, 0, 255);
    k.knob.knobStyle = TWRotaryKnobStyle::polygon(2, 0);
    // Pixel (36, 36) is 64 away from the centre in both directions, about 90.5 in all, so only a
    // body with square corners covers it. The nine-sided body leaves it transparent.
    EXPECT_TRUE(near(controls::paintedImage(k.knob).pixelColor(36, 36), k.knob.knobColor));
    k.knob.knobStyle = TWRotaryKnobStyle::polygon(9, 0);
    EXPECT_EQ(controls::paintedImage(k.knob).pixelColor(36, 36).alpha(), 0);

    // A round style that still carries nine sides and full curvature must paint the same picture
    // as a plain one. The polygon with these same numbers differs, so the kind decides and not the
    // numbers.
    k.knob.knobStyle = {TWRotaryKnobStyle::Kind::round, 9, 1};
    const QImage curved = controls::paintedImage(k.knob);
    k.knob.knobStyle = TWRotaryKnobStyle::round();
    EXPECT_EQ(controls::paintedImage(k.knob), curved);
    k.knob.knobStyle = TWRotaryKnobStyle::polygon(9, 1);
    EXPECT_NE(controls::paintedImage(k.knob), curved);
}

TEST_F(RotaryKnob, TheBubbleShowsOnlyWhileDraggingPinnedInsideTheTopLeft) {
    Knob k;
    k.knob.knobBorderColor = QColor(0, 0, 255);
    // Gives the first column in row y that has the knob's own colour, or −1 if there is none.
    auto firstFillColumn = [&](const QImage& image, int y) {
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixelColor(x, y), k.knob.knobColor, 8)) return x;
        return -1;
    };
    // Close to the corner, where a bubble centred on the finger would stick out of the view.
    QTest::mousePress(&k.knob, Qt::LeftButton, {}, QPoint(5, 10));
    const QImage dragging = controls::paintedImage(k.knob);
    // The fill begins at column 2, so the bubble was pushed back inside. The blue in row 0 is its
    // border at the top edge.
    EXPECT_EQ(firstFillColumn(dragging, 8), 2);
    EXPECT_GT(dragging.pixelColor(8, 0).blue(), 100);
    QTest::mouseRelease(&k.knob, Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_EQ(firstFillColumn(controls::paintedImage(k.knob), 8), -1);
}

TEST_F(RotaryKnob, UnsetColoursFollowTheThemeAndAnExplicitColourStillAdvancesTheCycle) {
    Knob k;
    // The knob was given its own colour, yet making it still moved the shared cycle on by one.
    EXPECT_EQ(stylist().counter(), 1);
    EXPECT_EQ(k.knob.knobColor, QColor(0, 200, 0));
    {
        controls::ThemeScope basic(TWTheme::basic);
        EXPECT_EQ(k.knob.knobBorderColorForTheme(), controls::grey(0.2));
        EXPECT_EQ(k.knob.indicatorColorForTheme(), controls::grey(0.3));
        EXPECT_EQ(k.knob.textColorForTheme(), controls::grey(0.3));
    }
    EXPECT_EQ(k.knob.knobBorderColorForTheme(), QColor(Qt::white));
    EXPECT_EQ(k.knob.indicatorColorForTheme(), QColor(Qt::white));
    EXPECT_EQ(k.knob.textColorForTheme(), QColor(Qt::white));
    k.knob.indicatorColor = QColor(1, 2, 3);
    // A colour that has been set wins over the theme's.
    EXPECT_EQ(k.knob.indicatorColorForTheme(), QColor(1, 2, 3));

    TWRotaryKnob unset("Q", 0, {0, 1}, 1, "%0.3f", std::nullopt, QRect(0, 0, 100, 100), nullptr);
    // The second knob has no colour and takes entry 2, since the first one used up a step of the
    // cycle without needing it.
    EXPECT_EQ(unset.knobColor, controls::cycleEntry[2]);
}

TEST_F(RotaryKnob, HostileValuesNeverReachThePaint) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Knob k;
    k.knob.setValue(0.25);
    for (double hostile : {std::nan(""), inf, -inf, 1e300}) {
        // Each bad number is tried as the lower bound and then as the upper one. 1e300 is finite,
        // so a check for finiteness alone would let it through.
        k.knob.setRange({hostile, 1});
        k.knob.setRange({0, hostile});
    }
    k.knob.setValue(std::nan(""));
    // The text must come out without a percent sign, so the conversions in this format are neither
    // carried out nor shown.
    k.knob.setFormat("%s%s%n");
    k.knob.knobStyle = TWRotaryKnobStyle::polygon(9, std::nan(""));
    // A touch exactly on the centre has no direction, since both distances are zero.
    QTest::mousePress(&k.knob, Qt::LeftButton, {}, QPoint(100, 100));
    const QImage image = controls::paintedImage(k.knob);
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(std::isfinite(k.knob.val()));
    EXPECT_FALSE(k.knob.valueText().contains('%'));
    QTest::mouseRelease(&k.knob, Qt::LeftButton, {}, QPoint(100, 100));
}

namespace rotary_knob_test {

bool addKnobPictures() {
    struct Look {
        const char* name;
        TWRotaryKnobStyle style;
        bool dragging;
    };
    const Look looks[] = {
        {"nine-sided", TWRotaryKnobStyle::polygon(9, 0), false},
        {"curved", TWRotaryKnobStyle::polygon(7, 0.8), false},
        {"round", TWRotaryKnobStyle::round(), false},
        {"dragging", TWRotaryKnobStyle::polygon(9, 0), true},
    };
    for (const auto& look : looks) {
        // look is captured by value, so the callback does not depend on the loop variable or the
        // local array.
        controls::addThemedPictures(std::string("tw-rotary-knob-") + look.name, QSize(160, 180), [look](QPainter& painter) {
            TWRotaryKnob knob("Cutoff", 0.62, {0, 1}, 1, "%0.2f", controls::cycleEntry[3], QRect(0, 0, 160, 180), nullptr);
            knob.knobStyle = look.style;
            // The press is not released, so the knob is still being dragged when it is rendered
            // and the bubble shows.
            if (look.dragging) QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(150, 60));
            // DrawChildren alone leaves out the window background, so the gallery's own stays
            // visible around the knob.
            knob.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        });
    }
    return true;
}

// Registers the pictures during static initialisation. The value itself is unused.
[[maybe_unused]] const bool knobPictures = addKnobPictures();

} // namespace rotary_knob_test
