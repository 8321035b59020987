// The amplitude tracker under ThreadSanitizer: its levels are read and its threshold and mode
// written on the control thread while another thread renders and takes the callbacks.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "GainNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"

namespace amplitude_tracker_node_concurrency_test {

class AmplitudeTrackerNodeConcurrency : public kxtest::ManagerTest {};

} // namespace amplitude_tracker_node_concurrency_test

using namespace amplitude_tracker_node_concurrency_test;

TEST_F(AmplitudeTrackerNodeConcurrency, LevelsAndThresholdsCrossThreadsWithoutRaces) {
    // The threshold callback runs on the rendering thread, so the counter is atomic. Relaxed order
    // is enough because the final read comes after the join.
    std::atomic<int> crossings{0};
    const auto node = TWAmplitudeTracker::make(
        kxtest::SourceTWNode::make(gainnodes::stereoSource([](std::uint32_t, std::int64_t n) {
            // Both levels lie clear of either threshold's hysteresis band: 0.8 is above 0.5 × 1.05
            // = 0.525 and 0.1 is below 0.4 × 0.95 = 0.38. Rewriting the threshold during playback
            // therefore cannot hide a peak crossing.
            return (n / 512) % 2 ? 0.8f : 0.1f; // alternates every cycle
        })),
        10, 0.4, [&](bool) { crossings.fetch_add(1, std::memory_order_relaxed); });
    node->setMode(AmplitudeTrackingMode::peak);
    TWManager::setOutput(node);
    TWManager::start();
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        filternodes::renderEngine(64 * 512);
        done.store(true);
    });
    const AmplitudeTrackingMode modes[] = {AmplitudeTrackingMode::peak, AmplitudeTrackingMode::rms,
                                           AmplitudeTrackingMode::maxRMS};
    // Calls the setters and the getter until the renderer has finished its 64 cycles of 512
    // frames; the number of passes depends on scheduling.
    for (int i = 0; !done.load(); ++i) {
        node->setThreshold(i % 2 ? 0.4 : 0.5);
        node->setMode(modes[i % 3]);
        const double level = node->amplitude();
        ASSERT_TRUE(std::isfinite(level));
        ASSERT_GE(level, 0.0);
        // The source peaks at 0.8f, slightly more than 0.8 as a double, so the bound leaves room
        // for rounding.
        ASSERT_LE(level, 0.81);
    }
    renderer.join();
    TWManager::stop();
    EXPECT_GT(crossings.load(), 0);
}
