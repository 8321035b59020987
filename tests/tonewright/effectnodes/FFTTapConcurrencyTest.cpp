// The FFT tap under ThreadSanitizer: the engine renders on its own thread while the tap thread
// computes spectra and the main thread pumps the reports into fftData and reads it; reports made
// while the main queue runs beside them are never lost or taken out of order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Taps/FFTTap/TWFFTTap.hpp"

namespace fft_tap_concurrency_test {

class FFTTapConcurrency : public kxtest::ManagerTest {};

} // namespace fft_tap_concurrency_test

using namespace fft_tap_concurrency_test;

TEST_F(FFTTapConcurrency, ReportsReachFftDataOnlyOnTheMainThreadWhileRenderingGoesOn) {
    const auto node = kxtest::SourceTWNode::make(gainnodes::constantSource(1.0f));
    TWManager::setOutput(node);
    auto tap = TWFFTTap::make(node, TWSettings::BufferLength::samples512);
    ASSERT_NE(tap, nullptr);
    TWManager::start();
    std::atomic<bool> rendered{false};
    std::thread renderer([&] {
        for (int i = 0; i < 64; ++i) filternodes::renderEngine(512, 256);
        rendered.store(true);
    });
    // Every value seen on the main thread is either untouched or a complete report.
    std::size_t reads = 0;
    while (!rendered.load()) {
        platform::MainQueue::runUntil([&] { return rendered.load(); }, 0.05);
        const double first = tap->fftData()[0];
        EXPECT_TRUE(first == 0.0 || std::abs(first - 100.0) < 1e-3) << first;
        ++reads;
    }
    renderer.join();
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return tap->fftData()[0] > 99.0; }, 10));
    // Released while buffers may still be on their way: those only log.
    tap.reset();
    filternodes::renderEngine(2048);
    TWManager::stop();
    platform::MainQueue::runPending();
    EXPECT_GT(reads, 0u);
}

// A report made while the previous update runs must queue the next one: once the reports end,
// one pump brings the last of them, and no update goes back to an older report on the way.
TEST_F(FFTTapConcurrency, TheLastReportLandsAndUpdatesNeverGoBackWhileTheMainQueueRunsBesideThem) {
    const auto node = kxtest::SourceTWNode::make(gainnodes::constantSource(1.0f));
    const auto tap = TWFFTTap::make(node, TWSettings::BufferLength::samples512);
    ASSERT_NE(tap, nullptr);
    constexpr int kReports = 2000;
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        const auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        buffer->setFrameLength(512);
        // Rising levels: a constant c puts (10 c)² in bin 0.
        for (int k = 1; k <= kReports; ++k) {
            std::fill_n(buffer->floatChannelData()[0], 512, float(k) / kReports);
            tap->analyse(*buffer);
        }
        done.store(true);
    });
    double previous = 0;
    while (!done.load()) {
        platform::MainQueue::runPending();
        const double now = tap->fftData()[0];
        EXPECT_GE(now, previous);
        previous = now;
    }
    reporter.join();
    EXPECT_LE(platform::MainQueue::runPending(), 1u);
    EXPECT_FLOAT_EQ(float(tap->fftData()[0]), 100.0f);
}
