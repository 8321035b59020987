// The FFT tap: fftData's size for each raw FFT size, which entries a report writes, the worked
// spectrum values at 1024 points, writes reaching fftData only through the main queue, one
// update queued however many reports a stalled main queue misses, a buffer too small for the
// transform skipped and counted, a report landing after fftData was replaced,
// the log line of each buffer after release, and the sizes and nodes it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Taps/FFTTap/TWFFTTap.hpp"

namespace fft_tap_test {

using BufferLength = TWSettings::BufferLength;

BufferLength rawSize(int raw) { return BufferLength(static_cast<BufferLength::Value>(raw)); }

/// Signals when work is posted to the main queue while no wake is outstanding.
class MainQueueWake {
public:
    MainQueueWake() {
        platform::MainQueue::setWakeHandler([this] {
            const std::lock_guard lock(mutex_);
            ++wakes_;
            changed_.notify_all();
        });
    }
    ~MainQueueWake() { platform::MainQueue::setWakeHandler({}); }
    MainQueueWake(const MainQueueWake&) = delete;
    MainQueueWake& operator=(const MainQueueWake&) = delete;

    /// Waits (at most 10 s) for a wake since the last call.
    bool waitForWake() {
        std::unique_lock lock(mutex_);
        const bool woke = changed_.wait_for(lock, std::chrono::seconds(10), [this] { return wakes_ > 0; });
        wakes_ = 0;
        return woke;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int wakes_ = 0;
};

/// A stereo source of the function on both channels.
std::shared_ptr<kxtest::SourceTWNode> source(float (*sample)(std::int64_t)) {
    return kxtest::SourceTWNode::make(
        gainnodes::stereoSource([sample](std::uint32_t, std::int64_t n) { return sample(n); }));
}

float one(std::int64_t) { return 1.0f; }
/// A unit sine at bin 10 of a 1024-point transform: 10 · 44100 / 1024 Hz.
float bin10(std::int64_t n) { return float(std::sin(2 * std::numbers::pi * 10 * double(n) / 1024)); }

class FFTTap : public kxtest::ManagerTest {
protected:
    /// Renders `frames` and pumps the main queue until fftData differs from `before`.
    bool renderUntilChanged(TWFFTTap& tap, std::uint32_t frames) {
        const auto before = tap.fftData();
        filternodes::renderEngine(frames);
        return platform::MainQueue::runUntil([&] { return tap.fftData() != before; }, 10);
    }
};

} // namespace fft_tap_test

using namespace fft_tap_test;

TEST_F(FFTTap, EachReportWritesTheFirstFiveHundredTwelveEntriesOrAllThereAre) {
    struct Case {
        int raw;
        std::size_t entries;
        std::size_t written;
    };
    // Below raw 10 a report writes the n / 2 entries there are and no more.
    const Case cases[] = {{10, 512, 512}, {11, 1024, 512}, {12, 2048, 512}, {9, 256, 256}, {5, 16, 16}, {1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        TWManager::setEngine(offlineEngine());
        const auto node = source(one);
        TWManager::setOutput(node);
        const auto tap = TWFFTTap::make(node, rawSize(c.raw));
        ASSERT_NE(tap, nullptr);
        EXPECT_EQ(tap->fftSize().rawValue(), c.raw);
        ASSERT_NE(tap->fft(), nullptr);
        EXPECT_EQ(tap->fft()->size(), 1u << c.raw);
        ASSERT_EQ(tap->fftData(), std::vector<double>(c.entries, 0.0));
        tap->setFftData(std::vector<double>(c.entries, -1.0));
        TWManager::start();
        ASSERT_TRUE(renderUntilChanged(*tap, std::max(4096u, 1u << c.raw)));
        TWManager::stop();
        const auto& data = tap->fftData();
        ASSERT_EQ(data.size(), c.entries);
        // Constant 1: bin 0 reads 100 (bin 0 of n = 2 also holds the Nyquist term, 0 here).
        EXPECT_FLOAT_EQ(float(data[0]), 100.0f);
        for (std::size_t k = 1; k < c.written; ++k) ASSERT_NEAR(data[k], 0.0, 1e-4) << k;
        for (std::size_t k = c.written; k < c.entries; ++k) ASSERT_EQ(data[k], -1.0) << k;
    }
}

TEST_F(FFTTap, AUnitSineAtBinTenPeaksThereAtTwentyFive) {
    const auto node = source(bin10);
    TWManager::setOutput(node);
    const auto tap = TWFFTTap::make(node, BufferLength::samples1024);
    ASSERT_NE(tap, nullptr);
    TWManager::start();
    ASSERT_TRUE(renderUntilChanged(*tap, 4096));
    TWManager::stop();
    const auto& data = tap->fftData();
    EXPECT_NEAR(data[10], 25.0, 1e-3);
    EXPECT_EQ(std::max_element(data.begin(), data.end()) - data.begin(), 10);
}

TEST_F(FFTTap, FftDataChangesOnlyWhenTheMainQueueRuns) {
    MainQueueWake wake;
    const auto node = source(one);
    TWManager::setOutput(node);
    const auto tap = TWFFTTap::make(node, BufferLength::samples1024);
    ASSERT_NE(tap, nullptr);
    TWManager::start();
    filternodes::renderEngine(1024);
    // The report is queued: nothing has reached fftData until the queue runs.
    ASSERT_TRUE(wake.waitForWake());
    EXPECT_EQ(tap->fftData(), std::vector<double>(512, 0.0));
    platform::MainQueue::runPending();
    EXPECT_FLOAT_EQ(float(tap->fftData()[0]), 100.0f);
    TWManager::stop();
}

TEST_F(FFTTap, ABufferSmallerThanTheTransformIsSkippedAndCounted) {
    const auto node = source(one);
    const auto tap = TWFFTTap::make(node, BufferLength::samples1024);
    ASSERT_NE(tap, nullptr);
    const auto format = TWSettings::audioFormat();

    const auto small = platform::PCMBuffer::make(format, 512);
    small->setFrameLength(512);
    std::fill_n(small->floatChannelData()[0], 512, 1.0f);
    tap->analyse(*small);
    EXPECT_EQ(tap->skippedBufferCount(), 1u);
    platform::MainQueue::runPending();
    EXPECT_EQ(tap->fftData(), std::vector<double>(512, 0.0));

    // A larger buffer: the n samples that end at its capacity are analysed.
    const auto large = platform::PCMBuffer::make(format, 1536);
    large->setFrameLength(1536);
    std::fill_n(large->floatChannelData()[0], 512, 0.0f);
    std::fill_n(large->floatChannelData()[0] + 512, 1024, 1.0f);
    tap->analyse(*large);
    EXPECT_EQ(tap->skippedBufferCount(), 1u);
    platform::MainQueue::runPending();
    EXPECT_FLOAT_EQ(float(tap->fftData()[0]), 100.0f);
}

// A main queue that is not pumped holds one update, not one per report, and that update writes
// the latest report. A report after the update ran queues the next one.
TEST_F(FFTTap, ReportsWhileTheMainQueueStallsQueueOneUpdateThatWritesTheLatest) {
    const auto node = source(one);
    const auto tap = TWFFTTap::make(node, BufferLength::samples1024);
    ASSERT_NE(tap, nullptr);
    const auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 1024);
    buffer->setFrameLength(1024);
    const auto report = [&](float level) {
        std::fill_n(buffer->floatChannelData()[0], 1024, level);
        tap->analyse(*buffer);
    };
    // A constant c puts (10 c)² in bin 0.
    for (int k = 1; k <= 1000; ++k) report(float(k) / 1000);
    EXPECT_EQ(platform::MainQueue::runPending(), 1u);
    EXPECT_FLOAT_EQ(float(tap->fftData()[0]), 100.0f);

    report(0.5f);
    report(0.25f);
    EXPECT_EQ(platform::MainQueue::runPending(), 1u);
    EXPECT_FLOAT_EQ(float(tap->fftData()[0]), 6.25f);
    EXPECT_EQ(platform::MainQueue::runPending(), 0u);
}

TEST_F(FFTTap, AReportLandingAfterFftDataWasReplacedWritesOnlyTheEntriesThereAre) {
    // The report is made for 512 entries; fftData is replaced before the main queue runs it.
    struct Case {
        std::size_t entries;
        std::size_t written;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {511, 511}, {700, 512}};
    const auto node = source(one);
    const auto tap = TWFFTTap::make(node, BufferLength::samples1024);
    ASSERT_NE(tap, nullptr);
    const auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 1024);
    buffer->setFrameLength(1024);
    std::fill_n(buffer->floatChannelData()[0], 1024, 1.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        tap->analyse(*buffer);
        tap->setFftData(std::vector<double>(c.entries, -1.0));
        platform::MainQueue::runPending();
        const auto& data = tap->fftData();
        ASSERT_EQ(data.size(), c.entries);
        // A constant 1 puts (10 · n / n)² = 100 in bin 0 and nothing elsewhere.
        if (c.written > 0) {
            EXPECT_FLOAT_EQ(float(data[0]), 100.0f);
        }
        for (std::size_t k = 1; k < c.written; ++k) ASSERT_NEAR(data[k], 0.0, 1e-6) << k;
        for (std::size_t k = c.written; k < c.entries; ++k) ASSERT_EQ(data[k], -1.0) << k;
    }
}

TEST_F(FFTTap, AfterReleaseEachBufferIsLoggedAndSkipped) {
    const auto node = source(one);
    TWManager::setOutput(node);
    auto tap = TWFFTTap::make(node, BufferLength::samples1024);
    ASSERT_NE(tap, nullptr);
    TWManager::start();
    ASSERT_TRUE(renderUntilChanged(*tap, 1024));
    tap.reset();
    capture.clear();
    filternodes::renderEngine(4 * 1024);
    const std::string line = filternodes::logEntry("TWFFTTap.cpp", "init(_:fftSize:)", 37,
                                                   "Unable to create strong reference to self");
    // The tap thread logs each of the four buffers as it delivers it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (logCount("Unable to create strong reference to self") < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    TWManager::stop();
    EXPECT_EQ(capture.messages(), std::vector<std::string>(4, line));
    EXPECT_EQ(platform::MainQueue::runPending(), 0u) << "nothing is reported";
}

TEST_F(FFTTap, SizesWhoseSampleCountDoesNotFitAndAbsentOrTappedNodesAreRefused) {
    const auto node = source(one);
    for (const int raw : {0, -1, 21, 31, 32, 40, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(raw);
        capture.clear();
        EXPECT_EQ(TWFFTTap::make(node, rawSize(raw)), nullptr);
        EXPECT_EQ(logCount("TWFFTTap: FFT size"), 1u);
    }
    capture.clear();
    EXPECT_EQ(TWFFTTap::make(nullptr, BufferLength::samples1024), nullptr);
    EXPECT_EQ(logCount("no node to tap"), 1u);

    // The largest size taken; then the tapped bus takes no second tap.
    const auto largest = TWFFTTap::make(node, rawSize(TWFFTTap::kLargestRawSize));
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->fftData().size(), std::size_t{1} << (TWFFTTap::kLargestRawSize - 1));
    capture.clear();
    EXPECT_EQ(TWFFTTap::make(node, BufferLength::samples1024), nullptr);
    EXPECT_EQ(logCount("the node takes no tap"), 1u);
}
