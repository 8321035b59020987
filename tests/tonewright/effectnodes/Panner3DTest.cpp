// The 3D panner: coordinates moving the listener one component at a time (built ones
// included), writes counted, the wiring with and without an input, detach, and the rendered
// placement of a sine against the environment's law, with hostile coordinates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/Audio/EnvironmentNode.hpp"
#include "Tonewright/Common/Nodes/Mixing/Panner3D/TW3DPanner.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace panner_3d_test {

using Position = platform::EnvironmentNode::Position;

class Panner3D : public kxtest::ManagerTest {
protected:
    static Position listener(const TW3DPanner& node) { return node.environmentNode()->listenerPosition(); }

    /// RMS of left and right of a 0.5 sine at 440 Hz through a panner built with `make`, after
    /// `settle` frames.
    template <typename Make>
    std::pair<double, double> levels(Make make) {
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
        const auto node = make(source);
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(8192);
        TWManager::stop();
        for (const auto& channel : out) {
            for (const float sample : channel) EXPECT_TRUE(std::isfinite(sample));
        }
        return {filternodes::rms(out[0], 4096), filternodes::rms(out[1], 4096)};
    }
};

} // namespace panner_3d_test

using namespace panner_3d_test;

TEST_F(Panner3D, CoordinatesMoveTheListenerOneComponentAtATime) {
    // Built with coordinates, the listener is already at their negation.
    const auto node = TW3DPanner::make(nullptr, 0, 0.5, -3);
    EXPECT_EQ(listener(*node), (Position{-0.0f, -0.5f, 3}));
    const auto writes = node->environmentNode()->listenerPositionWrites();

    node->setX(2);
    EXPECT_EQ(listener(*node), (Position{-2, -0.5f, 3}));
    node->setY(-1);
    EXPECT_EQ(listener(*node), (Position{-2, 1, 3}));
    node->setZ(0.25);
    EXPECT_EQ(listener(*node), (Position{-2, 1, -0.25f}));
    EXPECT_EQ(node->x(), 2);
    EXPECT_EQ(node->y(), -1);
    EXPECT_EQ(node->z(), 0.25);
    EXPECT_EQ(node->environmentNode()->listenerPositionWrites(), writes + 3);

    // The same value again writes again.
    node->setX(2);
    node->setX(2);
    EXPECT_EQ(node->environmentNode()->listenerPositionWrites(), writes + 5);
    EXPECT_EQ(listener(*node), (Position{-2, 1, -0.25f}));

    // Every value is stored; the listener keeps a NaN's component and limits the rest.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    node->setX(nan);
    EXPECT_TRUE(std::isnan(node->x()));
    node->setY(1e300);
    node->setZ(-INFINITY);
    EXPECT_EQ(node->y(), 1e300);
    EXPECT_EQ(listener(*node), (Position{-2, -platform::EnvironmentNode::kMaximumCoordinate,
                                         platform::EnvironmentNode::kMaximumCoordinate}));
}

// The initializer treats each coordinate as the setters do: a NaN keeps the listener's starting
// 0, an infinite one is limited, and every value is stored.
TEST_F(Panner3D, BuiltWithHostileCoordinatesPlacesTheListenerAsTheSettersWould) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto node = TW3DPanner::make(nullptr, nan, 2, INFINITY);
    EXPECT_TRUE(std::isnan(node->x()));
    EXPECT_EQ(node->y(), 2);
    EXPECT_EQ(node->z(), INFINITY);
    EXPECT_EQ(listener(*node), (Position{0, -2, -platform::EnvironmentNode::kMaximumCoordinate}));

    const auto set = TW3DPanner::make();
    set->setX(nan);
    set->setY(2);
    set->setZ(INFINITY);
    EXPECT_EQ(listener(*set), listener(*node));
}

TEST_F(Panner3D, WiredThroughAMonoInputMixerAndDetachedWhole) {
    const auto source = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
    const auto node = TW3DPanner::make(source, 1, 0, 0);
    const auto environment = std::static_pointer_cast<platform::AudioNode>(node->environmentNode());
    const auto mixer = node->inputMixer()->outputNode();
    EXPECT_EQ(node->avAudioNode(), environment);
    EXPECT_EQ(node->outputNode(), environment);
    EXPECT_EQ(node->inputNode(), mixer);
    EXPECT_TRUE(isAttached(environment));
    EXPECT_TRUE(isAttached(mixer));

    // One input → mixer connection, one mono mixer → environment connection.
    ASSERT_EQ(source->connectionPoints().size(), 1u);
    EXPECT_EQ(source->connectionPoints()[0], (platform::ConnectionPoint{mixer, 0}));
    const auto feed = engine()->inputConnectionPoint(environment, 0);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->node, mixer);
    EXPECT_EQ(engine()->outputConnectionPoints(mixer, 0).size(), 1u);
    EXPECT_EQ(environment->inputFormat(0).channelCount(), 1u);
    EXPECT_EQ(environment->inputFormat(0).sampleRate(), TWSettings::sampleRate());

    // Without an input only the mono connection; a later input takes the mixer's next bus.
    const auto bare = TW3DPanner::make();
    const auto bareMixer = bare->inputMixer()->outputNode();
    EXPECT_FALSE(engine()->inputConnectionPoint(bareMixer, 0));
    EXPECT_EQ(engine()->inputConnectionPoint(bare->environmentNode(), 0)->node, bareMixer);
    EXPECT_EQ(bare->environmentNode()->inputFormat(0).channelCount(), 1u);
    EXPECT_EQ(bare->nextInput().bus(), 0u);

    node->detach();
    EXPECT_FALSE(environment->engine());
    EXPECT_FALSE(mixer->engine());
    const auto attached = engine()->attachedNodes();
    EXPECT_EQ(std::count(attached.begin(), attached.end(), environment), 0);
    EXPECT_EQ(std::count(attached.begin(), attached.end(), mixer), 0);
    node->detach();  // twice is harmless
    EXPECT_TRUE(isAttached(bare->environmentNode()));
}

// A 0.5 sine has RMS 0.5/√2; the environment's law gives 1/d on the near side and nothing on
// the far side for a source on the x axis (d ≥ 1).
TEST_F(Panner3D, SourcesRightLeftAndFurtherRender) {
    const double sineRms = 0.5 / std::sqrt(2.0);
    struct Case {
        double x;
        bool set;  // through the setter, else the initializer
        double left, right;
    };
    const Case cases[] = {
        {2, true, 0, sineRms / 2},  {-2, true, sineRms / 2, 0}, {4, true, 0, sineRms / 4},
        {2, false, 0, sineRms / 2}, {-4, false, sineRms / 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << (c.set ? " set" : " built"));
        const auto [left, right] = levels([&](const std::shared_ptr<kxtest::SourceTWNode>& source) {
            if (!c.set) return TW3DPanner::make(source, c.x, 0, 0);
            auto node = TW3DPanner::make(source);
            node->setX(c.x);
            return node;
        });
        EXPECT_NEAR(left, c.left, 5e-3 * sineRms);
        EXPECT_NEAR(right, c.right, 5e-3 * sineRms);
    }
    // Straight ahead, centred: equal sides at 1/√2 of 1/3.
    const auto [left, right] = levels([](const std::shared_ptr<kxtest::SourceTWNode>& source) {
        return TW3DPanner::make(source, 0, 0, -3);
    });
    EXPECT_NEAR(left, sineRms / 3 / std::sqrt(2.0), 5e-3 * sineRms);
    EXPECT_NEAR(right, left, 1e-9);
}

TEST_F(Panner3D, HostileCoordinatesRenderFiniteSound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double value : {nan, 1e300, -double(INFINITY), double(INFINITY), -1e-300}) {
        SCOPED_TRACE(testing::Message() << value);
        levels([&](const std::shared_ptr<kxtest::SourceTWNode>& source) {
            auto node = TW3DPanner::make(source, value, value, value);
            node->setY(value);
            return node;
        });
    }
}
