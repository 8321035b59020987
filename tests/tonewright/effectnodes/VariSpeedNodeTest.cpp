// The varispeed node: the platform unit as its audio unit, attached at build (after the engine's
// input node when audio input is on), the rate clamped and reaching the unit every time, NaN
// refused, the initializer's rate applied, the started state read from the rate with stop and
// start remembering it, and offline the pitch doubled and the duration halved at rate 2.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"
#include "TimePitchNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWVariSpeed.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace vari_speed_node_test {

using time_pitch_node_test_support::dominantFrequency;
using time_pitch_node_test_support::SwitchingTone;

class VariSpeedNode : public kxtest::ManagerTest {};

TEST_F(VariSpeedNode, TheUnitIsItsAudioUnitAttachedAtBuildAndFedByItsInput) {
    const auto bare = TWVariSpeed::make();
    ASSERT_NE(bare->variSpeedAU(), nullptr);
    EXPECT_EQ(bare->avAudioUnit(), bare->variSpeedAU());
    EXPECT_EQ(bare->avAudioNode(), bare->variSpeedAU());
    EXPECT_EQ(bare->outputNode(), bare->variSpeedAU());
    EXPECT_TRUE(isAttached(bare->variSpeedAU()));
    EXPECT_FALSE(engine()->inputConnectionPoint(bare->variSpeedAU(), 0).has_value());
    // Built with rate 1 it reads stopped, and start() keeps rate 1.
    EXPECT_EQ(bare->rate(), 1.0);
    EXPECT_EQ(bare->lastKnownRate(), 1.0);
    EXPECT_FALSE(bare->isStarted());
    bare->start();
    EXPECT_EQ(bare->rate(), 1.0);
    EXPECT_FALSE(bare->isStarted());

    const auto input = kxtest::EffectNode::make();
    const auto fed = TWVariSpeed::make(input, 2);
    const auto point = engine()->inputConnectionPoint(fed->variSpeedAU(), 0);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->node, input->outputNode());

    TWManager::setEngine(offlineEngine());
    TWSettings::setAudioInputEnabled(true);
    const auto withInput = TWVariSpeed::make();
    EXPECT_TRUE(time_pitch_node_test_support::inputNodeAttachedBefore(withInput->outputNode()));
}

TEST_F(VariSpeedNode, TheRateIsClampedStoredAndSentEveryTime) {
    struct Case {
        double value, expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const auto node = TWVariSpeed::make();
    for (const Case c : {Case{0.1, 0.25}, Case{5, 4}, Case{0.25, 0.25}, Case{4, 4}, Case{1.5, 1.5}, Case{-inf, 0.25},
                         Case{1e30, 4}, Case{-3, 0.25}}) {
        SCOPED_TRACE(c.value);
        node->setRate(c.value);
        EXPECT_EQ(node->rate(), c.expected);
        EXPECT_EQ(node->variSpeedAU()->rate(), static_cast<float>(c.expected));
        node->setRate(std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(node->rate(), c.expected);
        EXPECT_EQ(node->variSpeedAU()->rate(), static_cast<float>(c.expected));
    }
    // An equal value still reaches the unit.
    node->setRate(2);
    node->variSpeedAU()->setRate(3);
    node->setRate(2);
    EXPECT_EQ(node->variSpeedAU()->rate(), 2.0F);

    struct Built {
        double argument, rate;
    };
    for (const Built b : {Built{2, 2}, Built{9, 4}, Built{0, 0.25}, Built{std::numeric_limits<double>::quiet_NaN(), 1}}) {
        SCOPED_TRACE(b.argument);
        const auto built = TWVariSpeed::make(nullptr, b.argument);
        EXPECT_EQ(built->rate(), b.rate);
        EXPECT_EQ(built->lastKnownRate(), b.rate);
        EXPECT_EQ(built->variSpeedAU()->rate(), static_cast<float>(b.rate));
    }
}

TEST_F(VariSpeedNode, StopPlaysAtRateOneAndStartReturnsToTheRememberedRate) {
    const auto node = TWVariSpeed::make(nullptr, 2);
    EXPECT_TRUE(node->isStarted());
    node->stop();
    EXPECT_EQ(node->rate(), 1.0);
    EXPECT_EQ(node->variSpeedAU()->rate(), 1.0F);
    EXPECT_EQ(node->lastKnownRate(), 2.0);
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_EQ(node->rate(), 2.0);
    EXPECT_EQ(node->variSpeedAU()->rate(), 2.0F);
    EXPECT_TRUE(node->isStarted());

    // Two stops in a row forget the rate.
    node->stop();
    node->stop();
    EXPECT_EQ(node->lastKnownRate(), 1.0);
    node->start();
    EXPECT_EQ(node->rate(), 1.0);
    EXPECT_FALSE(node->isPlaying());
}

TEST_F(VariSpeedNode, OfflineRateTwoDoublesThePitchAndHalvesTheDuration) {
    // The tone changes from 440 to 660 Hz after 2 s of input: at rate 2 the change lands after
    // 1 s of output, an octave up.
    constexpr double sampleRate = 44100;
    constexpr std::size_t n = 4096;
    struct Case {
        double rate;
    };
    for (const Case c : {Case{2}, Case{0.5}}) {
        SCOPED_TRACE(c.rate);
        const SwitchingTone tone{.before = 440, .after = 660, .switchFrame = 88200};
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(tone.node());
        const auto node = TWVariSpeed::make(source, c.rate);
        TWManager::setOutput(node);
        TWManager::start();
        const double switchAt = 2.0 / c.rate;
        const auto out = filternodes::renderEngine(static_cast<std::uint32_t>((switchAt + 0.5) * sampleRate), 512);
        TWManager::stop();
        for (const auto& channel : out) {
            const auto before = std::size_t((switchAt - 0.1) * sampleRate) - n;
            const auto after = std::size_t((switchAt + 0.1) * sampleRate);
            EXPECT_NEAR(dominantFrequency(channel, before, n, sampleRate), 440 * c.rate, 440 * c.rate * 0.01);
            EXPECT_NEAR(dominantFrequency(channel, after, n, sampleRate), 660 * c.rate, 660 * c.rate * 0.01);
        }
        EXPECT_NEAR(double(*tone.delivered), (switchAt + 0.5) * sampleRate * c.rate, 0.02 * sampleRate);
    }
}

} // namespace vari_speed_node_test
