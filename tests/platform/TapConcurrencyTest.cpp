#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Audio/Tap.hpp"
#include "TapTestSupport.hpp"

using platform::AudioFormat;

namespace {

using namespace kxtest::tap;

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
