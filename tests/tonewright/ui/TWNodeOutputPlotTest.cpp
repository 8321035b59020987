// The node output plot on the offline engine with real taps: where its tap goes as it is made,
// re-pointed, paused, resumed and reconnected; the samples each buffer hands the view; the
// buffer sizes it clamps; the log line of a buffer that arrives after the plot is gone.

#include <gtest/gtest.h>

#include <QRect>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Platform/Foundation/NotificationCenter.hpp"
#include "PlotTestSupport.hpp"
#include "Tonewright/UI/TWNodeOutputPlot.hpp"

namespace output_plot_test {

const QRect kOutputFrame(0, 0, 320, 120);

/// Reaches the plot's size after creation, as the rolling plot does.
class ResizedPlot : public TWNodeOutputPlot {
public:
    using TWNodeOutputPlot::setBufferSize;
    using TWNodeOutputPlot::TWNodeOutputPlot;
};

std::vector<float> rampFrom(float first, std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

class NodeOutputPlot : public plots::PlotTest {};

} // namespace output_plot_test

using namespace output_plot_test;

TEST_F(NodeOutputPlot, TheTapFollowsTheNodeAndNoneLeavesThePlotConnected) {
    const auto a = plots::source(plots::ramp);
    const auto b = plots::source(plots::ramp);
    TWNodeOutputPlot plot(nullptr, kOutputFrame);
    EXPECT_TRUE(plot.isConnected());
    EXPECT_FALSE(plot.isNotConnected());
    EXPECT_EQ(plot.node(), nullptr);
    EXPECT_FALSE(plots::hasTap(a));
    EXPECT_EQ(plot.bufferSize(), 1024u);
    EXPECT_EQ(plot.plotType(), platform::WaveformPlotView::PlotType::Buffer);
    EXPECT_EQ(plot.backgroundColor(), QColor(Qt::white));
    EXPECT_TRUE(plot.centerLine());

    plot.setNode(a);
    EXPECT_TRUE(plot.isConnected());
    EXPECT_TRUE(plots::hasTap(a));
    plot.setNode(b);
    EXPECT_FALSE(plots::hasTap(a));
    EXPECT_TRUE(plots::hasTap(b));
    plot.setNode(nullptr);
    EXPECT_FALSE(plots::hasTap(b));
    EXPECT_TRUE(plot.isConnected());
    EXPECT_EQ(logCount("no tap is installed"), 0u);
}

TEST_F(NodeOutputPlot, PauseAndResumeInstallAtMostOneTapAndAReconnectResumes) {
    const auto node = plots::source(plots::ramp);
    TWNodeOutputPlot plot(node, kOutputFrame);
    EXPECT_TRUE(plots::hasTap(node));
    plot.resume();  // tapping already: nothing is installed twice
    EXPECT_EQ(logCount("no tap is installed"), 0u);
    EXPECT_TRUE(plots::hasTap(node));

    plot.pause();
    EXPECT_FALSE(plot.isConnected());
    EXPECT_FALSE(plots::hasTap(node));
    plot.pause();
    EXPECT_FALSE(plot.isConnected());
    EXPECT_FALSE(plots::hasTap(node));

    platform::NotificationCenter::defaultCenter()->post("IAAConnected");
    EXPECT_TRUE(plot.isConnected());
    EXPECT_TRUE(plots::hasTap(node));
    platform::NotificationCenter::defaultCenter()->post("IAADisconnected");
    EXPECT_TRUE(plots::hasTap(node));
    EXPECT_EQ(logCount("no tap is installed"), 0u);
}

TEST_F(NodeOutputPlot, AnotherOwnersTapOnTheBusIsLeftAlone) {
    const auto node = plots::source(plots::ramp);
    TWNodeOutputPlot first(node, kOutputFrame);
    {
        TWNodeOutputPlot second(node, kOutputFrame);
        EXPECT_EQ(logCount("TWNodeOutputPlot: no tap is installed"), 1u);
        EXPECT_TRUE(second.isConnected());
        second.pause();
    }
    EXPECT_TRUE(plots::hasTap(node)) << "the first plot's tap stays";
}

TEST_F(NodeOutputPlot, ReleaseRemovesTheTapAndLogsNothing) {
    const auto node = plots::source(plots::ramp);
    play(node);
    auto plot = std::make_unique<TWNodeOutputPlot>(node, kOutputFrame);
    plots::render(1024);
    ASSERT_TRUE(plots::waitFor([&] { return plot->points().size() == 1024; }));
    plot.reset();
    EXPECT_FALSE(plots::hasTap(node));
    capture.clear();
    plots::render(4096);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

TEST_F(NodeOutputPlot, EachBufferHandsTheViewItsNewestSamplesOfChannelZero) {
    struct Case {
        const char* name;
        std::int64_t tapSize;     // frames per delivered buffer
        std::int64_t bufferSize;  // what the plot hands on
        std::vector<float> shown;
    };
    const Case cases[] = {
        {"4096-frame buffer, 1024 handed", 4096, 1024, rampFrom(3072, 1024)},
        {"whole buffer", 1024, 1024, rampFrom(0, 1024)},
        // The buffer holds fewer frames than asked for: all of them, never what lies before.
        {"1024-frame buffer, 4096 asked", 1024, 4096, rampFrom(0, 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWManager::setEngine(offlineEngine());
        const auto node = plots::source(plots::ramp);
        play(node);
        ResizedPlot plot(node, kOutputFrame, c.tapSize);
        plot.setBufferSize(c.bufferSize);
        plots::render(std::uint32_t(c.tapSize));
        ASSERT_TRUE(plots::waitFor([&] { return !plot.points().empty(); }));
        EXPECT_EQ(plot.points(), c.shown);
        TWManager::stop();
    }
}

TEST_F(NodeOutputPlot, BufferSizesAboveTheViewsStoreAreClampedAndLogged) {
    const auto node = plots::source(plots::ramp);
    play(node);
    ResizedPlot plot(node, kOutputFrame, 10000);
    EXPECT_EQ(plot.bufferSize(), 8192u);
    EXPECT_EQ(logCount("TWNodeOutputPlot: buffer size 10000 is above 8192; 8192 is used"), 1u);
    plot.setBufferSize(8193);
    EXPECT_EQ(plot.bufferSize(), 8192u);
    plot.setBufferSize(8192);
    EXPECT_EQ(logCount("is above 8192"), 2u);
    plots::render(8192);
    ASSERT_TRUE(plots::waitFor([&] { return !plot.points().empty(); }));
    EXPECT_EQ(plot.points(), rampFrom(0, 8192));
}

// The tap outlives the plot when the node's engine node was replaced after it was tapped: the
// plot's end of life reaches the new engine node, and the old one keeps delivering.
TEST_F(NodeOutputPlot, ABufferAfterThePlotIsGoneIsLoggedWhenLoggingIsOn) {
    for (const bool logging : {true, false}) {
        SCOPED_TRACE(logging);
        TWManager::setEngine(offlineEngine());
        const auto node = plots::source(plots::ramp);
        const auto tapped = node->avAudioUnitOrNode();
        play(node);
        auto plot = std::make_unique<TWNodeOutputPlot>(node, kOutputFrame);
        const auto other = plots::source(plots::ramp);
        node->setAvAudioNode(other->avAudioNode());
        plot.reset();
        TWSettings::setEnableLogging(logging);
        capture.clear();
        plots::render(2048);
        // The tap's last buffers are delivered before finishTap returns.
        tapped->finishTap(0);
        const std::string where = "TWNodeOutputPlot:setupNode(_:):32";
        const std::string line = where + ":Unable to create strong reference to self (" + where + ")";
        EXPECT_EQ(capture.messages(), logging ? std::vector<std::string>(2, line) : std::vector<std::string>{});
        TWManager::stop();
        TWSettings::setEnableLogging(true);
    }
}
