// The dry/wet mixer: its three mixers and their connections, the balance with its clamps as the
// attenuators' volumes and as the rendered mix, and detach.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

namespace dry_wet_mixer_test {

// A dry and a wet signal each pass through an attenuating mixer into a third mixer, and one
// balance sets both volumes. The tests inspect that wiring on the engine, then feed two constant
// levels through it and compare the rendered level with the weighted sum. Constant inputs make
// every output sample predictable from the balance alone. The last test checks that detaching the
// node takes all three mixers off the engine.
class DryWetMixer : public kxtest::ManagerTest {};

// The raw source is wrapped as a TWNode, the form in which the mixer takes its inputs.
std::shared_ptr<kxtest::SourceTWNode> constant(float level) {
    return kxtest::SourceTWNode::make(gainnodes::constantSource(level));
}

} // namespace dry_wet_mixer_test

using namespace dry_wet_mixer_test;

TEST_F(DryWetMixer, ThreeMixersWiredDryAndWetIntoTheOutput) {
    // Even without inputs the three mixers exist and are connected, so either side can be attached
    // later through dryInput() or wetInput().
    const auto bare = TWDryWetMixer::make();
    EXPECT_EQ(bare->balance(), 0.5);
    EXPECT_TRUE(bare->isStarted());
    EXPECT_EQ(bare->input1Attenuator()->volume(), 0.5);
    EXPECT_EQ(bare->input2Attentuator()->volume(), 0.5);
    EXPECT_EQ(bare->outputNode(), bare->mixer()->avAudioNode());
    EXPECT_EQ(bare->avAudioNode(), bare->mixer()->avAudioNode());
    // The node's general input is its dry side; the wet side is reached through wetInput().
    EXPECT_EQ(bare->inputNode(), bare->input1Attenuator()->avAudioUnitOrNode());
    // Bus 0 of the final mixer carries the dry signal and bus 1 the wet one.
    EXPECT_EQ(engine()->inputConnectionPoint(bare->mixer()->avAudioNode(), 0)->node,
              bare->input1Attenuator()->avAudioNode());
    EXPECT_EQ(engine()->inputConnectionPoint(bare->mixer()->avAudioNode(), 1)->node,
              bare->input2Attentuator()->avAudioNode());
    EXPECT_EQ(bare->dryInput(), (platform::ConnectionPoint{bare->input1Attenuator()->avAudioNode(), 0}));
    EXPECT_EQ(bare->wetInput(), (platform::ConnectionPoint{bare->input2Attentuator()->avAudioNode(), 0}));

    const auto dry = constant(0.5f);
    const auto wet = constant(0.25f);
    const auto node = TWDryWetMixer::makeWithDry(dry, wet, 0.3);
    // The size is asserted before element 0 is read, and it also rules out a second connection
    // from the same source.
    ASSERT_EQ(dry->connectionPoints().size(), 1u);
    EXPECT_EQ(dry->connectionPoints()[0], (platform::ConnectionPoint{node->input1Attenuator()->avAudioNode(), 0}));
    ASSERT_EQ(wet->connectionPoints().size(), 1u);
    EXPECT_EQ(wet->connectionPoints()[0], node->wetInput());
    EXPECT_EQ(node->balance(), 0.3);
}

// The wet volume equals the clamped balance and the dry volume is 1 minus it, so the two sum to 1.
TEST_F(DryWetMixer, TheBalanceIsClampedAndSetsBothVolumesAndTheMix) {
    struct Case {
        double balance;
        double reads;  // also the wet volume
    };
    const Case cases[] = {{0, 0}, {1, 1}, {0.25, 0.25}, {1.7, 1}, {-0.2, 0}, {1e30, 1}, {-INFINITY, 0}};
    // The levels differ so that swapped sides would be heard: at balance 0.25 the mix is 0.75 ·
    // 0.5 + 0.25 · 0.25 = 0.4375, whereas swapped inputs would give 0.3125.
    constexpr float dryLevel = 0.5f, wetLevel = 0.25f;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "balance " << c.balance);
        // The engine is replaced before this case's sources and mixers are made, so no case shares
        // a graph with the previous one.
        TWManager::setEngine(offlineEngine());
        const auto node = TWDryWetMixer::make(constant(dryLevel), constant(wetLevel), c.balance);
        EXPECT_EQ(node->balance(), c.reads);
        EXPECT_EQ(node->input1Attenuator()->volume(), 1 - c.reads);
        EXPECT_EQ(node->input2Attentuator()->volume(), c.reads);
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(1024);
        TWManager::stop();
        const double expected = (1 - c.reads) * dryLevel + c.reads * wetLevel;
        for (const auto& channel : out) {
            // The first and last samples are both checked, so the level has to be right from frame
            // 0, with no fade towards it.
            EXPECT_NEAR(channel.front(), expected, 1e-6);
            EXPECT_NEAR(channel.back(), expected, 1e-6);
        }
    }

    // Set later, and NaN refused.
    const auto node = TWDryWetMixer::make(nullptr, nullptr, 0);
    node->setBalance(0.75);
    EXPECT_EQ(node->input1Attenuator()->volume(), 0.25);
    node->setBalance(std::nan(""));
    EXPECT_EQ(node->balance(), 0.75);
    // Refusing NaN leaves the volumes as well as the stored balance at their earlier values.
    EXPECT_EQ(node->input2Attentuator()->volume(), 0.75);
}

TEST_F(DryWetMixer, DetachRemovesItsThreeMixers) {
    const auto node = TWDryWetMixer::make(constant(0.5f), constant(0.25f), 0.5);
    // The three platform nodes are collected before detach(), so they can still be examined once
    // the mixer has let them go.
    const std::vector<std::shared_ptr<platform::AudioNode>> mixers{
        node->mixer()->avAudioNode(), node->input1Attenuator()->avAudioNode(), node->input2Attentuator()->avAudioNode()};
    for (const auto& m : mixers) EXPECT_TRUE(isAttached(m));
    node->detach();
    for (const auto& m : mixers) EXPECT_FALSE(isAttached(m));
    node->detach();  // again: nothing left to detach
    for (const auto& m : mixers) EXPECT_EQ(m->engine(), nullptr);
}
