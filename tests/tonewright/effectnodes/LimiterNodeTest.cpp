// The stereo-field limiter node: its table, the mix at amounts 0, 1 and 0.5 (and between) by
// the formula, pass-through while stopped, and hostile amounts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "DynamicsNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/StereoFieldLimiter/TWStereoFieldLimiter.hpp"

namespace limiter_node_test {

using namespace dynamics_node_test_support;

// Renders a known two-channel signal through the limiter on an offline engine and compares the
// output frame by frame with the expected mix. wireLimiter puts the node behind a source playing
// kSignal, and expectedInput gives the reference samples for that same signal. Successive renders
// continue the signal rather than restart it, so a later block has to be compared at the matching
// offset of the reference.
class LimiterNode : public kxtest::ManagerTest {};

// The sides differ in both frequency and level, so a swapped channel or a share taken from the
// wrong side shows up in the comparisons.
const StereoSignal kSignal{.leftFrequency = 440, .rightFrequency = 97, .leftAmplitude = 0.5, .rightAmplitude = 0.4};

std::shared_ptr<TWStereoFieldLimiter> wireLimiter(std::shared_ptr<platform::AudioEngine> engine, double amount) {
    return wire<TWStereoFieldLimiter>(std::move(engine), kSignal, [amount](const std::shared_ptr<TWNode>& input) {
        return TWStereoFieldLimiter::make(input, amount);
    });
}


TEST_F(LimiterNode, AgainstItsTable) {
    checkRecipeTable<TWStereoFieldLimiter>(
        {"sflm", "init(_:amount:)", 75, {{"amount", "Limiting amount", 0, 1, platform::ParameterUnit::Generic, 1.0}}},
        capture);
    const auto node = TWStereoFieldLimiter::make(nullptr, 0.3);
    EXPECT_EQ(node->amount(), 0.3);
    EXPECT_EQ(node->amountParameter()->identifier(), "amount");
    // The unit holds the amount as a float, so it is compared with 0.3f, while the node itself
    // gives back the exact double.
    EXPECT_FLOAT_EQ(node->internalAU()->parameterWithAddress(0), 0.3f);
}

TEST_F(LimiterNode, EachSideTakesItsShareOfTheOther) {
    constexpr std::uint32_t frames = 2048;
    const Channels in = expectedInput(kSignal, frames);
    for (const double a : {0.0, 1.0, 0.5, 0.25}) {
        SCOPED_TRACE(a);
        wireLimiter(offlineEngine(), a);
        const auto out = filternodes::renderEngine(frames, 512);
        TWManager::stop();
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double l = in[0][i], r = in[1][i];
            // The two weights sum to 1: at a = 0.25 each side keeps 0.875 of itself and takes
            // 0.125 of the other.
            ASSERT_NEAR(out[0][i], l * (1 - a / 2) + r * a / 2, 1e-6) << i;
            ASSERT_NEAR(out[1][i], r * (1 - a / 2) + l * a / 2, 1e-6) << i;
        }
        if (a == 0) {
            // Exact equality, stricter than the 1e-6 allowed in the loop above.
            EXPECT_EQ(out, in) << "unchanged";
        }
        if (a == 1) {
            EXPECT_EQ(out[0], out[1]) << "both sides the mean";
        }
        if (a == 0.5) {
            // Written with literal weights, so it checks the formula in the loop as well as the
            // node.
            EXPECT_NEAR(out[0][100], 0.75 * in[0][100] + 0.25 * in[1][100], 1e-6);
        }
    }
}

TEST_F(LimiterNode, StoppedItPassesItsInputAndAValueSetMeanwhileHoldsAfterStart) {
    constexpr std::uint32_t frames = 1024;
    // Covers 1024 frames while stopped, 512 while the restart settles and the 512 compared at the
    // end.
    const Channels in = expectedInput(kSignal, 2 * frames);
    const auto node = wireLimiter(offlineEngine(), 1);
    node->stop();
    EXPECT_FALSE(node->isStarted());
    const auto out = filternodes::renderEngine(frames, 512);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < frames; ++i) ASSERT_EQ(out[c][i], in[c][i]) << c << " " << i;
    // Without a ramp the amount jumps from 1 to 0, so no leftover mix reaches the frames compared
    // below.
    node->setRampDuration(0);
    node->setAmount(0);
    node->start();
    filternodes::renderEngine(512, 512); // the tree change arrives
    const auto after = filternodes::renderEngine(512, 512);
    TWManager::stop();
    // Amount 0 passes the input through, whereas the old amount 1 would give the mean of both
    // sides. The source kept running, so the block starts at frame 1024 + 512 = 1536.
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(after[c][i], in[c][frames + 512 + i]) << c << " " << i;
}

TEST_F(LimiterNode, HostileAmountsNeverReachTheAudioAsNaN) {
    const auto node = wireLimiter(offlineEngine(), 1e30);
    EXPECT_EQ(node->amount(), 1e30);
    auto out = filternodes::renderEngine(1024, 512);
    EXPECT_TRUE(allFinite(out));
    for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e30}) {
        node->setAmount(v);
        out = filternodes::renderEngine(1024, 512);
        EXPECT_TRUE(allFinite(out)) << v;
    }
    // The node reports the last value set as it was given, far outside the table's 0 to 1; only
    // the audio has to stay finite.
    EXPECT_EQ(node->amount(), -1e30);
    TWManager::stop();
}

} // namespace limiter_node_test
