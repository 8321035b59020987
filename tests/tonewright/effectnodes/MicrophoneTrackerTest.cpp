// The microphone tracker and its engine fed by a test capture source: a tone read at its
// frequency at the rate it was captured at, channel 0 alone tracked, values published once per
// buffer on the main queue, the last values kept after stop, hop sizes the tracker refuses, and
// hostile buffers.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Nodes/Analysis/MicrophoneTracker/TWMicrophoneTracker.hpp"

namespace microphone_tracker_test {

using platform::CaptureSource;
using platform::TestCaptureSource;

std::vector<float> tone(double frequency, double rate, std::size_t frames, std::size_t offset = 0, float level = 0.5f) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = level * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * double(offset + i) / rate));
    return samples;
}

// A test source whose handler calls are counted once they have returned.
class MicrophoneFeed {
public:
    TWMicrophoneTrackerEngine::CaptureFactory factory() {
        return [this](CaptureSource::Handler handler) {
            source_ = CaptureSource::makeTest([this, handler](const auto& buffers, auto frames, auto channels, auto rate) {
                handler(buffers, frames, channels, rate);
                std::lock_guard lock(mutex_);
                ++handled_;
                changed_.notify_all();
            });
            return source_;
        };
    }
    TestCaptureSource& source() { return *source_; }
    /// Delivers one buffer and waits until the engine has handed it to the main queue.
    bool deliver(const std::vector<std::vector<float>>& channels, double rate) {
        std::unique_lock lock(mutex_);
        const std::size_t before = handled_;
        lock.unlock();
        if (!source_->deliver(channels, rate)) return false;
        lock.lock();
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return handled_ > before; });
    }

private:
    std::shared_ptr<TestCaptureSource> source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t handled_ = 0;
};

class MicrophoneTracking : public ::testing::Test {
protected:
    void SetUp() override { platform::MainQueue::bindToCurrentThread(); }
    void TearDown() override { platform::MainQueue::runPending(); }

    /// Feeds `buffers` buffers of 4096 frames of a tone (channels as given by frequency) and
    /// runs the main queue after each.
    static void feedTone(MicrophoneFeed& feed, const std::vector<double>& frequencies, double rate, int buffers,
                         std::size_t frames = 4096) {
        for (int b = 0; b < buffers; ++b) {
            std::vector<std::vector<float>> channels;
            for (double f : frequencies) channels.push_back(tone(f, rate, frames, std::size_t(b) * frames));
            ASSERT_TRUE(feed.deliver(channels, rate));
            platform::MainQueue::runPending();
        }
    }
};

} // namespace microphone_tracker_test

using namespace microphone_tracker_test;

TEST_F(MicrophoneTracking, AToneReadsItsFrequencyAtTheRateItWasCapturedAt) {
    MicrophoneFeed feed;
    auto engine = TWMicrophoneTrackerEngine::make(4096, 20, feed.factory());
    ASSERT_TRUE(engine->tracks());
    engine->start();
    // One engine: the change of rate between buffers sets the tracker up again.
    for (double rate : {44100.0, 48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        feedTone(feed, {440}, rate, 8);
        EXPECT_NEAR(engine->frequency(), 440.0, 2.0);
        EXPECT_GT(engine->amplitude(), 0.1f);
    }
}

TEST_F(MicrophoneTracking, OnlyChannelZeroCounts) {
    MicrophoneFeed feed;
    auto engine = TWMicrophoneTrackerEngine::make(4096, 20, feed.factory());
    engine->start();
    feedTone(feed, {220, 330}, 44100, 8);
    EXPECT_NEAR(engine->frequency(), 220.0, 2.0);
}

TEST_F(MicrophoneTracking, ValuesChangeOncePerBufferOnTheMainQueueAndStayAfterStop) {
    MicrophoneFeed feed;
    TWMicrophoneTracker tracker(4096, 20, feed.factory());
    tracker.start();
    feedTone(feed, {440}, 44100, 8);
    const double frequency = tracker.frequency();
    ASSERT_NEAR(frequency, 440.0, 2.0);

    // A buffer of no frames publishes 0 and 0, but only once the main queue runs.
    ASSERT_TRUE(feed.deliver({}, 44100));
    EXPECT_EQ(tracker.frequency(), frequency);
    platform::MainQueue::runPending();
    EXPECT_EQ(tracker.frequency(), 0.0);
    EXPECT_EQ(tracker.amplitude(), 0.0);

    feedTone(feed, {440}, 44100, 1);
    const double amplitude = tracker.amplitude();
    EXPECT_NEAR(tracker.frequency(), 440.0, 2.0);
    EXPECT_GT(amplitude, 0.1);
    tracker.stop();
    EXPECT_FALSE(feed.source().deliver({tone(440, 44100, 4096)}, 44100));
    platform::MainQueue::runPending();
    EXPECT_NEAR(tracker.frequency(), 440.0, 2.0);
    EXPECT_EQ(tracker.amplitude(), amplitude);
}

TEST_F(MicrophoneTracking, RefusedHopSizesRunNoTrackerAndPublishZero) {
    for (std::int64_t hop : {std::int64_t(100), std::int64_t(8192), std::int64_t(-1), std::int64_t(1) << 33}) {
        SCOPED_TRACE(hop);
        MicrophoneFeed feed;
        TWMicrophoneTracker tracker(hop, 20, feed.factory());
        EXPECT_FALSE(tracker.engine()->tracks());
        tracker.start();
        tracker.engine()->setFrequency(5);
        feedTone(feed, {440}, 44100, 3);
        EXPECT_EQ(tracker.frequency(), 0.0);
        EXPECT_EQ(tracker.amplitude(), 0.0);
    }
}

TEST_F(MicrophoneTracking, HostileBuffersLeaveFiniteValuesAndTheTrackerWorking) {
    MicrophoneFeed feed;
    auto engine = TWMicrophoneTrackerEngine::make(1024, 20, feed.factory());
    engine->start();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> broken = tone(440, 44100, 4096);
    for (std::size_t i = 0; i < broken.size(); i += 3) broken[i] = i % 2 ? nan : inf;
    ASSERT_TRUE(feed.deliver({broken}, 44100));
    ASSERT_TRUE(feed.deliver(std::vector<std::vector<float>>(16, tone(440, 44100, 512)), 44100));
    ASSERT_TRUE(feed.deliver({std::vector<float>(4096, 1e30f)}, 44100));
    for (double rate : {std::nan(""), 0.0, -44100.0, 1e30}) {
        ASSERT_TRUE(feed.deliver({tone(440, 44100, 4096)}, rate));
        platform::MainQueue::runPending();
        EXPECT_EQ(engine->frequency(), 0.0f) << rate;
        EXPECT_EQ(engine->amplitude(), 0.0f) << rate;
    }
    platform::MainQueue::runPending();
    feedTone(feed, {440}, 44100, 12);
    EXPECT_TRUE(std::isfinite(engine->amplitude()));
    EXPECT_NEAR(engine->frequency(), 440.0, 2.0);
}

TEST_F(MicrophoneTracking, ABufferArrivingAfterTheEngineIsGoneSetsNothing) {
    MicrophoneFeed feed;
    auto engine = TWMicrophoneTrackerEngine::make(4096, 20, feed.factory());
    engine->start();
    auto source = engine->microphone();
    ASSERT_TRUE(feed.deliver({tone(440, 44100, 4096)}, 44100));
    engine.reset();
    platform::MainQueue::runPending(); // the queued buffer finds no engine
    EXPECT_FALSE(source->isCapturing());
}
