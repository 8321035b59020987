// The amplitude tracker node: its description and construction values, the threshold crossings
// with their hysteresis (called back on the rendering thread), the three measuring modes against
// worked levels, levels bounded by the signal under hostile half-power points, pass-through
// while stopped, and the node without a unit.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/Native/Units/TWAmplitudeTrackerAudioUnit.hpp"

namespace amplitude_tracker_node_test {

/// Threshold callbacks as the render thread makes them: into a fixed table, with the thread.
struct CallbackLog {
    struct Call {
        bool above;
        std::thread::id thread;
    };
    // Fixed storage, so that logging allocates nothing on the render thread. Calls past the
    // sixteenth are not stored but still raise `count`, so a check of the count notices them.
    std::array<Call, 16> calls{};
    std::atomic<std::size_t> count{0};

    TWAmplitudeTracker::ThresholdCallback callback() {
        // The lambda holds a plain pointer to this log, so the log must stay alive and in place
        // for as long as the node can call back.
        return [this](bool above) {
            const std::size_t n = count.load(std::memory_order_relaxed);
            if (n < calls.size()) calls[n] = {above, std::this_thread::get_id()};
            // A separate load and store, not an atomic increment, is enough with a single thread
            // calling back. The entry is written first, and the tests read entries on the
            // rendering thread itself or after joining it, so relaxed order is sufficient.
            count.store(n + 1, std::memory_order_relaxed);
        };
    }
};

/// A stereo source whose two channels hold a constant level that the test changes between cycles.
std::shared_ptr<kxtest::SourceTWNode> levelSource(const std::shared_ptr<std::atomic<float>>& level) {
    // The lambda owns a share of the level, which therefore lives as long as the source does. It
    // ignores channel and frame, so both channels carry the same value and their mean is that
    // value.
    return kxtest::SourceTWNode::make(
        gainnodes::stereoSource([level](std::uint32_t, std::int64_t) { return level->load(); }));
}

/// Left: 0.5 · sin at 441 Hz; right: a square of ±0.3 with a period of 100 frames.
float sineAndSquare(std::uint32_t channel, std::int64_t n) {
    if (channel == 0) return float(0.5 * std::sin(2 * std::numbers::pi * 441 * double(n) / gainnodes::kRate));
    return (n % 100) < 50 ? 0.3f : -0.3f;
}

class AmplitudeTrackerNode : public kxtest::ManagerTest {};

} // namespace amplitude_tracker_node_test

using namespace amplitude_tracker_node_test;

TEST_F(AmplitudeTrackerNode, DescriptionConstructionAndModes) {
    const auto& d = TWAmplitudeTracker::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("aufx"));
    EXPECT_EQ(d.componentSubType, platform::fourCC("rmsq"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    EXPECT_EQ(d.componentFlags, 2u);
    EXPECT_EQ(d.componentFlagsMask, 0u);

    const auto input = kxtest::EffectNode::make();
    const auto node = TWAmplitudeTracker::make(input, 10, 0.2);
    EXPECT_EQ(platform::ComponentRegistry::shared().components(d).back().name, "Local TWAmplitudeTracker");
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->avAudioUnit()->auAudioUnit(), node->internalAU());
    ASSERT_EQ(input->connectionPoints().size(), 1u);
    EXPECT_EQ(input->connectionPoints()[0].node, node->avAudioUnit());
    EXPECT_EQ(input->connectionPoints()[0].bus, 0u);
    EXPECT_EQ(node->halfPowerPointParameter(), nullptr);
    EXPECT_EQ(node->threshold(), 0.2);
    EXPECT_EQ(node->mode(), AmplitudeTrackingMode::rms);
    EXPECT_TRUE(node->isStarted());
    node->stop();
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_TRUE(node->isStarted());

    // Values a 32-bit float cannot hold are refused: the default or the previous value stays.
    const double hostile[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e40};
    // 1e300 and -1e40 are finite doubles but lie beyond the float range of about ±3.4e38, so a
    // check for finite doubles alone would let them through. At construction the threshold falls
    // back to 1; in the setter the earlier 0.2 stays.
    for (const double value : hostile) {
        EXPECT_EQ(TWAmplitudeTracker::make(nullptr, value, value)->threshold(), 1.0) << value;
        node->setThreshold(value);
        EXPECT_EQ(node->threshold(), 0.2) << value;
    }

    struct ModeCase {
        std::int32_t raw;
        std::optional<AmplitudeTrackingMode> mode;
    };
    const ModeCase modes[] = {{0, AmplitudeTrackingMode::rms},
                              {1, AmplitudeTrackingMode::maxRMS},
                              {2, AmplitudeTrackingMode::peak},
                              {3, std::nullopt},
                              {-1, std::nullopt},
                              {std::numeric_limits<std::int32_t>::min(), std::nullopt}};
    // Raw values 0 to 2 convert in both directions. The neighbours 3 and -1, and the smallest
    // integer, give no mode rather than being clamped to one.
    for (const auto& c : modes) {
        EXPECT_EQ(AmplitudeTrackingMode::fromRawValue(c.raw), c.mode) << c.raw;
        if (c.mode) {
            EXPECT_EQ(c.mode->rawValue(), c.raw);
        }
    }
}

TEST_F(AmplitudeTrackerNode, CrossingsAreReportedOnceEachWithHysteresisOnTheRenderingThread) {
    const auto level = std::make_shared<std::atomic<float>>(0.5f);
    CallbackLog log;
    const auto node = TWAmplitudeTracker::make(levelSource(level), 10, 1.0, log.callback());
    // Peak mode: a constant level reads exactly, so the mean is the level of the cycle.
    node->setMode(AmplitudeTrackingMode::peak);
    TWManager::setOutput(node);
    TWManager::start();

    // `callsAfter` is a running total, not the calls of that step. After 1.2 has been reported,
    // 0.97 is under the threshold but not under 0.95, so the total stays at 1 until 0.9 makes it
    // 2. On the way up 1.04 is likewise held back, and 1.06 makes it 3.
    struct Step {
        float level;
        std::size_t callsAfter;
    };
    // Threshold 1: up above 1.05, down below 0.95.
    const Step steps[] = {{0.5f, 0}, {1.2f, 1}, {1.2f, 1}, {0.97f, 1}, {0.9f, 2}, {0.9f, 2},
                          {1.04f, 2}, {1.06f, 3}, {0.96f, 3}, {0.94f, 4}};
    std::thread::id renderer;
    // Rendering happens on a thread of its own so that the thread ids logged by the callback can
    // be told apart from the test's thread.
    std::thread rendering([&] {
        renderer = std::this_thread::get_id();
        for (const Step& step : steps) {
            // The level is set before the cycle is rendered, so all 512 frames hold one value and
            // the step has one comparison to expect.
            level->store(step.level);
            filternodes::renderEngine(512);
            EXPECT_EQ(log.count.load(), step.callsAfter) << "level " << step.level;
        }
    });
    // The join must come before `renderer` and the logged calls are read here, since neither is
    // protected by a lock.
    rendering.join();
    TWManager::stop();

    ASSERT_EQ(log.count.load(), 4u);
    const bool expected[] = {true, false, true, false};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log.calls[i].above, expected[i]) << i;
        EXPECT_EQ(log.calls[i].thread, renderer) << i;
        EXPECT_NE(log.calls[i].thread, std::this_thread::get_id()) << i;
    }
}

TEST_F(AmplitudeTrackerNode, TheThresholdGivenAndSetLaterIsTheOneTheUnitComparesWith) {
    const auto level = std::make_shared<std::atomic<float>>(0.0f);
    CallbackLog log;
    const auto node = TWAmplitudeTracker::make(levelSource(level), 10, 0.2, log.callback());
    node->setMode(AmplitudeTrackingMode::peak);
    TWManager::setOutput(node);
    TWManager::start();
    // Renders one cycle at the given level and returns the total of calls so far. It runs on the
    // test's own thread, so the log can be read at once.
    const auto cycleAt = [&](float value) {
        level->store(value);
        filternodes::renderEngine(512);
        return log.count.load();
    };
    EXPECT_EQ(cycleAt(0.208f), 0u) << "below 0.2 × 1.05";
    EXPECT_EQ(cycleAt(0.212f), 1u) << "above 0.2 × 1.05";
    // The unit is in the above state when the threshold moves. 0.48 is under the new threshold but
    // over 0.475, so nothing is reported; 0.47 is under 0.475 and is. Had the unit kept 0.2, its
    // lower limit would be 0.19 and 0.47 would cause no call.
    node->setThreshold(0.5);
    EXPECT_EQ(node->threshold(), 0.5);
    EXPECT_EQ(cycleAt(0.48f), 1u) << "above 0.5 × 0.95";
    EXPECT_EQ(cycleAt(0.47f), 2u) << "below 0.5 × 0.95";
    TWManager::stop();
    EXPECT_TRUE(log.calls[0].above);
    EXPECT_FALSE(log.calls[1].above);
}

TEST_F(AmplitudeTrackerNode, EachModeReadsTheWorkedLevelsOfEachChannel) {
    // Left 0.5 sine: RMS 0.5/√2, peak 0.5. Right ±0.3 square: RMS and peak 0.3.
    struct Case {
        AmplitudeTrackingMode mode;
        double left, right, tolerance;
    };
    // The sine separates the modes: its RMS is about 0.354 against a peak of 0.5. The square reads
    // 0.3 in all three, so a channel mix-up shows as well. The RMS modes get the wider tolerance
    // because their averages are smoothed.
    const Case cases[] = {{AmplitudeTrackingMode::rms, 0.5 / std::numbers::sqrt2, 0.3, 0.01},
                          {AmplitudeTrackingMode::maxRMS, 0.5 / std::numbers::sqrt2, 0.3, 0.01},
                          {AmplitudeTrackingMode::peak, 0.5, 0.3, 1e-3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.rawValue());
        TWManager::setEngine(offlineEngine());
        const auto node = TWAmplitudeTracker::make(kxtest::SourceTWNode::make(gainnodes::stereoSource(sineAndSquare)));
        node->setMode(c.mode);
        TWManager::setOutput(node);
        TWManager::start();
        filternodes::renderEngine(44100);
        // Stopping the engine leaves the last measured levels readable, unlike stopping the node,
        // which sets them to zero.
        TWManager::stop();
        EXPECT_NEAR(node->leftAmplitude(), c.left, c.tolerance);
        EXPECT_NEAR(node->rightAmplitude(), c.right, c.tolerance);
        // The overall level is the mean of the two channels: (0.5 + 0.3) / 2 = 0.4 in peak mode
        // and about 0.327 in the RMS modes.
        EXPECT_NEAR(node->amplitude(), (c.left + c.right) / 2, c.tolerance);
    }

    // A full-scale square reads 1 on both channels in peak mode.
    TWManager::setEngine(offlineEngine());
    const auto square = TWAmplitudeTracker::make(kxtest::SourceTWNode::make(
        gainnodes::stereoSource([](std::uint32_t, std::int64_t n) { return (n % 64) < 32 ? 1.0f : -1.0f; })));
    square->setMode(AmplitudeTrackingMode::peak);
    TWManager::setOutput(square);
    TWManager::start();
    filternodes::renderEngine(1024);
    TWManager::stop();
    // Exact equality holds because ±1 and its magnitude are exact in floating point.
    EXPECT_EQ(square->leftAmplitude(), 1.0);
    EXPECT_EQ(square->rightAmplitude(), 1.0);
}

TEST_F(AmplitudeTrackerNode, HostileHalfPowerPointsKeepTheLevelsWithinTheSignalsPeaks) {
    // Whatever the follower's cutoff, an average of squares cannot exceed the largest square:
    // left (0.5 sine) reads within 0 … 0.5, right (±0.3 square) within 0 … 0.3, and the audio
    // passes unchanged.
    const double hostile[] = {0.0, -10.0, 1e-30, 22050.0, 1e6, 1e30, 3.4e38, std::nan(""), 1e300};
    for (const double halfPowerPoint : hostile) {
        SCOPED_TRACE(halfPowerPoint);
        TWManager::setEngine(offlineEngine());
        const auto node =
            TWAmplitudeTracker::make(kxtest::SourceTWNode::make(gainnodes::stereoSource(sineAndSquare)), halfPowerPoint);
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(4096);
        TWManager::stop();
        EXPECT_GE(node->leftAmplitude(), 0.0);
        EXPECT_LE(node->leftAmplitude(), 0.5 + 1e-6);
        EXPECT_GE(node->rightAmplitude(), 0.0);
        // The margin is needed even without smoothing error: 0.3f widened to double is about
        // 0.300000012, already more than 0.3.
        EXPECT_LE(node->rightAmplitude(), 0.3 + 1e-6);
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::size_t n = 0; n < out[c].size(); ++n) {
                ASSERT_EQ(out[c][n], sineAndSquare(c, std::int64_t(n))) << c << " " << n;
            }
        }
    }
}

TEST_F(AmplitudeTrackerNode, StoppedItReadsZeroWhileTheAudioPasses) {
    const auto node = TWAmplitudeTracker::make(kxtest::SourceTWNode::make(gainnodes::stereoSource(sineAndSquare)));
    TWManager::setOutput(node);
    TWManager::start();
    filternodes::renderEngine(4096);
    // Shows that a level had been measured, so the zeros read after the stop come from stopping
    // and not from a tracker that never ran.
    EXPECT_GT(node->leftAmplitude(), 0.1);
    node->stop();
    const auto out = filternodes::renderEngine(4096);
    TWManager::stop();
    EXPECT_EQ(node->leftAmplitude(), 0.0);
    EXPECT_EQ(node->rightAmplitude(), 0.0);
    EXPECT_EQ(node->amplitude(), 0.0);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::size_t n = 0; n < out[c].size(); ++n) {
            // The source's frame count runs on from the first render, so this block starts at
            // frame 4096. Exact equality shows that stopping drops, repeats and scales no frame.
            ASSERT_EQ(out[c][n], sineAndSquare(c, std::int64_t(4096 + n))) << c << " " << n;
        }
    }
}

TEST_F(AmplitudeTrackerNode, WithoutAUnitItReportsZeroAndSettersOnlyStoreAndEachReleaseIsLogged) {
    {
        // Puts a unit of another type behind the node while this scope lasts, so the node finds no
        // tracker unit of its own. The braces end the replacement before the releases checked
        // below.
        const filternodes::ScopedUnitClass<TWAmplitudeTracker, TWDCBlockAudioUnit> otherClass;
        CallbackLog log;
        const auto node = TWAmplitudeTracker::make(nullptr, 10, 0.3, log.callback());
        EXPECT_EQ(node->internalAU(), nullptr);
        EXPECT_FALSE(node->isStarted());
        node->start();
        EXPECT_FALSE(node->isStarted());
        // With no unit to pass them to, the values are kept in the node and read back from there.
        node->setThreshold(0.7);
        node->setMode(AmplitudeTrackingMode::maxRMS);
        EXPECT_EQ(node->threshold(), 0.7);
        EXPECT_EQ(node->mode(), AmplitudeTrackingMode::maxRMS);
        EXPECT_EQ(node->leftAmplitude(), 0.0);
        EXPECT_EQ(node->rightAmplitude(), 0.0);
        EXPECT_EQ(node->amplitude(), 0.0);
    }
    const std::string released =
        filternodes::logEntry("TWAmplitudeTracker.cpp", "deinit", 106, "* TWAmplitudeTracker");
    // Drops what the block above logged, its own node's release included, so the comparison sees
    // just the two releases that follow.
    capture.clear();
    // The returned pointer is the sole owner, so the reset destroys the node at once. A reference
    // kept elsewhere would delay the release and its log entry.
    TWAmplitudeTracker::make().reset();
    TWAmplitudeTracker::make().reset();
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{released, released}));
}
