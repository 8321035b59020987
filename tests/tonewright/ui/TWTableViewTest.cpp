// The table view: its scale, where samples are drawn, one-sample, empty and all-zero tables, and
// a new background colour at every drawing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/UI/TWTableView.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace table_view_test {

std::shared_ptr<TWTable> tableOf(std::vector<float> samples) { return std::make_shared<TWTable>(std::move(samples), 0.f); }

/// The path's points in order.
std::vector<QPointF> points(const QPainterPath& path) {
    // Each element counts as one point, which fits a path of straight lines; a curve would add its
    // control points too.
    std::vector<QPointF> list;
    for (int i = 0; i < path.elementCount(); ++i) list.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return list;
}

// The drawing test below expects entry 1 of the colour cycle first, so it relies on this base for
// a stylist whose counter starts at 0.
class TableView : public controls::StylistTest {};

} // namespace table_view_test

using namespace table_view_test;

TEST_F(TableView, TheLargestMagnitudeReachesNinetyPercentOfTheHalfHeight) {
    // Four samples on 400 wide lie 100 apart. With absmax 0.5 the scale is 0.9 × 100 / 0.5 = 180
    // pixels per unit about the middle at 100: 0.25 lands at 100 - 45 = 55 and -0.5 at 100 + 90 =
    // 190.
    TWTableView mixed(tableOf({0.25f, -0.5f, 0.f, 0.125f}), QRect(0, 0, 400, 200));
    EXPECT_EQ(mixed.absmax(), 0.5);
    const std::vector<QPointF> wave = points(mixed.wavePath(QSizeF(400, 200)));
    // An assertion, since the lines below index up to element 4 and would read past the end of a
    // shorter list.
    ASSERT_EQ(wave.size(), 5u);
    EXPECT_NEAR(wave[0].y(), 100 * (1 - 0.9 * 0.5), 1e-9);
    EXPECT_NEAR(wave[1].x(), 100, 1e-9);
    EXPECT_NEAR(wave[1].y(), 0.95 * 200, 1e-9);
    EXPECT_NEAR(wave[3].x(), 300, 1e-9);
    EXPECT_EQ(wave[4], QPointF(400, wave[0].y())); // the first sample again at the right edge

    // The largest value is -0.5 but the largest magnitude is 2, so a scale taken from the maximum
    // alone would fail. The -2 at index 1 reaches 100 + 90 = 190.
    TWTableView negative(tableOf({-0.5f, -2.f, -1.f}), QRect(0, 0, 400, 200));
    EXPECT_EQ(negative.absmax(), 2);
    EXPECT_NEAR(points(negative.wavePath(QSizeF(400, 200)))[1].y(), 190, 1e-9);
}

TEST_F(TableView, OneSampleIsALevelLineAcross) {
    // The sample is its own absmax, so it lies at 50 - 0.9 × 50 = 5. Repeating the first sample at
    // the right edge gives the second point, and so a line.
    TWTableView one(tableOf({0.5f}), QRect(0, 0, 100, 100));
    EXPECT_EQ(points(one.wavePath(QSizeF(100, 100))), (std::vector<QPointF>{{0, 5}, {100, 5}}));
}

TEST_F(TableView, EmptyZeroAndNonFiniteTablesNeverGiveANonFiniteWave) {
    TWTableView empty(tableOf({}), QRect(0, 0, 100, 100));
    // With no samples absmax falls back to 1, not 0, so it can still be divided by.
    EXPECT_EQ(empty.absmax(), 1);
    EXPECT_TRUE(empty.wavePath(QSizeF(100, 100)).isEmpty());
    TWTableView zero(tableOf({0.f, 0.f, 0.f}), QRect(0, 0, 100, 100));
    EXPECT_TRUE(zero.wavePath(QSizeF(100, 100)).isEmpty());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Neither NaN nor infinity counts towards absmax: the largest finite magnitude is the 1 of the
    // last sample.
    TWTableView odd(tableOf({nan, 0.5f, inf, -1.f}), QRect(0, 0, 100, 100));
    EXPECT_EQ(odd.absmax(), 1);
    for (const QPointF& p : points(odd.wavePath(QSizeF(100, 100)))) {
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    }

    // Only background, border and centre line: the row a quarter down is one colour.
    const QImage image = controls::paintedImage(zero);
    EXPECT_EQ(image.pixelColor(50, 25), image.pixelColor(20, 30));
    EXPECT_LT(image.pixelColor(50, 50).value(), image.pixelColor(50, 25).value()); // the centre line
    EXPECT_EQ(image.pixelColor(1, 50), QColor(Qt::black));
}

TEST_F(TableView, EveryDrawingTakesTheNextColourOfTheCycle) {
    TWTableView view(tableOf({0.f, 1.f}), QRect(0, 0, 100, 100));
    // At x 20 the wave is at y 50 - 45 × 20 / 50 = 32, so the pixel at (20, 20) shows plain
    // background. Making the view takes no colour: the first drawing gets entry 1.
    const QColor first = controls::paintedImage(view).pixelColor(20, 20);
    const QColor second = controls::paintedImage(view).pixelColor(20, 20);
    EXPECT_EQ(first, controls::cycleEntry[1]);
    EXPECT_EQ(second, controls::cycleEntry[2]);
}

KX_GALLERY_WIDGET(tableViewSine, "tw-table-view-sine", QSize(300, 150), [] {
    std::vector<float> sine(256);
    // The last sample is one step short of the full period. The view repeats the first sample at
    // the right edge, which closes the sine.
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = float(std::sin(2 * std::numbers::pi * double(i) / 256));
    return std::make_unique<TWTableView>(std::make_shared<TWTable>(sine, 0.f), QRect(0, 0, 300, 150));
});
