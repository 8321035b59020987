// The waveform plot view fed from another thread while the GUI thread paints: each block is
// copied before updateBuffer returns, a paint draws one whole block, and the rolling history
// keeps each block's level.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Platform/UI/WaveformPlotView.hpp"

namespace {

using platform::WaveformPlotView;

/// Block k: 64 + k % 100 samples, each k.
std::vector<float> block(int k) { return std::vector<float>(std::size_t(64 + k % 100), float(k)); }

TEST(WaveformPlotViewConcurrency, EachPointsReadIsOneWholeBlockCopiedBeforeUpdateReturned) {
    constexpr int kBlocks = 20000;
    constexpr int kReads = 500;
    WaveformPlotView view(QRect(0, 0, 200, 80));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    int last = 0;
    // However fast either side runs, the writer goes on until the reader has read while it wrote.
    std::thread writer([&] {
        for (int k = 0; k < kBlocks || reads.load() < kReads; ++k) {
            auto samples = block(k);
            view.updateBuffer(samples.data(), std::uint32_t(samples.size()));
            // The view holds its own copy: the caller's samples may change at once.
            std::fill(samples.begin(), samples.end(), -1.0f);
            last = k;
        }
        done = true;
    });
    int torn = 0;
    while (!done.load()) {
        const auto points = view.points();
        if (points.empty()) continue;
        const int k = int(points[0]);
        if (points != block(k)) ++torn;
        if (reads.fetch_add(1) % 64 == 0) (void)view.grab();
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(reads.load(), kReads);
    EXPECT_EQ(view.points(), block(last));
}

TEST(WaveformPlotViewConcurrency, RollingKeepsEveryBlocksLevelInOrder) {
    constexpr int kBlocks = 3000;
    WaveformPlotView view(QRect(0, 0, 200, 80));
    view.setPlotType(WaveformPlotView::PlotType::Rolling);
    view.setRollingLength(WaveformPlotView::kMaximumRollingLength);
    std::thread writer([&] {
        for (int k = 0; k < kBlocks; ++k) {
            // A block of ±a has level a.
            std::vector<float> samples(256);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 ? -1.0f : 1.0f) * float(k) / kBlocks;
            view.updateBuffer(samples.data(), std::uint32_t(samples.size()));
        }
    });
    while (view.points().size() < std::size_t(kBlocks)) (void)view.grab();
    writer.join();
    const auto levels = view.points();
    ASSERT_EQ(levels.size(), std::size_t(kBlocks));
    for (int k = 0; k < kBlocks; ++k) ASSERT_NEAR(levels[std::size_t(k)], float(k) / kBlocks, 1e-6) << k;
}

} // namespace
