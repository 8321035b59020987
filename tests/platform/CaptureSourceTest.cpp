/*
 * Feeds buffers to a capture source by hand and checks what its handler receives, on which thread,
 * and what is lost. The test thread calls deliver, the source's thread runs the handler, and
 * CaptureLog sits between them: one mutex guards its state, and tests wait on its conditions
 * rather than sleeping. Each test declares the log before the source, so the source is released
 * first, while the log its handler points to still exists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Audio/CaptureSource.hpp"

using platform::AudioBufferList;
using platform::CaptureSource;

namespace {

// What the handler saw, waited on with a bound.
struct CapturedBuffer {
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    double rate = 0;
    std::vector<std::vector<float>> samples;
    std::thread::id thread;
};

class CaptureLog {
public:
    // The handler copies the samples before it locks, then counts its entry, waits while held and
    // only then appends. entered_ can therefore run ahead of buffers_, which is how a test knows
    // that the handler is parked inside.
    CaptureSource::Handler handler() {
        return [this](const AudioBufferList& buffers, std::uint32_t frames, std::uint32_t channels, double rate) {
            CapturedBuffer buffer{frames, channels, rate, {}, std::this_thread::get_id()};
            for (std::uint32_t c = 0; c < buffers.numberBuffers; ++c) {
                const auto* data = static_cast<const float*>(buffers.buffers[c].data);
                buffer.samples.emplace_back(data, data + frames);
            }
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            // The wait gives up the mutex, so the test can still call hold, buffers or
            // waitForEntered while the handler is parked here.
            released_.wait(lock, [&] { return !held_; });
            buffers_.push_back(std::move(buffer));
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // False after ten seconds without enough buffers, so a lost one fails the test instead of
        // hanging it.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return buffers_.size() >= count; });
    }
    bool waitForEntered(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= count; });
    }
    std::vector<CapturedBuffer> buffers() {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    /// While held, the handler waits.
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_, released_;
    std::vector<CapturedBuffer> buffers_;
    bool held_ = false;
    std::size_t entered_ = 0;
};

TEST(CaptureSource, BuffersReachTheHandlerOnTheSourcesThreadInOrderWithTheirShape) {
    CaptureLog log;
    auto source = CaptureSource::makeTest(log.handler());
    EXPECT_FALSE(source->deliver({{1, 2}}, 44100)); // not started
    source->start();
    EXPECT_TRUE(source->isCapturing());
    ASSERT_TRUE(source->deliver({{0.5f, 0.25f, 0.125f}, {-1, -2, -3}}, 48000));
    // An empty delivery is accepted and reaches the handler with zero frames and channels, so it
    // counts among the three awaited below.
    ASSERT_TRUE(source->deliver({}, 44100));                                        // no frames
    ASSERT_TRUE(source->deliver(std::vector<std::vector<float>>(16, {0.1f}), 96000)); // sixteen channels
    EXPECT_FALSE(source->deliver(std::vector<std::vector<float>>(17, {0.1f}), 96000));
    EXPECT_FALSE(source->deliver({{1, 2}, {1}}, 44100));                            // lengths differ
    EXPECT_FALSE(source->deliver({std::vector<float>(CaptureSource::kMaxFrames + 1)}, 44100));
    ASSERT_TRUE(log.waitFor(3));

    const auto buffers = log.buffers();
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[0].frames, 3u);
    EXPECT_EQ(buffers[0].channels, 2u);
    EXPECT_EQ(buffers[0].rate, 48000);
    EXPECT_EQ(buffers[0].samples, (std::vector<std::vector<float>>{{0.5f, 0.25f, 0.125f}, {-1, -2, -3}}));
    EXPECT_EQ(buffers[1].frames, 0u);
    EXPECT_EQ(buffers[1].channels, 0u);
    EXPECT_EQ(buffers[2].channels, 16u);
    EXPECT_EQ(buffers[2].rate, 96000);
    for (const auto& buffer : buffers) EXPECT_NE(buffer.thread, std::this_thread::get_id());
}

TEST(CaptureSource, StopDropsWhatWaitsAndNoHandlerRunsAfterIt) {
    CaptureLog log;
    auto source = CaptureSource::makeTest(log.handler());
    source->start();
    log.hold(true);
    ASSERT_TRUE(source->deliver({{1}}, 44100));
    ASSERT_TRUE(source->deliver({{2}}, 44100));
    // The first buffer is in the handler, the second waits; stop waits for the first alone.
    ASSERT_TRUE(log.waitForEntered(1));
    // stop gets its own thread because it waits for the handler, which this thread has yet to
    // release.
    std::thread stopper([&] { source->stop(); });
    while (source->isCapturing()) std::this_thread::yield();
    // Release only once capturing has ended; earlier, the handler could finish the first buffer
    // and take the second before stop dropped it.
    log.hold(false);
    stopper.join();
    EXPECT_FALSE(source->isCapturing());
    EXPECT_FALSE(source->deliver({{3}}, 44100));

    // A new start captures again; what waited before the stop never arrives.
    source->start();
    ASSERT_TRUE(source->deliver({{4}}, 44100));
    // The log was not cleared, so two means the first buffer from before the stop plus this one.
    ASSERT_TRUE(log.waitFor(2));
    const auto buffers = log.buffers();
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].samples[0][0], 1);
    EXPECT_EQ(buffers[1].samples[0][0], 4);
}

TEST(CaptureSource, AHandlerThatFallsBehindLosesBuffersCounted) {
    CaptureLog log;
    auto source = CaptureSource::makeTest(log.handler());
    source->start();
    log.hold(true);
    std::size_t accepted = 0;
    for (int i = 0; i < 20; ++i) accepted += source->deliver({{float(i)}}, 44100) ? 1 : 0;
    EXPECT_LT(accepted, 20u);
    EXPECT_EQ(source->droppedBuffers(), 20u - accepted);
    log.hold(false);
    ASSERT_TRUE(log.waitFor(accepted));
    const auto buffers = log.buffers();
    // Value equals index only if the accepted buffers form an unbroken run from 0: with 8
    // accepted, values 0 to 7 arrive and droppedBuffers is 12.
    for (std::size_t i = 0; i < buffers.size(); ++i) EXPECT_EQ(buffers[i].samples[0][0], float(i));
}

} // namespace
