/*
 * Runs the recording audio unit and the parameter tree from several threads at once and checks
 * what comes out. In the unit tests, other threads schedule events or set a parameter while a
 * render thread runs cycles, and the unit's own log of events and calls is read after the threads
 * are joined. In the tree test, one thread sets values while others swap callbacks and read. The
 * tests rely on counts, order and thread ids rather than timing, so they hold for any
 * interleaving.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioUnitTestSupport.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"

using kxtest::Buffers;
using platform::AUEventSampleTime;
using platform::kEventSampleTimeImmediate;
using platform::RecordingUnit;
using platform::RenderEventType;

namespace {

TEST(AudioUnitConcurrencyTest, ThreeProducersScheduleWhileTheRenderThreadDrains) {
    constexpr int kProducers = 3;
    constexpr std::uint32_t kPerProducer = 2000;
    auto unit = kxtest::recordingUnit();
    unit->allocateRenderResources();

    std::atomic<int> finished{0};
    std::thread renderer([&] {
        Buffers out(2, 64);
        AUEventSampleTime time = 0;
        // Until every producer is done and each event was either delivered or refused.
        for (;;) {
            // Read before rendering, so once it is true the cycle below runs after the last event
            // was scheduled. The acquire pairs with the producers' release. The loop then ends
            // when delivered and dropped events add up to 3 × 2000 = 6000.
            const bool done = finished.load(std::memory_order_acquire) == kProducers;
            kxtest::renderUnit(*unit, static_cast<double>(time), 64, out);
            time += 64;
            if (done && unit->renderedEvents().size() + unit->droppedEventCount() == kProducers * kPerProducer) break;
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            const auto parameter = unit->scheduleParameterBlock();
            const auto midi = unit->scheduleMIDIEventBlock();
            for (std::uint32_t i = 0; i < kPerProducer; ++i) {
                if (i % 2 == 0) {
                    // The address names the producer and the value its index, which a float holds
                    // exactly at this size; the checks below read both back.
                    parameter(kEventSampleTimeImmediate, 0, static_cast<platform::AUParameterAddress>(p),
                              static_cast<float>(i));
                } else {
                    // Controllers 0-63 only: a release (pedal up, 120, 123) that finds the queue
                    // full is kept and merged with its repeats rather than dropped.
                    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(0xB0 | p), static_cast<std::uint8_t>(i & 0x3F),
                                                  static_cast<std::uint8_t>(i >> 6)};
                    midi(kEventSampleTimeImmediate, 0, 3, bytes);
                }
            }
            finished.fetch_add(1, std::memory_order_release);
        });
    }
    // Producers are joined first because the renderer cannot finish until all three have reported
    // in.
    for (auto& producer : producers) producer.join();
    renderer.join();

    const auto events = unit->renderedEvents();
    EXPECT_EQ(events.size() + unit->droppedEventCount(), kProducers * kPerProducer);
    // With nothing left unrecorded, the order check below sees every delivered event.
    EXPECT_EQ(unit->unrecordedEventCount(), 0u);
    // Each producer's events arrive in the order it scheduled them, at their cycle's start.
    std::array<std::int64_t, kProducers> last{-1, -1, -1};
    // Starting from -1 lets index 0 pass as a producer's first event.
    for (const auto& event : events) {
        ASSERT_EQ(event.sampleTime, event.cycleStart);
        int producer = 0;
        std::int64_t index = 0;
        if (event.type == RenderEventType::MIDI) {
            producer = event.bytes[0] & 0x0F;
            // Undoes the split into two 7-bit data bytes: index 1999 was sent as 15 and 31, and 15
            // | (31 << 6) is 1999 again.
            index = event.bytes[1] | (event.bytes[2] << 6);
        } else {
            ASSERT_EQ(event.type, RenderEventType::Parameter);
            producer = static_cast<int>(event.address);
            index = static_cast<std::int64_t>(event.value);
        }
        ASSERT_LT(producer, kProducers);
        // Greater, not exactly one more, because dropped events leave gaps.
        ASSERT_GT(index, last[producer]) << "producer " << producer;
        last[producer] = index;
    }
}

TEST(AudioUnitConcurrencyTest, AParameterSetOnAnotherThreadArrivesAsARampInALaterCycle) {
    auto unit = kxtest::recordingUnit({.rampFrames = 256});
    unit->allocateRenderResources();
    const auto renderThread = std::make_shared<std::atomic<std::thread::id>>();

    std::thread renderer([&] {
        renderThread->store(std::this_thread::get_id());
        Buffers out(2, 512);
        // Keeps rendering until the event shows up, so the test needs no guess about which cycle
        // takes it.
        for (AUEventSampleTime time = 0; unit->renderedEvents().empty(); time += 512) {
            kxtest::renderUnit(*unit, static_cast<double>(time), 512, out);
        }
    });
    while (unit->renderCount() < 3) std::this_thread::yield();
    // Taken before the value is set, which makes it a lower bound: with 3 cycles counted (0, 1 and
    // 2), the event belongs to cycle 3 or later.
    const std::uint64_t cyclesBefore = unit->renderCount();
    unit->parameterTree()->parameterWithAddress(2)->setValue(0.625f);
    renderer.join();

    const auto events = unit->renderedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, RenderEventType::ParameterRamp);
    EXPECT_EQ(events[0].address, 2u);
    // 0.625 is exact in binary, so plain equality works.
    EXPECT_EQ(events[0].value, 0.625f);
    EXPECT_EQ(events[0].rampFrames, 256u);
    EXPECT_GE(events[0].cycle, cyclesBefore);
    EXPECT_EQ(events[0].sampleTime, events[0].cycleStart);
    // Time starts at 0 and grows by 512 a cycle, so cycle 3 must start at 1536.
    EXPECT_EQ(events[0].cycleStart, static_cast<AUEventSampleTime>(events[0].cycle) * 512);

    const auto calls = unit->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, RecordingUnit::CallKind::SetParameter);
    EXPECT_EQ(calls[1].kind, RecordingUnit::CallKind::ScheduleParameter);
    // Both calls are logged on the thread that called setValue(); only the resulting ramp belongs
    // to the render thread.
    for (const auto& call : calls) EXPECT_EQ(call.thread, std::this_thread::get_id());
    EXPECT_NE(renderThread->load(), std::this_thread::get_id());
}

} // namespace

namespace {

// Values set on one thread while another adds and removes observers and replaces the unit's
// callbacks, and a third reads values and texts: an observer that stays hears every change.
TEST(ParameterTreeConcurrencyTest, CallbacksAndObserversChangeWhileValuesAreSet) {
    constexpr int kSets = 2000;
    auto parameter = platform::ParameterTree::createParameter("gain", "Gain", 0, 0, 1, platform::ParameterUnit::Generic,
                                                              std::nullopt, 0, {}, {});
    auto tree = platform::ParameterTree::createTree({parameter});
    std::atomic<int> heardByStayingObserver{0};
    // The token is dropped on purpose: this observer is never removed and must hear every set.
    tree->tokenByAddingParameterObserver([&](platform::AUParameterAddress, platform::AUValue) {
        heardByStayingObserver.fetch_add(1, std::memory_order_relaxed);
    });
    std::atomic<bool> done{false};

    std::thread setter([&] {
        for (int i = 0; i < kSets; ++i) parameter->setValue(static_cast<float>(i) / kSets);
        // Stored after the last setValue() has returned, so the other two loops keep running for
        // as long as values change.
        done.store(true, std::memory_order_release);
    });
    std::thread changer([&] {
        // Shared by the observers this thread adds, and outlives them: the loop ends only once the
        // setter is done.
        std::atomic<int> ignored{0};
        for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
            const auto token = tree->tokenByAddingParameterObserver(
                [&](platform::AUParameterAddress, platform::AUValue) { ignored.fetch_add(1, std::memory_order_relaxed); });
            tree->setImplementorValueObserver([](platform::Parameter&, platform::AUValue) {});
            // Captures i by value, since the callback stays installed after this pass of the loop
            // ends.
            tree->setImplementorStringFromValueCallback(
                [i](const platform::Parameter&, std::optional<platform::AUValue>) { return std::to_string(i); });
            tree->removeParameterObserver(token);
        }
    });
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const float value = parameter->value();
            EXPECT_GE(value, 0.0f);
            // The text must be non-empty whichever callback is installed at that moment, or none
            // yet.
            EXPECT_FALSE(parameter->stringFromValue().empty());
        }
    });
    setter.join();
    changer.join();
    reader.join();
    // Exactly one call per set, including the first, which sets 0.
    EXPECT_EQ(heardByStayingObserver.load(), kSets);
}

} // namespace
