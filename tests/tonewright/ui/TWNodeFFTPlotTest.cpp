// The node FFT plot on the offline engine with real taps: its FFT helper made once and kept, the
// spectrum of a constant and of a sine at a bin handed to the view only when the main queue
// runs, buffers too short skipped and counted, and silence after the plot is gone.

#include <gtest/gtest.h>

#include <QRect>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/UI/MainLoop.hpp"
#include "PlotTestSupport.hpp"
#include "Tonewright/UI/TWNodeFFTPlot.hpp"

namespace fft_plot_test {

const QRect kFFTFrame(0, 0, 320, 120);

/// Reaches the tap's work on one buffer.
class AnalysingPlot : public TWNodeFFTPlot {
public:
    using TWNodeFFTPlot::analyse;
    using TWNodeFFTPlot::TWNodeFFTPlot;
};

/// Counts wakes of the main queue (work posted from another thread) while it lives; the Qt
/// loop's wake handler comes back after.
class WakeCount {
public:
    WakeCount() {
        platform::MainQueue::setWakeHandler([this] { wakes.fetch_add(1); });
    }
    ~WakeCount() { platform::MainLoop::install(); }
    WakeCount(const WakeCount&) = delete;
    WakeCount& operator=(const WakeCount&) = delete;
    std::atomic<int> wakes{0};
};

class NodeFFTPlot : public plots::PlotTest {};

} // namespace fft_plot_test

using namespace fft_plot_test;

TEST_F(NodeFFTPlot, TheHelperIsMadeWithoutANodeAndKeptByNodeChangesPauseAndResume) {
    const auto node = plots::source(plots::ramp);
    TWNodeFFTPlot plot(nullptr, kFFTFrame);
    EXPECT_TRUE(plot.isConnected());
    ASSERT_NE(plot.fft(), nullptr);
    const TWFFT* helper = plot.fft();
    EXPECT_EQ(helper->size(), 1024u);
    EXPECT_FLOAT_EQ(helper->sampleRate(), float(TWSettings::sampleRate()));
    EXPECT_FALSE(plots::hasTap(node));

    plot.setNode(node);
    EXPECT_TRUE(plots::hasTap(node));
    plot.pause();
    EXPECT_FALSE(plots::hasTap(node));
    plot.pause();
    EXPECT_FALSE(plot.isConnected());
    plot.resume();
    EXPECT_TRUE(plots::hasTap(node));
    platform::NotificationCenter::defaultCenter()->post("IAAConnected");
    EXPECT_TRUE(plots::hasTap(node));
    plot.setNode(nullptr);
    EXPECT_FALSE(plots::hasTap(node));
    EXPECT_TRUE(plot.isConnected());
    EXPECT_EQ(plot.fft(), helper);
    EXPECT_EQ(logCount("no tap is installed"), 0u);
}

TEST_F(NodeFFTPlot, TheViewGetsEveryBinsSquaredMagnitudeThenZerosOnlyWhenTheMainQueueRuns) {
    struct Case {
        const char* name;
        std::function<float(std::int64_t)> signal;
        std::size_t peak;
        float peakValue;  // |X[k]|² · 100 / n², X the plain DFT
    };
    // A constant 1: X[0] = n, so 100. A unit sine at bin 10: |X[10]| = n / 2, so 25.
    const Case cases[] = {
        {"DC 1.0", [](std::int64_t) { return 1.0f; }, 0, 100.0f},
        {"unit sine at bin 10", [](std::int64_t n) { return float(std::sin(2 * std::numbers::pi * 10 * double(n) / 1024)); },
         10, 25.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWManager::setEngine(offlineEngine());
        const auto node = plots::source(c.signal);
        play(node);
        TWNodeFFTPlot plot(node, kFFTFrame);
        {
            WakeCount wake;
            plots::render(1024);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (wake.wakes.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            ASSERT_EQ(wake.wakes.load(), 1);
            EXPECT_TRUE(plot.points().empty()) << "nothing reaches the view before the main queue runs";
            EXPECT_EQ(platform::MainQueue::runPending(), 1u);
        }
        const auto values = plot.points();
        ASSERT_EQ(values.size(), 1024u);
        const auto largest = std::max_element(values.begin(), values.end());
        EXPECT_EQ(std::size_t(largest - values.begin()), c.peak);
        EXPECT_NEAR(*largest, c.peakValue, 1e-3);
        for (std::size_t k = 0; k < 512; ++k) {
            if (k != c.peak) {
                ASSERT_NEAR(values[k], 0.0f, 1e-4) << k;
            }
        }
        for (std::size_t k = 512; k < 1024; ++k) ASSERT_EQ(values[k], 0.0f) << k;
        TWManager::stop();
    }
}

TEST_F(NodeFFTPlot, ABufferShorterThanTheTransformIsSkippedAndCounted) {
    AnalysingPlot plot(nullptr, kFFTFrame);
    for (const std::uint32_t capacity : {512u, 1023u}) {
        const auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), capacity);
        buffer->setFrameLength(capacity);
        std::fill_n(buffer->floatChannelData()[0], capacity, 1.0f);
        plot.analyse(*buffer);
    }
    EXPECT_EQ(plot.skippedBufferCount(), 2u);
    EXPECT_EQ(platform::MainQueue::runPending(), 0u);
    EXPECT_TRUE(plot.points().empty());

    // A longer buffer: its newest 1024 samples (the constant after a ramp).
    const auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 4096);
    buffer->setFrameLength(4096);
    for (int i = 0; i < 4096; ++i) buffer->floatChannelData()[0][i] = i < 3072 ? float(i) : 1.0f;
    plot.analyse(*buffer);
    EXPECT_EQ(platform::MainQueue::runPending(), 1u);
    ASSERT_EQ(plot.points().size(), 1024u);
    EXPECT_FLOAT_EQ(plot.points()[0], 100.0f);
    EXPECT_EQ(plot.skippedBufferCount(), 2u);
}

TEST_F(NodeFFTPlot, SizesAboveTheViewsStoreAreClampedAndTheHelperTakesAPowerOfTwo) {
    TWNodeFFTPlot large(nullptr, kFFTFrame, 16384);
    EXPECT_EQ(large.bufferSize(), 8192u);
    EXPECT_EQ(large.fft()->size(), 8192u);
    EXPECT_EQ(logCount("TWNodeFFTPlot: buffer size 16384 is above 8192; 8192 is used"), 1u);

    // 1000 samples: the newest 512 are transformed and the view still gets 1000 values.
    AnalysingPlot odd(nullptr, kFFTFrame, 1000);
    ASSERT_EQ(odd.fft()->size(), 512u);
    const auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 1000);
    buffer->setFrameLength(1000);
    std::fill_n(buffer->floatChannelData()[0], 1000, 1.0f);
    odd.analyse(*buffer);
    platform::MainQueue::runPending();
    const auto values = odd.points();
    ASSERT_EQ(values.size(), 1000u);
    EXPECT_FLOAT_EQ(values[0], 100.0f);
    EXPECT_EQ(std::count(values.begin() + 1, values.end(), 0.0f), 999);
}

TEST_F(NodeFFTPlot, BuffersAfterThePlotIsGoneAreDroppedSilently) {
    const auto node = plots::source(plots::ramp);
    const auto tapped = node->avAudioUnitOrNode();
    play(node);
    auto plot = std::make_unique<TWNodeFFTPlot>(node, kFFTFrame);
    const auto other = plots::source(plots::ramp);
    node->setAvAudioNode(other->avAudioNode());
    plots::render(1024);
    plot.reset();  // a hand-over may be queued still
    capture.clear();
    plots::render(2048);
    tapped->finishTap(0);
    platform::MainQueue::runPending();
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}
