// The stereo panner node: its table and log lines, what reaches the kernel when it is built and
// set, a pan outside −1 … 1 kept unclamped all the way, hostile values, pass-through while stopped,
// and the equal-power law rendered offline at 44.1 kHz stereo.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "DynamicsNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Mixing/Panner/TWPanner.hpp"

namespace panner_node_test {

using namespace dynamics_node_test_support;
using RecordingPanner = filternodes::ScopedUnitClass<TWPanner, filternodes::RecordingUnit<TWPannerAudioUnit>>;

class PannerNode : public kxtest::ManagerTest {};

TEST_F(PannerNode, AgainstItsTable) {
    checkRecipeTable<TWPanner>(
        {"pan2",
         "init(_:pan:)",
         82,
         {{"pan", "Panning. A value of -1 is hard left, and a value of 1 is hard right, and 0 is center.", -1, 1,
           platform::ParameterUnit::Generic, 0.0}}},
        capture);
    EXPECT_EQ(TWPanner::ComponentDescription.componentSubType, 0x70616E32u);
    EXPECT_EQ(TWPanner::defaultPan, 0.0);
    EXPECT_EQ(TWPanner::panRange.lowerBound, -1.0);
    EXPECT_EQ(TWPanner::panRange.upperBound, 1.0);
    EXPECT_EQ(std::string(TWPannerTraits::logSite.function), "init(_:pan:)");
    EXPECT_EQ(TWPannerTraits::logSite.selfNilLine, 72);
}

TEST_F(PannerNode, BuiltValueGoesOutAtOnceAndOnlyChangesFollow) {
    const RecordingPanner seam;
    const auto node = wire<TWPanner>(offlineEngine(), StereoSignal{},
                                     [](const std::shared_ptr<TWNode>& source) { return TWPanner::make(source, -1); });
    auto& calls = filternodes::recorder(*node).calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (Call{0, -1, true}));
    EXPECT_EQ(node->pan(), -1.0);

    calls.clear();
    node->setPan(-1);
    EXPECT_TRUE(calls.empty()) << "an equal value sends nothing";

    node->setRampDuration(0.02);
    EXPECT_EQ(calls, (std::vector<Call>{{1, 0.02F, false}}));

    // Outside the range: stored, written to the tree and, once the ramp has run, in force in the
    // kernel as it is.
    calls.clear();
    node->setPan(1.5);
    EXPECT_EQ(node->pan(), 1.5);
    EXPECT_EQ(calls, (std::vector<Call>{{0, 1.5F, false}}));
    filternodes::renderEngine(2048);
    EXPECT_EQ(node->panParameter()->value(), 1.5F);
    EXPECT_EQ(node->internalAU()->parameterWithAddress(0), 1.5F);

    // NaN keeps the previous value everywhere; an infinity is kept on the node but refused by the kernel.
    calls.clear();
    node->setPan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(node->pan(), 1.5);
    EXPECT_TRUE(calls.empty());
    node->setPan(std::numeric_limits<double>::infinity());
    filternodes::renderEngine(2048);
    TWManager::stop();
    EXPECT_EQ(node->internalAU()->parameterWithAddress(0), 1.5F);
}

/// Equal-power law at position c = (pan + 1) / 2: left × cos(cπ/2), right × sin(cπ/2).
double leftGain(double pan) { return std::cos((pan + 1) / 2 * std::numbers::pi / 2); }
double rightGain(double pan) { return std::sin((pan + 1) / 2 * std::numbers::pi / 2); }

TEST_F(PannerNode, RendersTheEqualPowerLawAndPassesItsInputWhenStopped) {
    const StereoSignal signal;
    constexpr std::uint32_t frames = 4096;
    const auto in = expectedInput(signal, frames);
    struct Case {
        double pan;
        bool stopped;
    };
    for (const Case c : {Case{-1, false}, Case{1, false}, Case{0, false}, Case{0.5, false}, Case{-1, true}}) {
        SCOPED_TRACE(testing::Message() << "pan " << c.pan << (c.stopped ? " stopped" : ""));
        const auto node = wire<TWPanner>(offlineEngine(), signal, [&](const std::shared_ptr<TWNode>& source) {
            auto panner = TWPanner::make(source, c.pan);
            if (c.stopped) panner->stop();
            return panner;
        });
        EXPECT_EQ(node->isStarted(), !c.stopped);
        const auto out = filternodes::renderEngine(frames, 512);
        TWManager::stop();
        const double left = c.stopped ? 1 : leftGain(c.pan);
        const double right = c.stopped ? 1 : rightGain(c.pan);
        for (std::uint32_t i = 0; i < frames; ++i) {
            if (c.stopped) {
                ASSERT_EQ(out[0][i], in[0][i]) << i;
                ASSERT_EQ(out[1][i], in[1][i]) << i;
            } else {
                ASSERT_NEAR(out[0][i], left * in[0][i], 1e-6) << i;
                ASSERT_NEAR(out[1][i], right * in[1][i], 1e-6) << i;
            }
        }
    }
}

TEST_F(PannerNode, AHugePanRendersFiniteSound) {
    const StereoSignal signal;
    const auto node = wire<TWPanner>(offlineEngine(), signal,
                                     [](const std::shared_ptr<TWNode>& source) { return TWPanner::make(source, 1e30); });
    const auto first = filternodes::renderEngine(1024);
    node->setPan(-1e30);
    node->setPan(std::numeric_limits<double>::infinity());
    const auto second = filternodes::renderEngine(1024);
    TWManager::stop();
    EXPECT_TRUE(allFinite(first));
    EXPECT_TRUE(allFinite(second));
}

} // namespace panner_node_test
