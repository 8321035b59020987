// The FFT plot while the engine renders on another thread: the tap thread transforms buffer
// after buffer while the main thread runs the hand-overs; every spectrum the view gets is one
// buffer's whole spectrum, never a mix of two.

#include <gtest/gtest.h>

#include <QRect>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "PlotTestSupport.hpp"
#include "Tonewright/UI/TWNodeFFTPlot.hpp"

namespace fft_plot_concurrency_test {

/// Alternating 1024-frame blocks: a constant 1, then a unit sine at bin 10.
float alternating(std::int64_t n) {
    if ((n / 1024) % 2 == 0) return 1.0f;
    return float(std::sin(2 * std::numbers::pi * 10 * double(n % 1024) / 1024));
}

enum class Seen { Constant, Sine, Other };

/// Which block's spectrum the values are: a constant puts 100 in bin 0 alone, the sine 25 in
/// bin 10 alone.
Seen classify(const std::vector<float>& values) {
    if (values.size() != 1024) return Seen::Other;
    const auto only = [&](std::size_t bin, float value) {
        if (std::fabs(values[bin] - value) > 1e-3f) return false;
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (k != bin && std::fabs(values[k]) > 1e-4f) return false;
        }
        return true;
    };
    if (only(0, 100.0f)) return Seen::Constant;
    if (only(10, 25.0f)) return Seen::Sine;
    return Seen::Other;
}

class NodeFFTPlotConcurrency : public plots::PlotTest {};

} // namespace fft_plot_concurrency_test

using namespace fft_plot_concurrency_test;

TEST_F(NodeFFTPlotConcurrency, EverySpectrumShownIsOneBuffersWholeSpectrum) {
    constexpr int kBlocks = 400;
    const auto node = plots::source(alternating);
    play(node);
    TWNodeFFTPlot plot(node, QRect(0, 0, 320, 120));
    std::atomic<bool> rendered{false};
    std::thread renderer([&] {
        plots::render(kBlocks * 1024);
        rendered = true;
    });
    int constants = 0;
    int sines = 0;
    int others = 0;
    while (!rendered.load()) {
        if (platform::MainQueue::runPending() == 0) {
            std::this_thread::yield();
            continue;
        }
        switch (classify(plot.points())) {
            case Seen::Constant: ++constants; break;
            case Seen::Sine: ++sines; break;
            case Seen::Other: ++others; break;
        }
    }
    renderer.join();
    node->avAudioUnitOrNode()->finishTap(0);
    platform::MainQueue::runPending();
    EXPECT_EQ(others, 0);
    EXPECT_GT(constants + sines, 0);
    // The last block rendered was a sine block.
    EXPECT_EQ(classify(plot.points()), Seen::Sine);
}
