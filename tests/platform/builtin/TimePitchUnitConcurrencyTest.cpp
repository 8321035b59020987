// The rate-changing units' properties set on a control thread, hostile values included, while the
// engine renders a chain of both offline: the values reach the render thread through atomics, and
// the output stays finite.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"
#include "tests/platform/builtin/TimeUnitTestSupport.hpp"

namespace time_pitch_unit_concurrency_test {

using namespace platform;
using time_unit_support::allFinite;
using time_unit_support::Delivery;
using time_unit_support::kRate;
using time_unit_support::lastLoudFrame;
using time_unit_support::streamingTone;
using time_unit_support::TimeUnitRig;
using time_unit_support::zeroCrossingFrequency;

// A tone runs through time-pitch, varispeed and the main mixer while two threads work on the same
// units. The test thread renders 256-frame cycles and checks their samples; the control thread
// walks tables of settings until `rendering` is cleared. `changes` carries its progress back, so
// the render loop can wait for real overlap.
TEST(TimePitchUnitConcurrency, PropertiesChangeWhileTheChainRenders) {
    const auto timePitch = AudioUnitTimePitch::make();
    const auto varispeed = AudioUnitVarispeed::make();
    kxtest::OfflineEngine offline(2, 256);
    const auto format = AudioFormat::standard(kRate, 2);
    // The length of 2^40 frames outlasts the test: 100,002 cycles of 256 frames at the largest
    // combined rate, 32 × 4, read about 3.3 × 10^9.
    const auto source = streamingTone(440, 0.5f, std::int64_t{1} << 40);
    for (const auto& node : std::vector<std::shared_ptr<AudioNode>>{source, timePitch, varispeed}) {
        offline.engine->attach(node);
    }
    offline.engine->connect(source, timePitch, 0, 0, format);
    offline.engine->connect(timePitch, varispeed, 0, 0, format);
    offline.engine->connect(varispeed, offline.engine->mainMixerNode(), format);
    offline.engine->start();

    std::atomic<bool> rendering{true};
    std::atomic<int> changes{0};
    std::thread control([&] {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const float rates[] = {0.5f, 2, nan, 32, 1.0f / 32, -inf, inf, 1.5f, 1e30f, 0.7f};
        const float cents[] = {1200, -2400, nan, 700, inf, -1e30f, 0};
        const float overlaps[] = {3, 32, nan, 8, 2, 100};
        // The tables hold 10, 7 and 6 entries, so a combination recurs only after 210 passes.
        for (std::size_t n = 0; rendering.load(std::memory_order_acquire); ++n) {
            timePitch->setRate(rates[n % std::size(rates)]);
            timePitch->setPitch(cents[n % std::size(cents)]);
            timePitch->setOverlap(overlaps[n % std::size(overlaps)]);
            timePitch->setBypass(n % 7 == 3);
            timePitch->setBypassAfterTail(n % 5 == 2);
            // The offset gives the units different entries: at n = 0, time-pitch gets 0.5 and
            // varispeed 32, above its maximum.
            varispeed->setRate(rates[(n + 3) % std::size(rates)]);
            // Reads agree with the ranges whatever the render thread is doing.
            EXPECT_GE(timePitch->rate(), AudioUnitTimePitch::kMinimumRate);
            // A NaN would fail this too, since it compares false.
            EXPECT_LE(varispeed->rate(), AudioUnitVarispeed::kMaximumRate);
            changes.fetch_add(1, std::memory_order_relaxed);
        }
    });

    bool finite = true;
    // Render at least 400 cycles, and on until the control thread has made changes during them.
    for (int cycle = 0; cycle < 400 || changes.load(std::memory_order_relaxed) < 50; ++cycle) {
        ManualRenderingStatus status;
        {
            const kxtest::RenderThread guard;
            status = offline.render(256);
        }
        ASSERT_EQ(status, ManualRenderingStatus::Success);
        for (std::uint32_t c = 0; c < 2; ++c) {
            // Once false, `finite` stays false, so one expectation after the loop covers every
            // sample.
            for (std::uint32_t i = 0; i < 256; ++i) finite = finite && std::isfinite(offline.sample(c, i));
        }
        // Bounds the wait if the control thread hardly gets to run.
        if (cycle > 100000) break;
    }
    // Must precede the join: the control loop ends only on this flag.
    rendering.store(false, std::memory_order_release);
    control.join();
    EXPECT_TRUE(finite);
    // Asks for one change, not 50, because the cap can end the loop early.
    EXPECT_GT(changes.load(), 0);
}

} // namespace time_pitch_unit_concurrency_test
