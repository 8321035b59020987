// The waveform plot view on the GUI thread: what a block keeps, the rolling history's length,
// values from outside that are not finite, the outline of a block with more points than pixels,
// and the click it reports.

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/UI/WaveformPlotView.hpp"

namespace waveform_plot_view_test {

using platform::WaveformPlotView;

/// Whether a pixel within one of (x, y) is mostly the line colour (white over black).
bool whiteNear(const QImage& image, double x, double y) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (image.pixelColor(int(std::lround(x)) + dx, int(std::lround(y)) + dy).lightness() > 160) return true;
        }
    }
    return false;
}

} // namespace waveform_plot_view_test

using namespace waveform_plot_view_test;

TEST(WaveformPlotView, BlocksAreCutToTheStoreAndEmptyOnesIgnored) {
    WaveformPlotView view(QRect(0, 0, 100, 50));
    std::vector<float> samples(10000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    view.updateBuffer(samples.data(), std::uint32_t(samples.size()));
    const auto points = view.points();
    ASSERT_EQ(points.size(), std::size_t{WaveformPlotView::kMaximumPoints});
    EXPECT_EQ(points.back(), 8191.0f);
    view.updateBuffer(nullptr, 5);
    view.updateBuffer(samples.data(), 0);
    EXPECT_EQ(view.points().size(), std::size_t{WaveformPlotView::kMaximumPoints});

    view.setRollingLength(0);
    EXPECT_EQ(view.rollingLength(), 1u);
    view.setRollingLength(100000);
    EXPECT_EQ(view.rollingLength(), WaveformPlotView::kMaximumRollingLength);
    EXPECT_EQ(WaveformPlotView().rollingLength(), 512u);
    view.setGain(std::nanf(""));
    EXPECT_EQ(view.gain(), 1.0f);
}

TEST(WaveformPlotView, ValuesThatAreNotFiniteDrawAtTheirLimit) {
    WaveformPlotView view(QRect(0, 0, 40, 40));
    view.setCenterLine(true);
    const float values[] = {0, std::numeric_limits<float>::quiet_NaN(), 1e30f, -std::numeric_limits<float>::infinity(), 0};
    view.updateBuffer(values, 5);
    const QImage image = view.grab().toImage();
    EXPECT_EQ(image.size(), QSize(40, 40));
    EXPECT_TRUE(whiteNear(image, 10, 20)) << "NaN at zero";
}

// 8192 points over 320 pixels: one sample out of the row still reaches its height.
TEST(WaveformPlotView, ABlockWithMorePointsThanPixelsKeepsEverySpike) {
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror);
        WaveformPlotView view(QRect(0, 0, 320, 120));
        view.setCenterLine(true);
        view.setMirror(mirror);
        std::vector<float> samples(8192, 0.0f);
        samples[4001] = 0.9f;
        samples[6000] = -0.5f;
        view.updateBuffer(samples.data(), 8192);
        const QImage image = view.grab().toImage();
        const double step = 320.0 / 8191;
        EXPECT_TRUE(whiteNear(image, 4001 * step, 60 - 0.9 * 60));
        EXPECT_TRUE(whiteNear(image, 6000 * step, 60 + 0.5 * 60));
        EXPECT_EQ(whiteNear(image, 4001 * step, 60 + 0.9 * 60), mirror);
        EXPECT_TRUE(whiteNear(image, 2000 * step, 60));
        EXPECT_FALSE(whiteNear(image, 2000 * step, 30));
    }
}

TEST(WaveformPlotView, APressAndReleaseInsideIsAClick) {
    WaveformPlotView view(QRect(0, 0, 100, 50));
    int clicks = 0;
    view.setClickHandler([&] { ++clicks; });
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 25));
    EXPECT_EQ(clicks, 1);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 25));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, 25));
    EXPECT_EQ(clicks, 1) << "released outside";
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(50, 25));
    EXPECT_EQ(clicks, 1);
}
