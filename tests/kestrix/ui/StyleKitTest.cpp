/*
 * Checks the painting helpers and the button, knob and picker kits by arithmetic and by probing
 * pixels. The resizing tests compare exact rectangles and transforms. The pixel tests mostly paint
 * one kit through paintKit into a picture of a fixed size, then compare chosen pixels through
 * near, whose tolerance is small on flat fills and larger on shaded or thin strokes. The last two
 * tests bring their own painter, one to measure a shadow's falloff and one to check that painter
 * state survives the kits.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <optional>

#include "Kestrix/UI/Controls/StyleKits/ButtonStyleKits.hpp"
#include "Kestrix/UI/Controls/StyleKits/KnobStyleKits.hpp"
#include "Kestrix/UI/Controls/StyleKits/PickerStyleKits.hpp"
#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"

namespace {

// The background is filled before drawing, so a pixel the kit leaves alone compares equal to it.
// Where the frame passed to the kit has the canvas's own size, probe coordinates can be read
// directly as canvas units.
QImage paintKit(QSize size, const std::function<void(QPainter&)>& draw, QColor background = Qt::black) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance) {
    // The tolerance is inclusive and applies to each channel separately; alpha is ignored, so a
    // colour must be judged after it has been painted over an opaque background.
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << actual.red() << "/" << actual.green() << "/" << actual.blue() << ", expected "
                                         << expected.red() << "/" << expected.green() << "/" << expected.blue();
}

TEST(StyleKitResizing, CanvasIntoFrames) {
    const QRectF knobCanvas(0, 0, 130, 132);
    // The smaller ratio wins: min(65/130, 100/132) = 0.5 gives 65 × 66, and the spare height is
    // split evenly, (100 − 66) / 2 = 17.
    EXPECT_EQ(applyResizing(ResizingBehavior::aspectFit, knobCanvas, QRectF(0, 0, 65, 100)), QRectF(0, 17, 65, 66));
    // The larger ratio wins: max(260/130, 132/132) = 2 gives 260 × 264, which overflows the frame
    // equally above and below, (132 − 264) / 2 = −66.
    EXPECT_EQ(applyResizing(ResizingBehavior::aspectFill, knobCanvas, QRectF(0, 0, 260, 132)), QRectF(0, -66, 260, 264));
    EXPECT_EQ(applyResizing(ResizingBehavior::stretch, knobCanvas, QRectF(0, 0, 130, 66)), QRectF(0, 0, 130, 66));
    // The size is kept and the margins are halved: (100 − 60) / 2 = 20 and (51 − 31) / 2 = 10.
    EXPECT_EQ(applyResizing(ResizingBehavior::center, QRectF(0, 0, 60, 31), QRectF(0, 0, 100, 51)), QRectF(20, 10, 60, 31));
    // The canvas itself and the zero rectangle leave the canvas as it is.
    EXPECT_EQ(applyResizing(ResizingBehavior::aspectFill, knobCanvas, knobCanvas), knobCanvas);
    EXPECT_EQ(applyResizing(ResizingBehavior::aspectFit, knobCanvas, QRectF()), knobCanvas);
}

TEST(StyleKitResizing, StretchScalesEachAxisAndShadowsByTheSmaller) {
    // The picture is never filled because just the transform is read, not the pixels.
    QImage image(130, 66, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    stylekit::Canvas canvas(painter, QRectF(0, 0, 130, 66), ResizingBehavior::stretch, 130, 132);
    EXPECT_EQ(painter.worldTransform().m11(), 1.0);
    EXPECT_EQ(painter.worldTransform().m22(), 0.5);
    // The axes scale by 130/130 = 1 and 66/132 = 0.5. A blur has one radius for both axes, so a
    // single factor must be chosen, and it is the smaller.
    EXPECT_EQ(canvas.shadowScale(), 0.5);
}

TEST(StyleKitResizing, RawValues) {
    EXPECT_EQ(resizingBehaviorFromRaw(0), ResizingBehavior::aspectFit);
    EXPECT_EQ(resizingBehaviorFromRaw(1), ResizingBehavior::aspectFill);
    EXPECT_EQ(resizingBehaviorFromRaw(2), ResizingBehavior::stretch);
    EXPECT_EQ(resizingBehaviorFromRaw(3), ResizingBehavior::center);
    // Numbers on either side of 0…3 give no value rather than a default, so the caller has to
    // decide what an unknown number means.
    EXPECT_EQ(resizingBehaviorFromRaw(4), std::nullopt);
    EXPECT_EQ(resizingBehaviorFromRaw(-1), std::nullopt);
}

TEST(StyleKitPixels, FlatKnobIndicatorPointsWhereTheValueSays) {
    // The face's centre is (64, 65) on the canvas; the bar lies 17…53 units from it.
    const QPointF centre(64, 65);
    // Angles run clockwise from straight up while y grows downwards, hence sin for x and −cos for
    // y. The radius 35 is the middle of the bar's 17…53. For 240° the point is about (33.7, 82.5),
    // at the lower left.
    auto along = [&](double degreesClockwiseFromUp) {
        const double a = degreesClockwiseFromUp * M_PI / 180;
        return (centre + QPointF(std::sin(a), -std::cos(a)) * 35).toPoint();
    };
    const QPoint up = along(0), lowerLeft = along(240), down = along(180);
    const QColor indicator(218, 233, 234);
    // The three rows fit a turn of 240° per unit starting at 240°: 0.5 gives 360°, straight up,
    // and 1.25 gives 540°, straight down. A value above 1 therefore keeps turning instead of
    // stopping at the end.
    const struct {
        double value;
        QPoint lit;
        QPoint dark1;
        QPoint dark2;
    } cases[] = {{0.5, up, lowerLeft, down}, {0, lowerLeft, up, down}, {1.25, down, up, lowerLeft}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QImage image = paintKit(QSize(130, 132), [&](QPainter& p) {
            FlatKnobStyleKit::drawFlatKnob(p, QRectF(0, 0, 130, 132), ResizingBehavior::aspectFit, c.value);
        });
        EXPECT_TRUE(near(image.pixelColor(c.lit), indicator, 12));
        // The two other positions need not match an exact face colour; a green well below the
        // indicator's 233 is enough to show that the bar is not there.
        EXPECT_LT(image.pixelColor(c.dark1).green(), 120);
        EXPECT_LT(image.pixelColor(c.dark2).green(), 120);
    }
}

TEST(StyleKitPixels, StepperLightsOnlyTheMinusCellForOne) {
    const QColor pressed(94, 94, 99);
    const QColor idle(62, 62, 67);
    // A cell lights on the exact number, 1 for minus and 2 for plus. The 1.5 row guards against
    // rounding to a neighbour, and 0 is the resting state.
    const struct {
        double valuePressed;
        QColor minus;
        QColor plus;
    } cases[] = {{1, pressed, idle}, {2, idle, pressed}, {1.5, idle, idle}, {0, idle, idle}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valuePressed);
        const QImage image = paintKit(QSize(109, 37), [&](QPainter& p) {
            StepperStyleKit::drawStepper(p, QRectF(0, 0, 109, 37), ResizingBehavior::aspectFit, c.valuePressed, "12");
        });
        EXPECT_TRUE(near(image.pixelColor(8, 8), c.minus, 1));
        EXPECT_TRUE(near(image.pixelColor(98, 8), c.plus, 1));
    }
}

TEST(StyleKitPixels, ToggleThumbCoversThreeToTwentyNineOffAndTwentyThreeToFortyNineOn) {
    // Only the thumb paints left of the track (x < 8) or right of it (x > 44).
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        const QImage image = paintKit(
            QSize(60, 31), [&](QPainter& p) { ToggleSwitchStyleKit::drawToggleSwitch(p, QRectF(0, 0, 60, 31), ResizingBehavior::aspectFit, on); },
            Qt::white);
        // The row is the middle of the 31-unit height, where the thumb reaches its full width.
        const int row = 15;
        EXPECT_EQ(image.pixelColor(1, row) == QColor(Qt::white), true);
        // Off, the thumb covers 3…29 and hides the white at 4; on, it has moved 20 units to 23…49
        // and hides the white at 47 instead. Columns 1 and 51 stay outside it in both states.
        EXPECT_EQ(image.pixelColor(4, row) == QColor(Qt::white), on);
        EXPECT_EQ(image.pixelColor(47, row) == QColor(Qt::white), !on);
        EXPECT_EQ(image.pixelColor(51, row) == QColor(Qt::white), true);
    }
}

TEST(StyleKitPixels, SliderKnobCentreIsClampedIntoItsTravel) {
    const QColor line(141, 158, 154);
    const struct {
        double sliderY;
        int centreRow;
    } cases[] = {{-10, 13}, {200, 145}, {60, 73}};
    // The position is held within 0…132 and the centre lies 13 rows lower: −10 becomes 0 and row
    // 13, 200 becomes 132 and row 145, and 60 stays and gives row 73.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sliderY);
        const QImage image = paintKit(QSize(42, 160), [&](QPainter& p) {
            SliderStyleKit::drawVerticalSlider(p, QRectF(0, 0, 42, 160), ResizingBehavior::aspectFit, c.sliderY, 0, 132);
        });
        EXPECT_TRUE(near(image.pixelColor(21, c.centreRow), line, 14));
        // Eight rows below the centre the colour must be clearly different, even at a tolerance of
        // 40. Without this a large area in the line's colour would pass for the centre line.
        EXPECT_FALSE(near(image.pixelColor(21, c.centreRow + 8), line, 40));
    }
}

TEST(StyleKitPixels, PickerGroupRectangles) {
    EXPECT_EQ(stylekit::pickerGroup(QRectF(0, 0, 200, 40), 0, 1), QRectF(0, 1, 200, 38));
    // One unit is trimmed at the top and bottom, 40 to 38, and the edges land on whole units
    // although 0.99614 × 200 is 199.228.
    EXPECT_EQ(stylekit::pickerGroup(QRectF(0, 0, 200, 40), 1, 0.99614), QRectF(1, 1, 198, 38));
}

TEST(StyleKitPixels, PickerIconsSelectedByFraction) {
    const struct {
        double fraction;
        int lfo;
        int filter;
    } cases[] = {{0.2, 1, 1}, {0.25, 2, 1}, {0.34, 2, 1}, {0.5, 3, 2}, {0.67, 4, 3}, {1.0, 5, 3}, {1.2, 0, 3}, {-1, 1, 1}};
    // A result of 0 means that no icon is selected. The LFO picker's upper limits are inclusive,
    // so 0.2 is still icon 1, and 1.2 selects nothing, while the filter picker keeps its last icon
    // above 1. Negative fractions give the first icon in both.
    for (const auto& c : cases) {
        EXPECT_EQ(LFOPickerStyleKit::selectedIcon(c.fraction), c.lfo) << c.fraction;
        EXPECT_EQ(FilterTypePickerStyleKit::selectedIcon(c.fraction), c.filter) << c.fraction;
    }
    EXPECT_EQ(Osc4PickerStyleKit::selectedIcon(0.5), 2);
    EXPECT_EQ(Osc4PickerStyleKit::selectedIcon(1.01), 0);
    // LFO 0.25: icon 2's upright stroke (x 0.25489 of G) blue, icon 1's (x 0.13754) grey.
    const QImage image = paintKit(QSize(200, 40), [](QPainter& p) { LFOPickerStyleKit::drawLFOWaveformPicker(p, QRectF(0, 0, 200, 40), 0.25); });
    // On a 200-wide group the strokes fall at 0.25489 × 200 ≈ 51 and 0.13754 × 200 ≈ 27.5. Blue
    // and grey differ by 49 in the blue channel, more than the tolerance of 30.
    EXPECT_TRUE(near(image.pixelColor(51, 22), QColor(116, 159, 185), 30));
    EXPECT_TRUE(near(image.pixelColor(27, 22), QColor(136, 136, 136), 10));
    const QImage none = paintKit(QSize(200, 40), [](QPainter& p) { LFOPickerStyleKit::drawLFOWaveformPicker(p, QRectF(0, 0, 200, 40), 1.2); });
    EXPECT_TRUE(near(none.pixelColor(51, 22), QColor(136, 136, 136), 30));
}

TEST(StyleKitPixels, LitArpLamp) {
    const QImage lit = paintKit(QSize(35, 25), [](QPainter& p) {
        ArpButtonStyleKit::drawArpButton(p, QRectF(0, 0, 35, 25), ResizingBehavior::aspectFit, true);
    });
    EXPECT_TRUE(near(lit.pixelColor(17, 10), QColor(181, 198, 194), 3));
    const QImage unlit = paintKit(QSize(35, 25), [](QPainter& p) {
        ArpButtonStyleKit::drawArpButton(p, QRectF(0, 0, 35, 25), ResizingBehavior::aspectFit, false);
    });
    EXPECT_TRUE(near(unlit.pixelColor(17, 10), QColor(40, 40, 40), 3));
}

TEST(StyleKitPixels, ArpDirectionSelectsACellOnlyForExactNumbers) {
    const QColor selected(78, 78, 83);
    const QColor other(51, 51, 51);
    // Probes inside the left (x 0.5…35.5), middle and right cells, clear of the arrows.
    const struct {
        double direction;
        QColor left, middle, right;
    } cases[] = {{0, selected, other, other}, {1, other, selected, other}, {2, other, other, selected},
                 {3, other, other, other},    {0.5, other, other, other}};
    // Direction 0.5 would light a cell if the kit rounded, and 3 would if it clamped to the last
    // cell; both must leave the three cells in the same colour.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        const QImage image = paintKit(QSize(109, 37), [&](QPainter& p) {
            ArpDirectionStyleKit::drawArpDirectionButton(p, QRectF(0, 0, 109, 37), ResizingBehavior::aspectFit, c.direction);
        });
        // The probes are 35 apart, one cell's width, so each looks at the same spot within its own
        // cell.
        EXPECT_TRUE(near(image.pixelColor(5, 28), c.left, 1));
        EXPECT_TRUE(near(image.pixelColor(40, 28), c.middle, 1));
        EXPECT_TRUE(near(image.pixelColor(75, 28), c.right, 1));
    }
}

TEST(StyleKitPixels, UnlitLedWithAClearOffColourDrawsNothing) {
    const QImage off = paintKit(QSize(33, 24), [](QPainter& p) {
        LedToggleStyleKit::drawLedButton(p, QRectF(0, 0, 33, 24), ResizingBehavior::aspectFit, false, Qt::transparent);
    });
    for (int y = 0; y < 24; ++y) {
        // The fatal assertion stops at the first painted pixel; otherwise a fault could report up
        // to 33 × 24 = 792 failures.
        for (int x = 0; x < 33; ++x) ASSERT_EQ(off.pixelColor(x, y), QColor(Qt::black)) << x << "," << y;
    }
    const QImage lit = paintKit(QSize(33, 24), [](QPainter& p) {
        LedToggleStyleKit::drawLedButton(p, QRectF(0, 0, 33, 24), ResizingBehavior::aspectFit, true, Qt::transparent);
    });
    EXPECT_EQ(lit.pixelColor(15, 11), QColor(Qt::white));
    EXPECT_GT(lit.pixelColor(15, 5).red(), 20); // the glow around the lamp
}

// A shadow's edge follows a Gaussian of deviation blur / 2: outside the edge of a wide shape, at
// distance d, it covers Φ(−d / σ) (the normal distribution function), on both the fine and the
// coarse blur grid.
TEST(StyleKitShadows, GlowEdgeIsGaussian) {
    for (const double blur : {4.0, 8.0, 16.0}) {
        SCOPED_TRACE(blur);
        const double sigma = blur / 2;
        QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&image);
            // A wide bar whose top edge is at y 60; only its glow reaches above.
            stylekit::fillWithShadow(painter, stylekit::rectangle(QRectF(20, 60, 160, 60)), Qt::black,
                                     {Qt::white, {0, 0}, blur}, 1);
        }
        for (const double d : {0.5, 1.5, 3.5, 6.5}) {
            // A pixel is sampled at its centre, half a unit below its top: distance 0.5 maps to
            // row 59, whose centre is at 59.5.
            const int y = static_cast<int>(60 - d - 0.5);
            // Φ(−d / σ) is written as half of erfc(d / (σ√2)). With blur 8, σ is 4, and at
            // distance 3.5 the result is 255 × 0.19, about 49.
            const double expected = 255 * 0.5 * std::erfc(d / sigma / std::sqrt(2.0));
            EXPECT_NEAR(image.pixelColor(100, y).red(), expected, 16) << "d " << d;
        }
    }
}

TEST(StyleKitPixels, KitsLeaveThePainterAsTheyFoundIt) {
    QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // The painter starts away from the identity, so a kit that reset the transform instead of
    // restoring it would be noticed.
    painter.translate(3, 4);
    const QTransform before = painter.worldTransform();
    FlatKnobStyleKit::drawFlatKnob(painter, QRectF(0, 0, 60, 60), ResizingBehavior::aspectFit, 0.3);
    TempoStyleKit::drawTempoStepper(painter, QRectF(0, 0, 82, 77), ResizingBehavior::aspectFill, 2, "120");
    ArpDirectionStyleKit::drawArpDirectionButton(painter, QRectF(0, 0, 109, 37), ResizingBehavior::stretch, 1);
    EXPECT_EQ(painter.worldTransform(), before);
    EXPECT_FALSE(painter.hasClipping());
}

} // namespace
