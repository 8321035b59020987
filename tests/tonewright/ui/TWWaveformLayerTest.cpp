// The waveform layer's path for the worked sizes and tables, its normalising magnitude, the
// tables, sizes and calls that leave the path as it was, and the animation of a changed path.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/Foundation/Clock.hpp"

#include "Tonewright/UI/TWWaveformLayer.hpp"

namespace waveform_layer_test {

/// 400 values, all 0 but a 1 at index 100 (drawn: the stride is 2).
std::vector<float> spike() {
    std::vector<float> table(400, 0.0f);
    table[100] = 1.0f;
    return table;
}

// The index must be within the path; elementAt is not a search and has no value for "none".
QPointF at(const QPainterPath& path, int element) {
    const auto e = path.elementAt(element);
    return {e.x, e.y};
}

/// The points of one subpath (0: the first) at x, in order (a vertical step has two).
std::vector<double> ysAt(const QPainterPath& path, int subpath, double x) {
    std::vector<double> ys;
    // Starts at -1 because each move-to opens a subpath: the first one makes it 0. Points are
    // compared by x with a small tolerance, as x comes from a division.
    int index = -1;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (e.isMoveTo()) ++index;
        if (index == subpath && std::fabs(e.x - x) < 1e-9) ys.push_back(e.y);
    }
    return ys;
}

void expectNear(QPointF actual, QPointF expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 0.05) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), 0.05) << "y";
}

} // namespace waveform_layer_test

using namespace waveform_layer_test;

TEST(WaveformLayer, MirroredTwoHundredByHundredDrawsEveryOtherValueAboutTheMiddle) {
    TWWaveformLayer layer;
    EXPECT_TRUE(layer.isMirrored());
    EXPECT_TRUE(layer.isEmpty());
    layer.setTable(spike());
    EXPECT_EQ(layer.absmax(), 1.0);
    // The origin (10, 20) must not show in the path: the points below start at x 0 and lie about y
    // 50, in the layer's own coordinates.
    layer.setFrame(QRectF(10, 20, 200, 100));
    layer.updateLayer();
    const QPainterPath& path = layer.path();
    // i = 100 (x 50): 1 × 37.5, moved down by 50; its neighbours drawn (i = 98, 102) at 0, the
    // odd ones (x 49.5, 50.5) not at all; the mirror at 12.5.
    EXPECT_EQ(ysAt(path, 0, 50), std::vector<double>{87.5});
    // The stride is 400 values / 200 wide = 2, so index i lies at x = i / 2. Indices 98 and 102
    // hold 0 and therefore sit on the middle line.
    EXPECT_EQ(ysAt(path, 0, 49), std::vector<double>{50});
    EXPECT_EQ(ysAt(path, 0, 51), std::vector<double>{50});
    EXPECT_TRUE(ysAt(path, 0, 49.5).empty());
    EXPECT_EQ(ysAt(path, 1, 50), std::vector<double>{12.5});
    expectNear(at(path, 0), {0, 50});
    expectNear(at(path, path.elementCount() - 1), {200, 50});
    EXPECT_EQ(ysAt(path, 0, 200), std::vector<double>{50});
}

TEST(WaveformLayer, UnmirroredLinesAndStrides) {
    struct Case {
        const char* name;
        std::vector<float> table;
        QSizeF size;
        std::vector<QPointF> points;  // every element, in order
    };
    // Unmirrored, a value is scaled by 0.75 × height / absmax from y 0, and the path starts and
    // ends on y 0. Six values on 2 wide give stride 3, so only indices 0 and 3 are drawn; absmax
    // is still 9, from the values passed over, and 1 lands at 40 × 0.75 / 9 = 10/3. On width 0.5
    // only the 1 is drawn: 20 × 0.75 / 2 = 7.5.
    const Case cases[] = {
        {"3 values on 100 wide: stride 1", {0.5f, -1.0f, 0.25f}, {100, 100},
         {{0, 0}, {0, 37.5}, {100.0 / 3, -75}, {200.0 / 3, 18.75}, {100, 0}}},
        {"6 values on 2 wide: stride 3", {1, 9, 9, -1, 9, 9}, {2, 40}, {{0, 0}, {0, 10.0 / 3}, {1, -10.0 / 3}, {2, 0}}},
        {"width below 1: one point, stride n", {1, 2}, {0.5, 20}, {{0, 0}, {0, 7.5}, {0.5, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWWaveformLayer layer;
        layer.setIsMirrored(false);
        layer.setTable(c.table);
        layer.updateLayer(c.size);
        const QPainterPath& path = layer.path();
        // Stops the test on a wrong count, since the loop below indexes the expected points by the
        // path's length.
        ASSERT_EQ(path.elementCount(), int(c.points.size()));
        for (int i = 0; i < path.elementCount(); ++i) {
            SCOPED_TRACE(i);
            expectNear(at(path, i), c.points[std::size_t(i)]);
        }
    }
    TWWaveformLayer layer;
    layer.setIsMirrored(false);
    layer.setTable(spike());
    layer.updateLayer(QSizeF(200, 100));
    expectNear(at(layer.path(), 0), {0, 0});
    EXPECT_EQ(ysAt(layer.path(), 0, 50), std::vector<double>{75});  // scale 75
    expectNear(at(layer.path(), layer.path().elementCount() - 1), {200, 0});
}

TEST(WaveformLayer, AbsmaxIsTheLargerOfTheLargestValueAndTheSmallestsMagnitude) {
    struct Case {
        std::vector<float> table;
        double absmax;
    };
    // In {-1, -3} the largest value is -1, so the 3 can come only from the smallest value's
    // magnitude. An empty table gives 1, which keeps the scale finite.
    const Case cases[] = {
        {{-0.5f, 0.25f}, 0.5}, {{-1.0f, -3.0f}, 3.0}, {{2.0f, 1.0f}, 2.0}, {{}, 1.0},
        // A table of zeros would give 0 and a path of infinities: it draws the flat centre line.
        {{0.0f, 0.0f, 0.0f}, 1.0},
    };
    for (const auto& c : cases) {
        TWWaveformLayer layer;
        layer.setTable(c.table);
        EXPECT_EQ(layer.absmax(), c.absmax);
    }
    TWWaveformLayer zeros;
    zeros.setTable(std::vector<float>(50, 0.0f));
    zeros.updateLayer(QSizeF(100, 60));
    // Makes sure there is a line to look at; with an empty path the loop below would check
    // nothing.
    ASSERT_GT(zeros.path().elementCount(), 2);
    for (int i = 0; i < zeros.path().elementCount(); ++i) {
        EXPECT_EQ(zeros.path().elementAt(i).y, 30.0) << i;
    }
}

TEST(WaveformLayer, TablesWithValuesThatAreNotFiniteAreRefused) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    TWWaveformLayer layer;
    layer.setTable(std::vector<float>{-0.5f, 0.25f});
    layer.updateLayer(QSizeF(100, 50));
    // A copy, so that later rebuilding of the layer's path cannot change what it is compared with.
    const QPainterPath before = layer.path();
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf}) {
        // One bad value refuses the whole table: the finite 0.1 and 0.2 are not taken either, and
        // the earlier table and its absmax stay.
        layer.setTable(std::vector<float>{0.1f, bad, 0.2f});
        EXPECT_EQ(layer.table(), (std::vector<float>{-0.5f, 0.25f}));
        EXPECT_EQ(layer.absmax(), 0.5);
        // Built again at the same size, the path must match the earlier one, which shows that the
        // refused table left nothing behind in the scale.
        layer.updateLayer(QSizeF(100, 50));
        EXPECT_EQ(layer.path(), before);
    }
}

TEST(WaveformLayer, EmptyTablesZeroSizesAndDisposeKeepThePath) {
    TWWaveformLayer layer;
    layer.setTable(spike());
    layer.updateLayer(QSizeF(200, 100));
    const QPainterPath drawn = layer.path();
    ASSERT_FALSE(drawn.isEmpty());

    layer.updateLayer(QSizeF(0, 0));
    EXPECT_EQ(layer.path(), drawn);
    // The call without a size takes the frame's, so an empty frame must be ignored just like the
    // zero size passed above.
    layer.setFrame(QRectF());
    layer.updateLayer();
    EXPECT_EQ(layer.path(), drawn);
    // NaN needs its own case: every ordered comparison with it is false, so a test like "width <=
    // 0" alone would let it through.
    layer.updateLayer(QSizeF(std::nan(""), 100));
    EXPECT_EQ(layer.path(), drawn);

    // Raises absmax to 4, so that the 1 expected after dispose() proves a reset and not an
    // untouched value. The path is not rebuilt by setting a table.
    layer.setTable(std::vector<float>{-4.0f});
    layer.dispose();
    EXPECT_FALSE(layer.table().has_value());
    EXPECT_TRUE(layer.isEmpty());
    EXPECT_EQ(layer.absmax(), 1.0);
    EXPECT_EQ(layer.path(), drawn);
    // With the table gone there is nothing to build from, and the last path stays on show instead
    // of being cleared.
    layer.updateLayer(QSizeF(100, 100));
    EXPECT_EQ(layer.path(), drawn);

    // An empty table differs from none, which dispose() left, but the layer counts as empty and
    // keeps its path in both cases.
    layer.setTable(std::vector<float>{});
    EXPECT_TRUE(layer.isEmpty());
    layer.updateLayer(QSizeF(100, 100));
    EXPECT_EQ(layer.path(), drawn);
    layer.setTable(std::nullopt);  // none keeps absmax
    EXPECT_EQ(layer.absmax(), 1.0);
}

TEST(WaveformLayer, GainAndMirroringRebuildThePath) {
    TWWaveformLayer layer;
    // The frame and table are set first because the gain change below rebuilds from them; no
    // updateLayer() is called in this test.
    layer.setFrame(QRectF(0, 0, 200, 100));
    layer.setTable(spike());
    layer.setGain(2);  // rebuilds: 1 × 37.5 × 2 below the middle
    // 50 + 75 = 125 lies outside the height of 100: the gain is applied after normalising, and the
    // path is not clipped to the frame.
    EXPECT_EQ(ysAt(layer.path(), 0, 50), std::vector<double>{125});
    // A NaN gain is ignored and the 2 stays in force, which the next rebuild relies on.
    layer.setGain(std::nanf(""));
    EXPECT_EQ(layer.gain(), 2.0f);
    layer.setIsMirrored(false);
    // Switching mirroring off rebuilds at once about y 0, with the full height and the gain kept:
    // 100 × 0.75 × 2 = 150.
    EXPECT_EQ(ysAt(layer.path(), 0, 50), std::vector<double>{150});
}

TEST(WaveformLayer, WithAHostAChangedPathMovesFromTheShownOneOverAQuarterSecond) {
    // Time moves only through Clock::advance here, so the animation's stages can be checked
    // exactly. Declared first, the scope outlives the layer that animates on this clock.
    platform::VirtualTimeScope time;
    QWidget host;
    auto layer = std::make_unique<TWWaveformLayer>();
    EXPECT_TRUE(layer->allowActions());
    layer->setHost(&host);
    layer->setFrame(QRectF(0, 0, 200, 100));
    layer->setTable(spike());
    layer->updateLayer();  // the first path has nothing to move from
    EXPECT_EQ(ysAt(layer->presentedPath(), 0, 50), std::vector<double>{87.5});
    // A copy of the path at gain 1, used below as the animation's starting point and again once
    // the gain returns to 1.
    const QPainterPath gainOne = layer->path();

    layer->setGain(2);
    // path() holds the new path as soon as the gain is set; only presentedPath() lags behind,
    // still showing the old one at time 0.
    EXPECT_EQ(ysAt(layer->path(), 0, 50), std::vector<double>{125});
    EXPECT_EQ(layer->presentedPath(), gainOne);
    // Half-way through, each point lies half-way between its old and new place.
    EXPECT_EQ(ysAt(TWWaveformLayer::blend(gainOne, layer->path(), 0.5), 0, 50), std::vector<double>{106.25});
    // The mirror goes from 50 - 37.5 = 12.5 to 50 - 75 = -25; half-way is -6.25.
    EXPECT_EQ(ysAt(TWWaveformLayer::blend(gainOne, layer->path(), 0.5), 1, 50), std::vector<double>{-6.25});

    // A change during the animation takes over: the first one's end does not show its path.
    platform::Clock::advance(0.1);
    // Set at 0.1 s, this change ends at 0.35 s. The check at 0.3 s falls after the first
    // animation's end at 0.25 s but before this one's, so neither final path may show.
    layer->setGain(3);
    platform::Clock::advance(0.2);
    EXPECT_NE(ysAt(layer->presentedPath(), 0, 50), std::vector<double>{125});
    EXPECT_NE(layer->presentedPath(), layer->path());
    // Brings the time to 0.36 s, just past the second animation's end. At gain 3 the spike is at
    // 50 + 3 × 37.5 = 162.5.
    platform::Clock::advance(0.06);
    EXPECT_EQ(layer->presentedPath(), layer->path());
    EXPECT_EQ(ysAt(layer->presentedPath(), 0, 50), std::vector<double>{162.5});

    // Shown at once: with actions off, and a path of other points (a table of another length).
    layer->setAllowActions(false);
    layer->setGain(1);
    // The gain is back at 1, so the path equals the first one, and it shows without the clock
    // moving.
    EXPECT_EQ(layer->presentedPath(), gainOne);
    layer->setAllowActions(true);
    // Eight values give far fewer points than the spike's 200, so old and new points cannot be
    // paired for blending, and the path is shown at once even with actions on.
    layer->setTable(std::vector<float>(8, 0.5f));
    layer->updateLayer();
    EXPECT_EQ(layer->presentedPath(), layer->path());

    // A layer gone while its change animates leaves nothing behind that runs.
    layer->setGain(2);
    layer.reset();
    // Passes the quarter second the animation would have taken, so any callback left on the clock
    // would run now, on a destroyed layer.
    platform::Clock::advance(0.3);
}

TEST(WaveformLayer, ALayerMadeFromAnotherStartsInTheInitialState) {
    // The table, mirroring, actions and gain are all set to something other than their initial
    // values, so each would show up below if it were carried over.
    TWWaveformLayer other({-0.5f, 0.25f}, std::nullopt, QColor(Qt::red), std::nullopt, std::nullopt, 0.5f, false);
    other.setAllowActions(false);
    other.setGain(4);
    const auto layer = TWWaveformLayer::makeFrom(other);
    EXPECT_TRUE(layer->allowActions());
    EXPECT_TRUE(layer->isMirrored());
    EXPECT_FALSE(layer->table().has_value());
    EXPECT_EQ(layer->gain(), 1.0f);
    EXPECT_EQ(layer->absmax(), 1.0);
    EXPECT_TRUE(layer->path().isEmpty());
}

TEST(WaveformLayer, TheConvenienceInitialiserTakesTheTableAndLookAndBuildsNoPathYet) {
    // A size is given, yet the path stays empty until updateLayer() is called. The fill passed as
    // none becomes black, while the missing background stays unset.
    TWWaveformLayer layer({-0.5f, 0.25f}, QSizeF(300, 300), std::nullopt, QColor(Qt::red), std::nullopt, 0.7f, false);
    EXPECT_EQ(layer.table(), (std::vector<float>{-0.5f, 0.25f}));
    EXPECT_EQ(layer.absmax(), 0.5);
    EXPECT_FALSE(layer.isMirrored());
    EXPECT_EQ(layer.fillColor(), QColor(Qt::black));
    EXPECT_EQ(layer.strokeColor(), QColor(Qt::red));
    EXPECT_FALSE(layer.backgroundColor().has_value());
    EXPECT_FLOAT_EQ(layer.opacity(), 0.7f);
    EXPECT_EQ(layer.lineWidth(), 0.5);
    EXPECT_TRUE(layer.path().isEmpty());

    // Drawn mirrored and filled: the fill reaches from the middle to the value.
    TWWaveformLayer filled(std::vector<float>(400, 1.0f), std::nullopt, QColor(Qt::blue), std::nullopt, QColor(Qt::white), 1.0f, true);
    // With every value 1 and absmax 1, the shape fills the height from 50 - 37.5 = 12.5 to 50 +
    // 37.5 = 87.5. Row 3 is therefore outside it and row 70 inside.
    filled.setFrame(QRectF(0, 0, 200, 100));
    filled.updateLayer();
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    // Green is none of the layer's colours, so a pixel the layer fails to paint matches neither
    // the white nor the blue expected below.
    image.fill(Qt::green);
    QPainter painter(&image);
    filled.draw(painter);
    painter.end();
    EXPECT_EQ(image.pixelColor(100, 3), QColor(Qt::white)) << "background";
    const QColor inside = image.pixelColor(50, 70);
    // Blue alone would not tell the fill from the white background, which is just as high in blue;
    // the low red does.
    EXPECT_GT(inside.blue(), 200);
    EXPECT_LT(inside.red(), 80);
}
