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

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/Tap.hpp"
#include "QueueTestSupport.hpp"

using platform::AudioBufferList;
using platform::AudioFormat;
using platform::AudioTime;
using platform::AudioTimeStamp;
using platform::HostTime;
using platform::PCMBuffer;
using platform::Tap;

namespace {

constexpr double kRate = 48000;
constexpr std::uint64_t kHostBase = 5'000'000'000;
constexpr std::int64_t kValuePeriod = 1 << 20;

// The value a frame carries on channel 0: its sample time, folded so floats hold it exactly.
// Channel 1 carries the negative.
float rampValue(std::int64_t sampleTime)
{
    return static_cast<float>(sampleTime % kValuePeriod);
}

std::uint64_t hostAt(std::int64_t sampleTime)
{
    return kHostBase + HostTime::secondsToTicks(static_cast<double>(sampleTime) / kRate);
}

// Pushes cycles of a two-channel ramp the way the render thread does.
class RampSource {
public:
    explicit RampSource(std::uint32_t maximumFrames) : left_(maximumFrames), right_(maximumFrames) {}

    void push(Tap& tap, std::int64_t sampleTime, std::uint32_t frames)
    {
        for (std::uint32_t i = 0; i < frames; ++i) {
            left_[i] = rampValue(sampleTime + i);
            right_[i] = -left_[i];
        }
        AudioBufferList list;
        list.numberBuffers = 2;
        list.buffers[0] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), left_.data()};
        list.buffers[1] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), right_.data()};
        AudioTimeStamp stamp;
        stamp.sampleTime = static_cast<double>(sampleTime);
        stamp.hostTime = hostAt(sampleTime);
        stamp.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
        tap.push(list, frames, stamp);
    }

private:
    std::vector<float> left_;
    std::vector<float> right_;
};

struct Delivery {
    std::thread::id thread;
    std::uint32_t frameLength = 0;
    std::uint32_t channels = 0;
    bool sampleTimeValid = false;
    bool hostTimeValid = false;
    std::int64_t sampleTime = 0;
    std::uint64_t hostTime = 0;
    double sampleRate = 0;
    // First frame whose values are not the ramp at its sample time; -1 when there is none.
    std::int64_t firstMismatch = -1;
};

Delivery describe(const PCMBuffer& buffer, const AudioTime& when)
{
    Delivery d{std::this_thread::get_id(), buffer.frameLength(), buffer.format().channelCount(),
               when.isSampleTimeValid(), when.isHostTimeValid(), when.sampleTime(), when.hostTime(),
               when.sampleRate()};
    const float* const* data = buffer.floatChannelData();
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
        const float expected = rampValue(when.sampleTime() + i);
        if (data[0][i] != expected || data[1][i] != -expected) {
            d.firstMismatch = i;
            break;
        }
    }
    return d;
}

// Deliveries recorded from the tap thread, waited on with a bound.
class Deliveries {
public:
    void add(const Delivery& delivery)
    {
        std::lock_guard lock(mutex_);
        values_.push_back(delivery);
        cv_.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return values_.size() >= count; });
    }
    std::vector<Delivery> values()
    {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Delivery> values_;
};

// Holds the producer back until the tap thread has made room, so a test without drops has none:
// a ring holds at least four tap buffers.
bool waitForRoom(Deliveries& deliveries, std::uint32_t bufferSize, std::int64_t pushedAfter)
{
    const std::int64_t capacity = 4 * static_cast<std::int64_t>(bufferSize);
    if (pushedAfter <= capacity) {
        return true;
    }
    return deliveries.waitFor(static_cast<std::size_t>((pushedAfter - capacity + bufferSize - 1) / bufferSize));
}

void expectGapFree(const std::vector<Delivery>& got, std::int64_t start, std::uint32_t bufferSize)
{
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].frameLength, bufferSize);
        EXPECT_EQ(got[k].channels, 2u);
        EXPECT_EQ(got[k].firstMismatch, -1);
        EXPECT_TRUE(got[k].sampleTimeValid);
        EXPECT_TRUE(got[k].hostTimeValid);
        EXPECT_EQ(got[k].sampleRate, kRate);
        const std::int64_t sampleTime = start + static_cast<std::int64_t>(k * bufferSize);
        EXPECT_EQ(got[k].sampleTime, sampleTime);
        EXPECT_NEAR(static_cast<double>(got[k].hostTime), static_cast<double>(hostAt(sampleTime)), 2.0);
    }
}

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

// With the tap thread held inside a block, the ring fills: what does not fit is dropped and
// counted, and every later buffer still carries the sample time of its first frame, across
// drops and jumps in the pushed times.
TEST(TapTest, DropsWhatDoesNotFitAndKeepsSampleTimes)
{
    Deliveries deliveries;
    Gate gate;
    int calls = 0;
    auto tap = Tap::make(256, AudioFormat::standard(kRate, 2), 256, [&](const PCMBuffer& buffer, const AudioTime& when) {
        deliveries.add(describe(buffer, when));
        if (calls++ == 0) {
            gate.wait();
        }
    });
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

// A producer thread pushes a ramp in cycles of one size; the tap thread must hand out
// consecutive 1024-frame buffers, none lost or repeated, dated by their first frame.
TEST(TapConcurrency, DeliversGapFreeBuffersOffTheProducerThread)
{
    constexpr std::uint32_t kBufferSize = 1024;
    constexpr std::int64_t kStart = 3 * 48000 + 17;
    constexpr std::size_t kBuffers = 6;
    constexpr std::int64_t kTotal = kBuffers * kBufferSize + 300;
    for (const std::uint32_t cycle : {1u, 7u, 256u, 513u}) {
        SCOPED_TRACE(cycle);
        Deliveries deliveries;
        auto tap = Tap::make(kBufferSize, AudioFormat::standard(kRate, 2), 513,
                             [&](const PCMBuffer& buffer, const AudioTime& when) { deliveries.add(describe(buffer, when)); });
        ASSERT_NE(tap, nullptr);

        std::thread::id producerId;
        bool producerStalled = false;
        std::thread producer([&] {
            producerId = std::this_thread::get_id();
            RampSource ramp(513);
            for (std::int64_t pushed = 0; pushed < kTotal;) {
                const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(cycle, kTotal - pushed));
                if (!waitForRoom(deliveries, kBufferSize, pushed + n)) {
                    producerStalled = true;
                    return;
                }
                ramp.push(*tap, kStart + pushed, n);
                pushed += n;
            }
        });
        producer.join();
        ASSERT_FALSE(producerStalled);
        ASSERT_TRUE(deliveries.waitFor(kBuffers));
        tap->stop();

        const auto got = deliveries.values();
        ASSERT_EQ(got.size(), kBuffers);  // the last 300 frames make no full buffer
        expectGapFree(got, kStart, kBufferSize);
        for (const auto& d : got) {
            EXPECT_NE(d.thread, producerId);
            EXPECT_NE(d.thread, std::this_thread::get_id());
        }
        EXPECT_EQ(tap->droppedFrames(), 0u);
    }
}

// Taps of different sizes fed by one producer are all served, by the same single thread.
TEST(TapConcurrency, OneThreadServesEveryTap)
{
    constexpr std::int64_t kTotal = 20'000;
    constexpr std::uint32_t kCycle = 128;
    Deliveries small;
    Deliveries large;
    auto smallTap = Tap::make(256, AudioFormat::standard(kRate, 2), kCycle,
                              [&](const PCMBuffer& buffer, const AudioTime& when) { small.add(describe(buffer, when)); });
    auto largeTap = Tap::make(1000, AudioFormat::standard(kRate, 2), kCycle,
                              [&](const PCMBuffer& buffer, const AudioTime& when) { large.add(describe(buffer, when)); });
    ASSERT_NE(smallTap, nullptr);
    ASSERT_NE(largeTap, nullptr);

    bool producerStalled = false;
    std::thread producer([&] {
        RampSource ramp(kCycle);
        for (std::int64_t pushed = 0; pushed < kTotal; pushed += kCycle) {
            if (!waitForRoom(small, 256, pushed + kCycle) || !waitForRoom(large, 1000, pushed + kCycle)) {
                producerStalled = true;
                return;
            }
            ramp.push(*smallTap, pushed, kCycle);
            ramp.push(*largeTap, pushed, kCycle);
        }
    });
    producer.join();
    ASSERT_FALSE(producerStalled);
    const std::int64_t pushed = (kTotal + kCycle - 1) / kCycle * kCycle;
    ASSERT_TRUE(small.waitFor(pushed / 256));
    ASSERT_TRUE(large.waitFor(pushed / 1000));
    smallTap->stop();
    largeTap->stop();

    const auto smallGot = small.values();
    const auto largeGot = large.values();
    EXPECT_EQ(smallGot.size(), static_cast<std::size_t>(pushed / 256));
    EXPECT_EQ(largeGot.size(), static_cast<std::size_t>(pushed / 1000));
    {
        SCOPED_TRACE("small");
        expectGapFree(smallGot, 0, 256);
    }
    {
        SCOPED_TRACE("large");
        expectGapFree(largeGot, 0, 1000);
    }
    for (const auto& d : largeGot) {
        EXPECT_EQ(d.thread, smallGot.front().thread);
    }
}

// Stopping from inside the block ends deliveries at once, even with more buffers ready, and
// the block may drop the last reference to its own tap.
TEST(TapConcurrency, StopFromInsideTheBlock)
{
    const auto format = AudioFormat::standard(kRate, 2);
    {
        SCOPED_TRACE("stop");
        Deliveries deliveries;
        Tap* self = nullptr;
        auto tap = Tap::make(256, format, 1024, [&](const PCMBuffer& buffer, const AudioTime& when) {
            deliveries.add(describe(buffer, when));
            self->stop();
        });
        ASSERT_NE(tap, nullptr);
        self = tap.get();
        RampSource ramp(1024);
        ramp.push(*tap, 0, 1024);  // four buffers ready at once
        ASSERT_TRUE(deliveries.waitFor(1));
        ramp.push(*tap, 1024, 1024);
        tap->stop();  // waits out a running block
        EXPECT_EQ(deliveries.values().size(), 1u);
    }
    {
        SCOPED_TRACE("release");
        Deliveries deliveries;
        std::atomic<int> calls{0};
        std::shared_ptr<Tap> slot;
        slot = Tap::make(256, format, 1024, [&](const PCMBuffer& buffer, const AudioTime& when) {
            ++calls;
            auto own = std::move(slot);
            if (own) {
                own->stop();
                own.reset();  // destroys the tap while its block runs
            }
            deliveries.add(describe(buffer, when));
        });
        ASSERT_NE(slot, nullptr);
        RampSource ramp(1024);
        ramp.push(*slot, 0, 1024);
        ASSERT_TRUE(deliveries.waitFor(1));
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(deliveries.values()[0].firstMismatch, -1);
    }
}

// Stop races a producer that keeps pushing: once stop() has returned no block call runs, and
// every buffer before it was dated by its first frame.
TEST(TapConcurrency, StopWhilePushing)
{
    constexpr std::uint32_t kBufferSize = 128;
    constexpr std::uint32_t kCycle = 64;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Deliveries deliveries;
        std::atomic<bool> stopped{false};
        std::atomic<int> callsAfterStop{0};
        auto tap = Tap::make(kBufferSize, AudioFormat::standard(kRate, 2), kCycle,
                             [&](const PCMBuffer& buffer, const AudioTime& when) {
                                 if (stopped.load()) {
                                     ++callsAfterStop;
                                 }
                                 deliveries.add(describe(buffer, when));
                             });
        ASSERT_NE(tap, nullptr);

        std::atomic<bool> stopSeen{false};
        std::thread producer([&] {
            RampSource ramp(kCycle);
            std::int64_t sampleTime = 0;
            int cyclesAfterStop = 0;
            while (cyclesAfterStop < 500) {
                ramp.push(*tap, sampleTime, kCycle);
                sampleTime += kCycle;
                if (stopSeen.load()) {
                    ++cyclesAfterStop;
                }
            }
        });
        const bool delivered = deliveries.waitFor(10);
        tap->stop();
        stopped = true;
        stopSeen = true;
        producer.join();
        ASSERT_TRUE(delivered);

        EXPECT_EQ(callsAfterStop.load(), 0);
        const auto got = deliveries.values();
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            // Drops may cut into a buffer; its first frame still matches its date.
            EXPECT_NE(got[k].firstMismatch, 0);
            if (k > 0) {
                EXPECT_GE(got[k].sampleTime, got[k - 1].sampleTime + kBufferSize);
            }
        }
    }
}

} // namespace
