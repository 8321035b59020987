// The rolling and output waveform plots over the manager's output: what each is made with, the
// views their factories return, tapping once a node is set when there is no output, and the
// levels of a sine.

#include <gtest/gtest.h>

#include <QRect>
#include <QWidget>

#include <cmath>
#include <memory>
#include <numeric>

#include "PlotTestSupport.hpp"
#include "Tonewright/UI/TWOutputWaveformPlot.hpp"
#include "Tonewright/UI/TWRollingOutputPlot.hpp"

namespace rolling_plot_test {

using PlotType = platform::WaveformPlotView::PlotType;

/// The factory's only child, when it is a plot of that class.
template <typename Plot>
Plot* onlyPlot(QWidget& view) {
    // Looks at direct children only, so widgets nested inside the plot do not count. The result is
    // null both when there is not exactly one child and when that child is of another class.
    const auto children = view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return children.size() == 1 ? dynamic_cast<Plot*>(children.front()) : nullptr;
}

class OutputPlots : public plots::PlotTest {};

} // namespace rolling_plot_test

using namespace rolling_plot_test;

TEST_F(OutputPlots, ARollingPlotTapsTheOutputInThousandTwentyFourFramesAndHandsOnItsOwnSize) {
    const auto output = plots::source(plots::ramp);
    // The output must be playing before the plot is made, because the plot picks up its node from
    // the manager when it is constructed.
    play(output);
    TWRollingOutputPlot plot(QRect(0, 0, 300, 100), 512);
    EXPECT_EQ(plot.node(), output);
    EXPECT_TRUE(plot.isConnected());
    // 512 is the size handed on to the plot and not the size of the tap, which stays at 1024
    // frames.
    EXPECT_EQ(plot.bufferSize(), 512u);
    EXPECT_EQ(plot.plotType(), PlotType::Rolling);
    EXPECT_EQ(plot.backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(plot.lineColor(), QColor(Qt::green));
    EXPECT_TRUE(plot.fill());
    EXPECT_TRUE(plot.mirror());
    EXPECT_TRUE(plot.centerLine());

    // One 1024-frame buffer gives one level: that of its newest 512 samples, 512 … 1023.
    plots::render(1024);
    output->avAudioUnitOrNode()->finishTap(0);
    const auto levels = plot.points();
    ASSERT_EQ(levels.size(), 1u);
    double sum = 0;
    // The ramp's sample n has the value n, so the level is the root mean square of 512 … 1023,
    // about 781.6. The older half of the buffer would give about 295.2, so the result shows which
    // half was used.
    for (int n = 512; n < 1024; ++n) sum += double(n) * n;
    EXPECT_NEAR(levels[0], std::sqrt(sum / 512), 1e-3);
}

TEST_F(OutputPlots, ASineOfWholePeriodsPerBufferRollsAtItsRMSLevel) {
    // At 8 × rate / 512 Hz one period is 64 samples whatever the sample rate is. Every 512-sample
    // window then holds whole periods, and its RMS does not depend on the phase it starts at.
    constexpr double kAmplitude = 0.5;
    // Eight periods in each 512 samples handed on.
    const auto output = plots::source(plots::sine(8 * TWSettings::sampleRate() / 512, kAmplitude));
    play(output);
    TWRollingOutputPlot plot(QRect(0, 0, 300, 100), 512);
    // Eight buffers of 1024 frames give eight levels, one for each buffer.
    plots::render(8 * 1024);
    output->avAudioUnitOrNode()->finishTap(0);
    const auto levels = plot.points();
    ASSERT_EQ(levels.size(), 8u);
    // The RMS of a sine is its amplitude over √2, here 0.5 / 1.4142 = 0.3536.
    for (const float level : levels) EXPECT_NEAR(level, kAmplitude / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(levels[0], 0.3536, 1e-4);
}

TEST_F(OutputPlots, TheFactoriesReturnAPlainViewHoldingOnlyThePlot) {
    const auto output = plots::source(plots::ramp);
    play(output);
    {
        // The inner scope ends the view before the next one is made, so the tap can be seen to go
        // and the second factory starts with an untapped output.
        const auto view = TWRollingOutputPlot::createView(300, 100);
        EXPECT_EQ(view->geometry(), QRect(0, 0, 300, 100));
        auto* plot = onlyPlot<TWRollingOutputPlot>(*view);
        ASSERT_NE(plot, nullptr);
        EXPECT_EQ(plot->geometry(), QRect(0, 0, 300, 100));
        EXPECT_EQ(plot->plotType(), PlotType::Rolling);
        // The factory's background is black, while a plot made directly from a frame has a white
        // one.
        EXPECT_EQ(plot->backgroundColor(), QColor(Qt::black));
        EXPECT_EQ(plot->lineColor(), QColor(Qt::green));
        EXPECT_TRUE(plot->fill());
        EXPECT_TRUE(plot->mirror());
        EXPECT_TRUE(plot->centerLine());
        EXPECT_EQ(plot->node(), output);
        EXPECT_TRUE(plots::hasTap(output));
    }
    // The plot is a child of the view and dies with it, and its tap on the node must be removed
    // then.
    EXPECT_FALSE(plots::hasTap(output)) << "the view's end is the plot's";
    {
        const auto view = TWOutputWaveformPlot::createView(300, 100);
        EXPECT_EQ(view->geometry(), QRect(0, 0, 300, 100));
        auto* plot = onlyPlot<TWOutputWaveformPlot>(*view);
        ASSERT_NE(plot, nullptr);
        EXPECT_EQ(plot->geometry(), QRect(0, 0, 300, 100));
        EXPECT_EQ(plot->plotType(), PlotType::Buffer);
        // Alpha 0 lets whatever lies behind the plot show through.
        EXPECT_EQ(plot->backgroundColor().alpha(), 0);
        // Compared with a newly made base plot, so the check holds whatever the default line
        // colour is.
        EXPECT_EQ(plot->lineColor(), platform::WaveformPlotView().lineColor());
        EXPECT_FALSE(plot->fill());
        EXPECT_FALSE(plot->mirror());
        EXPECT_TRUE(plot->centerLine());
        EXPECT_EQ(plot->bufferSize(), 1024u);
        EXPECT_TRUE(plots::hasTap(output));
    }
    // Sizes from outside that are no size.
    const auto empty = TWOutputWaveformPlot::createView(std::nan(""), -5);
    // The NaN width and the height of −5 both come out as 0.
    EXPECT_EQ(empty->geometry(), QRect(0, 0, 0, 0));
}

TEST_F(OutputPlots, WithoutAnOutputBothTapNothingUntilANodeIsSet) {
    // This node is never made the manager's output, so the plots find none when they are
    // constructed.
    const auto node = plots::source(plots::ramp);
    const auto rollingView = TWRollingOutputPlot::createView(300, 100);
    const auto waveformView = TWOutputWaveformPlot::createView(300, 100);
    auto* rolling = onlyPlot<TWRollingOutputPlot>(*rollingView);
    auto* waveform = onlyPlot<TWOutputWaveformPlot>(*waveformView);
    ASSERT_NE(rolling, nullptr);
    ASSERT_NE(waveform, nullptr);
    TWRollingOutputPlot framed(QRect(0, 0, 300, 100), 256);
    // The casts give the list one element type, without which the loop's initializer list could
    // not be deduced.
    for (TWNodeOutputPlot* plot : {static_cast<TWNodeOutputPlot*>(rolling), static_cast<TWNodeOutputPlot*>(waveform),
                                   static_cast<TWNodeOutputPlot*>(&framed)}) {
        // A plot counts as connected even with no node. That is why setNode alone is enough to
        // place the tap below.
        EXPECT_TRUE(plot->isConnected());
        EXPECT_EQ(plot->node(), nullptr);
        EXPECT_FALSE(plots::hasTap(node));
        plot->setNode(node);
        EXPECT_TRUE(plots::hasTap(node));
        // Clearing the node has to take the tap away, because the next pass starts by expecting
        // none on this same node.
        plot->setNode(nullptr);
    }
    // Setting and clearing the node leaves the requested size as it was.
    EXPECT_EQ(framed.bufferSize(), 256u);
}
