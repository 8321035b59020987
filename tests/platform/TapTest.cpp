#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Foundation/Log.hpp"

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/Tap.hpp"
#include "QueueTestSupport.hpp"
#include "TapTestSupport.hpp"

using platform::AudioFormat;

namespace {

using namespace kxtest::tap;

class Gate {
public:
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A tap of 256-frame stereo buffers with a 1024-frame ring whose first block waits for the gate,
// holding the tap thread.
std::shared_ptr<Tap> firstBlockWaits(Deliveries& deliveries, Gate& gate)
{
    auto calls = std::make_shared<int>(0);
    return Tap::make(256, AudioFormat::standard(kRate, 2), 256,
                     [&deliveries, &gate, calls](const PCMBuffer& buffer, const AudioTime& when) {
                         deliveries.add(describe(buffer, when));
                         if ((*calls)++ == 0) {
                             gate.wait();
                         }
                     });
}

// With the tap thread held inside a block, the ring fills: what does not fit is dropped and
// counted, and every later buffer still carries the sample time of its first frame, across
// drops and jumps in the pushed times.
TEST(TapTest, DropsWhatDoesNotFitAndKeepsSampleTimes)
{
    Deliveries deliveries;
    Gate gate;
    auto tap = firstBlockWaits(deliveries, gate);
    ASSERT_NE(tap, nullptr);
    RampSource ramp(1000);

    ramp.push(*tap, 0, 256);
    ASSERT_TRUE(deliveries.waitFor(1));
    // The ring holds 1024 frames: 1000 fit, then 24 of the next cycle, then nothing.
    ramp.push(*tap, 256, 1000);
    ramp.push(*tap, 1256, 256);
    EXPECT_EQ(tap->droppedFrames(), 232u);
    ramp.push(*tap, 1512, 256);
    EXPECT_EQ(tap->droppedFrames(), 488u);
    gate.open();
    ASSERT_TRUE(deliveries.waitFor(5));

    ramp.push(*tap, 1768, 256);  // after the dropped cycle
    ASSERT_TRUE(deliveries.waitFor(6));
    ramp.push(*tap, 10000, 128);  // a jump, as after a reset
    ramp.push(*tap, 10128, 128);
    ASSERT_TRUE(deliveries.waitFor(7));
    ramp.push(*tap, 20000, 64);  // a jump inside a buffer
    ramp.push(*tap, 30000, 192);
    ASSERT_TRUE(deliveries.waitFor(8));
    tap->stop();

    const auto got = deliveries.values();
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> mismatches;
    for (const auto& d : got) {
        times.push_back(d.sampleTime);
        mismatches.push_back(d.firstMismatch);
        EXPECT_NEAR(static_cast<double>(d.hostTime), static_cast<double>(hostAt(d.sampleTime)), 2.0);
    }
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 256, 512, 768, 1024, 1768, 10000, 20000}));
    EXPECT_EQ(mismatches, (std::vector<std::int64_t>{-1, -1, -1, -1, -1, -1, -1, 64}));
    EXPECT_EQ(tap->droppedFrames(), 488u);
}

TEST(TapTest, MissingChannelsDeliverSilenceAndBadArgumentsMakeNothing)
{
    // Each delivery records its right channel's value, or NaN when the frames differ.
    std::mutex mutex;
    std::vector<float> rights;
    kxtest::Signal signal;
    auto tap = Tap::make(64, AudioFormat::standard(kRate, 2), 64, [&](const PCMBuffer& buffer, const AudioTime&) {
        const float* right = buffer.floatChannelData()[1];
        const bool uniform = std::all_of(right, right + buffer.frameLength(), [&](float v) { return v == right[0]; });
        {
            std::lock_guard lock(mutex);
            rights.push_back(uniform ? right[0] : std::numeric_limits<float>::quiet_NaN());
        }
        signal.notify();
    });
    ASSERT_NE(tap, nullptr);
    std::vector<float> left(64, 0.5f);
    std::vector<float> right(64, 9.0f);
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, 64 * sizeof(float), left.data()};
    list.buffers[1] = {1, 64 * sizeof(float), right.data()};
    AudioTimeStamp stamp;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    // Fill the whole ring once, so the next cycle lands on storage that held the 9s.
    for (int cycle = 0; cycle < 4; ++cycle, stamp.sampleTime += 64) {
        tap->push(list, 64, stamp);
        ASSERT_TRUE(signal.waitFor(cycle + 1));
    }
    list.numberBuffers = 1;
    tap->push(list, 64, stamp);
    ASSERT_TRUE(signal.waitFor(5));
    tap->stop();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(rights, (std::vector<float>{9, 9, 9, 9, 0}));
    }

    const auto noBlock = [](const PCMBuffer&, const AudioTime&) {};
    EXPECT_EQ(Tap::make(0, AudioFormat::standard(kRate, 2), 512, noBlock), nullptr);
    EXPECT_EQ(Tap::make(512, AudioFormat(), 512, noBlock), nullptr);
    EXPECT_EQ(Tap::make(512, AudioFormat(platform::CommonFormat::PCMInt16, kRate, 2, true), 512, noBlock), nullptr);
    EXPECT_EQ(Tap::make(512, AudioFormat::standard(kRate, 2), 512, {}), nullptr);
}

// finish() has the tap thread deliver what the ring still holds, the last buffer shorter; the
// drop made while the tap thread was held is logged with the next buffer delivered; an offline
// producer that waits for room drops nothing.
TEST(TapTest, FinishDeliversWhatTheRingHoldsAndAWaitingProducerDropsNothing)
{
    platform::LogCapture log;
    Deliveries deliveries;
    Gate gate;
    auto tap = firstBlockWaits(deliveries, gate);
    ASSERT_NE(tap, nullptr);
    RampSource ramp(1024);

    ramp.push(*tap, 0, 256);
    ASSERT_TRUE(deliveries.waitFor(1));
    ramp.push(*tap, 256, 1024);  // fills the 1024-frame ring
    ramp.push(*tap, 1280, 256);  // dropped
    EXPECT_EQ(tap->droppedFrames(), 256u);
    std::atomic<bool> waiting{false};
    std::thread producer([&] {
        waiting = true;
        tap->waitForRoom(256);
        ramp.push(*tap, 1536, 256);
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    gate.open();
    producer.join();
    ASSERT_TRUE(deliveries.waitFor(6));
    EXPECT_EQ(tap->droppedFrames(), 256u);

    // Less than a buffer held: a wait for more room than the tap thread can make returns at once.
    ramp.push(*tap, 1792, 100);
    tap->waitForRoom(4096);
    tap->finish();
    ramp.push(*tap, 1892, 256);  // after the end: nothing more

    const auto got = deliveries.values();
    std::vector<std::int64_t> times;
    std::vector<std::uint32_t> lengths;
    for (const auto& d : got) {
        times.push_back(d.sampleTime);
        lengths.push_back(d.frameLength);
        EXPECT_EQ(d.firstMismatch, -1) << "at " << d.sampleTime;
    }
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 256, 512, 768, 1024, 1536, 1792}));
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{256, 256, 256, 256, 256, 256, 100}));
    EXPECT_TRUE(log.contains("tap dropped 256 frames"));
}

} // namespace
