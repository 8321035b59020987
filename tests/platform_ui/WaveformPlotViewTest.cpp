// The waveform plot view on the GUI thread: what a block keeps, the rolling history's length,
// values from outside that are not finite, the outline of a block with more points than pixels,
// the click it reports, the auto gain's scale, and the repaints that silence does not ask for.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QTest>

#include <cmath>
#include <limits>
#include <numbers>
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

/// 1024 samples of a sine of `peak`, 5 periods.
std::vector<float> sine(float peak) {
    std::vector<float> samples(1024);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = peak * float(std::sin(2 * std::numbers::pi * 5 * double(i) / double(samples.size())));
    return samples;
}

/// How far the drawn line reaches above the centre row, in pixels (the highest lit row).
double reachAboveCentre(WaveformPlotView& view) {
    const QImage image = view.grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            if (image.pixelColor(x, y).lightness() > 100) return image.height() / 2.0 - y;
    return -image.height();
}

void hand(WaveformPlotView& view, const std::vector<float>& samples) {
    view.updateBuffer(samples.data(), std::uint32_t(samples.size()));
}

/// Counts the view's paint events.
struct PaintCount : QObject {
    explicit PaintCount(QWidget& view) { view.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

/// Posted events and repaints run until nothing is left to do now; the paints they made.
int paintsAfterPumping(PaintCount& count) {
    count.paints = 0;
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return count.paints;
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

// A quiet signal fills a good part of the plot; what lies below the floor stays near the centre
// line. 120 pixels high: 60 to a side, of which the held peak reaches 80 %.
TEST(WaveformPlotView, AutoGainScalesTheBlockToItsPeakAboveAFloor) {
    struct Case {
        float peak;
        double lowest, highest; // the reach above the centre row, pixels
    };
    const Case cases[] = {
        {0.09f, 44, 50},   // a factory preset's level
        {0.5f, 44, 50},    // a loud one, the same height
        {0.005f, 21, 27},  // half the floor: half the height
        {1e-4f, -1, 2},    // far below the floor: a flat line
        {0.0f, -1, 1},     // silence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        WaveformPlotView view(QRect(0, 0, 320, 120));
        view.setCenterLine(true);
        view.setMirror(true);
        view.setAutoGain(true);
        hand(view, sine(c.peak));
        const double reach = reachAboveCentre(view);
        EXPECT_GE(reach, c.lowest);
        EXPECT_LE(reach, c.highest);
    }
    // Without it the samples are drawn as they are: 0.09 of 60 pixels.
    WaveformPlotView plain(QRect(0, 0, 320, 120));
    plain.setCenterLine(true);
    hand(plain, sine(0.09f));
    EXPECT_NEAR(reachAboveCentre(plain), 0.09 * 60, 1.5);
}

// The scale does not jump from block to block: a quieter block after a loud one is drawn at the
// loud one's scale, and grows only as the held peak falls (by half per 48000 samples).
TEST(WaveformPlotView, AutoGainHoldsThePeakAndLetsItFallSlowly) {
    WaveformPlotView view(QRect(0, 0, 320, 120));
    view.setCenterLine(true);
    view.setAutoGain(true);
    hand(view, sine(0.5f));
    hand(view, sine(0.09f));
    EXPECT_NEAR(reachAboveCentre(view), 48 * 0.09 / 0.5, 2.0);
    // After a second of quiet blocks the held peak has fallen to about 0.5 × 2^-1.
    for (int i = 0; i < 47; ++i) hand(view, sine(0.09f));
    EXPECT_NEAR(reachAboveCentre(view), 48 * 0.09 / (0.5 * std::exp2(-48.0 * 1024 / 48000)), 2.0);
    // Three seconds on the quiet block holds the peak itself.
    for (int i = 0; i < 100; ++i) hand(view, sine(0.09f));
    EXPECT_NEAR(reachAboveCentre(view), 48, 2.0);
    // Values from outside that are not finite leave the scale alone.
    const std::vector<float> wild{0, std::numeric_limits<float>::infinity(), std::nanf(""), 0};
    hand(view, wild);
    hand(view, sine(0.09f));
    EXPECT_NEAR(reachAboveCentre(view), 48, 2.0);
}

// A block that draws as a flat line after one that did asks for no repaint: a silent engine
// costs the screen nothing. Anything else (a sounding block, a setting) repaints.
TEST(WaveformPlotView, SilenceAfterSilenceAsksForNoRepaint) {
    const std::vector<float> silence(1024, 0.0f);
    for (const auto type : {WaveformPlotView::PlotType::Buffer, WaveformPlotView::PlotType::Rolling}) {
        SCOPED_TRACE(type == WaveformPlotView::PlotType::Buffer ? "buffer" : "rolling");
        WaveformPlotView view(QRect(0, 0, 200, 80));
        view.setPlotType(type);
        view.setRollingLength(4);
        view.setAutoGain(true);
        view.show();
        PaintCount count(view);
        paintsAfterPumping(count);

        hand(view, sine(0.2f));
        EXPECT_EQ(paintsAfterPumping(count), 1) << "sound";
        // Rolling: the sounding level scrolls out of the four shown over four more blocks.
        const int flatBlocksThatChangeThePicture = type == WaveformPlotView::PlotType::Buffer ? 1 : 4;
        for (int i = 0; i < flatBlocksThatChangeThePicture; ++i) {
            hand(view, silence);
            EXPECT_EQ(paintsAfterPumping(count), 1) << "silence after sound, block " << i;
        }
        const std::uint64_t handed = view.blocksHanded();
        for (int i = 0; i < 50; ++i) {
            hand(view, silence);
            // Far below the floor is silence too.
            hand(view, sine(1e-7f));
        }
        EXPECT_EQ(view.blocksHanded(), handed + 100);
        EXPECT_EQ(paintsAfterPumping(count), 0) << "silence after silence";

        view.setLineColor(Qt::green);
        EXPECT_EQ(paintsAfterPumping(count), 1) << "a setting";
        hand(view, sine(0.01f));
        EXPECT_EQ(paintsAfterPumping(count), 1) << "sound again";
    }
}
