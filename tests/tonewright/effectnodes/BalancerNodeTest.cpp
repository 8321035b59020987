// The balancer node: its description and connections (the comparator on bus 1 with or without an
// input), and a rendered output whose level follows the comparator's while the comparator itself
// is never heard.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Nodes/Mixing/Balancer/TWBalancer.hpp"
#include "Tonewright/Native/Units/TWBalancerAudioUnit.hpp"

namespace balancer_node_test {

/// Amplitude of the frequency's component in samples[from, end), by projection on sine and cosine.
double componentAmplitude(const std::vector<float>& samples, std::size_t from, double frequency) {
    // Precondition: `from` is less than the number of samples, because the sums are divided by the
    // count of samples from there on.
    double s = 0, c = 0;
    for (std::size_t n = from; n < samples.size(); ++n) {
        const double phase = 2 * std::numbers::pi * frequency * double(n) / gainnodes::kRate;
        s += samples[n] * std::sin(phase);
        c += samples[n] * std::cos(phase);
    }
    const double count = double(samples.size() - from);
    // For a component A · sin(ωn + φ) the sums come to about A · cos φ · count / 2 and A · sin φ ·
    // count / 2. Their hypotenuse is A · count / 2 whatever the phase, so doubling and dividing by
    // the count gives A. With A = 0.3 and 22050 samples: 2 · 3307.5 / 22050 = 0.3.
    return 2 * std::hypot(s, c) / count;
}

std::shared_ptr<kxtest::SourceTWNode> sine(double frequency, double amplitude) {
    return kxtest::SourceTWNode::make(filternodes::testSource(frequency, amplitude));
}

class BalancerNode : public kxtest::ManagerTest {};

} // namespace balancer_node_test

using namespace balancer_node_test;

TEST_F(BalancerNode, TheComparatorReachesBusOneWithOrWithoutAnInputAndKeepsItsOtherConnections) {
    const auto& d = TWBalancer::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("aumx"));
    EXPECT_EQ(d.componentSubType, platform::fourCC("blnc"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    EXPECT_EQ(d.componentFlags, 2u);

    const auto comparator = kxtest::EffectNode::make();
    const auto elsewhere = kxtest::EffectNode::make();
    // Made before any balancer exists, so that the checks below can tell a connection added to the
    // comparator from one that replaces those it has.
    comparator->connect(std::static_pointer_cast<TWInput>(elsewhere), 0);

    const auto lone = TWBalancer::make(nullptr, comparator);
    EXPECT_EQ(platform::ComponentRegistry::shared().components(d).back().name, "Local TWBalancer");
    ASSERT_NE(lone->internalAU(), nullptr);
    EXPECT_EQ(lone->avAudioUnit()->auAudioUnit(), lone->internalAU());
    auto points = comparator->connectionPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].node, elsewhere->outputNode());
    EXPECT_EQ(points[1].node, lone->avAudioUnit());
    EXPECT_EQ(points[1].bus, 1u);
    EXPECT_EQ(engine()->inputConnectionPoint(lone->avAudioUnit(), 0), std::nullopt) << "no input, no bus 0";

    const auto input = kxtest::EffectNode::make();
    // The same comparator feeds a second balancer. Its connections grow to three, and it arrives
    // on bus 1 here too while the input takes bus 0.
    const auto fed = TWBalancer::make(input, comparator);
    ASSERT_EQ(input->connectionPoints().size(), 1u);
    EXPECT_EQ(input->connectionPoints()[0].node, fed->avAudioUnit());
    EXPECT_EQ(input->connectionPoints()[0].bus, 0u);
    points = comparator->connectionPoints();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[2].node, fed->avAudioUnit());
    EXPECT_EQ(points[2].bus, 1u);

    EXPECT_TRUE(fed->isStarted());
    fed->stop();
    EXPECT_FALSE(fed->isStarted());
    // Stopping one balancer leaves the other, which shares its comparator, running.
    EXPECT_TRUE(lone->isStarted());
    fed->play();
    EXPECT_TRUE(fed->isStarted());

    // No comparator at all: nothing on bus 1, and the node still renders.
    const auto without = TWBalancer::make(kxtest::SourceTWNode::make(filternodes::testSource(440, 0.5)), nullptr);
    ASSERT_NE(without->internalAU(), nullptr);
    EXPECT_EQ(engine()->inputConnectionPoint(without->avAudioUnit(), 1), std::nullopt);
    TWManager::setOutput(without);
    TWManager::start();
    for (const auto& channel : filternodes::renderEngine(2048)) {
        for (float x : channel) ASSERT_TRUE(std::isfinite(x));
    }
    TWManager::stop();
}

TEST_F(BalancerNode, TheOutputTakesTheComparatorsLevelButNeverItsSound) {
    // Signal: 440 Hz at 0.5. Comparator: 1000 Hz at the level given, never in the output.
    for (const double level : {0.1, 0.3, 0.8}) {
        SCOPED_TRACE(testing::Message() << "comparator " << level);
        TWManager::setEngine(offlineEngine());
        const auto node = TWBalancer::make(sine(440, 0.5), sine(1000, level));
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(44100);
        TWManager::stop();
        // The first half is left out of the measurements while the gain settles.
        const std::size_t settled = 22050;
        for (const auto& channel : out) {
            // The comparator's RMS is level / √2; the output's follows it.
            EXPECT_NEAR(filternodes::rms(channel, settled), level / std::sqrt(2.0), 0.03 * level);
            // RMS alone could not tell a scaled signal from a leaking comparator, so the two
            // frequencies are measured apart. For a level of 0.3 the RMS should be about 0.212,
            // the 440 Hz part 0.3 within 0.015, and the 1000 Hz part under 0.003.
            EXPECT_NEAR(componentAmplitude(channel, settled, 440), level, 0.05 * level);
            EXPECT_LT(componentAmplitude(channel, settled, 1000), 0.01 * level);
        }
    }
}

TEST_F(BalancerNode, StoppedItPassesTheSignalUnscaled) {
    const auto node = TWBalancer::make(sine(440, 0.5), sine(1000, 0.1));
    // Stopped before the engine starts, so the comparison can begin at frame 0 with no settling
    // time. The comparator is at 0.1 against the signal's 0.5, so a balancer still at work would
    // show as a clear drop in level.
    node->stop();
    TWManager::setOutput(node);
    TWManager::start();
    const auto out = filternodes::renderEngine(4096);
    TWManager::stop();
    for (std::size_t n = 0; n < out[0].size(); ++n) {
        ASSERT_NEAR(out[0][n], filternodes::testSample(440, 0.5, 0, std::int64_t(n), gainnodes::kRate), 1e-6) << n;
    }
}
