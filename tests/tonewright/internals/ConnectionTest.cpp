/*
 * Checks how audio nodes are wired together, first through TWManager's connect, safeConnect and
 * detach on raw platform nodes, then through outputs, inputs and the >> operators, and last
 * through the node base class that wraps a platform node. The tests act on a wrapper, TWManager or
 * the engine and read the result back as connection points, either by a destination's input bus or
 * by a source's output. They share the engine behind ManagerTest, so those that look at its node
 * list take a snapshot first. Call order is part of what is checked, because it decides which
 * mixer bus a connection gets.
 */
#include <gtest/gtest.h>

#include "ManagerTestSupport.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

using kxtest::EffectNode;
using kxtest::ManagerTest;
using kxtest::PassThroughNode;
using platform::AudioNode;
using platform::ConnectionPoint;
using Points = TWOutput::Points;

namespace {

// The three fixtures add nothing to ManagerTest; the separate names only group the cases, so a
// test filter can run one area alone.
class Connections : public ManagerTest {};
class Wiring : public ManagerTest {};
class Nodes : public ManagerTest {};

// Gives a mixer that is attached but has nothing on its inputs. The engine is looked up at the
// time of the call, so a test that replaces the engine must do that before calling this.
std::shared_ptr<platform::MixerNode> attachedMixer() {
    auto mixer = platform::MixerNode::make();
    TWManager::engine()->attach(mixer);
    return mixer;
}

} // namespace

// MARK: - Engine-level safe connections

TEST_F(Connections, UnattachedNodesAreAttachedSourceFirst) {
    const auto source = PassThroughNode::make();
    const auto destination = PassThroughNode::make();
    // The engine may hold nodes already, so the new ones are looked up from this count on: the
    // source at index before, the destination at before + 1.
    const auto before = engine()->attachedNodes().size();

    TWManager::safeConnect(source, destination, TWSettings::audioFormat());

    const auto nodes = engine()->attachedNodes();
    ASSERT_EQ(nodes.size(), before + 2);
    EXPECT_EQ(nodes[before], source);
    EXPECT_EQ(nodes[before + 1], destination);
    EXPECT_EQ(engine()->inputConnectionPoint(destination, 0), (ConnectionPoint{source, 0}));
}

// The temporary sampler a running engine's repair uses is detached once the connection is made:
// the engine holds the nodes it held before, the destination and no sampler.
TEST_F(Connections, OutputOfAnInputlessMixerIsConnectedAndLeavesNoTemporaryNode) {
    // The result has to be the same for a running and a stopped engine. Each pass sets an engine
    // of its own, which keeps the nodes of the first pass out of the second one's snapshot.
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running);
        TWManager::setEngine(offlineEngine());
        if (running) engine()->start();
        const auto mixer = attachedMixer();
        // Taken after the mixer is attached and before the connection, so the destination is the
        // only node that may be new in the comparison below.
        const auto before = engine()->attachedNodes();
        const auto destination = PassThroughNode::make();

        TWManager::connect(mixer, destination, 0, 0, TWSettings::audioFormat());

        EXPECT_EQ(engine()->inputConnectionPoint(destination, 0), (ConnectionPoint{mixer, 0}));
        auto expected = before;
        expected.push_back(destination);
        // Comparing the whole lists checks order as well as number, so a node left behind shows up
        // even if it is not a sampler.
        EXPECT_EQ(engine()->attachedNodes(), expected);
        EXPECT_TRUE(samplers().empty());
        EXPECT_FALSE(engine()->inputConnectionPoint(mixer, 0).has_value());
        engine()->stop();
    }
}

TEST_F(Connections, MixerWithAnInputNeedsNoTemporarySampler) {
    engine()->start();
    const auto mixer = attachedMixer();
    // The mixer gets its source before its output is connected; that order is the difference from
    // the inputless case above.
    TWManager::connect(PassThroughNode::make(), mixer, TWSettings::audioFormat());
    TWManager::connect(mixer, PassThroughNode::make(), TWSettings::audioFormat());
    EXPECT_TRUE(samplers().empty());
}

TEST_F(Connections, FanOutBeyondAMixersBusesPadsIt) {
    engine()->start();
    const auto mixer = attachedMixer();
    TWManager::connect(PassThroughNode::make(), mixer, 0, 0, TWSettings::audioFormat());
    TWManager::connect(PassThroughNode::make(), mixer, 0, 1, TWSettings::audioFormat());
    ASSERT_EQ(mixer->numberOfInputs(), 2u);
    const auto source = PassThroughNode::make();

    // A list of points takes the fan-out path even with one entry. The mixer has buses 0 and 1
    // here, so bus 5 is out of reach until the ones between are opened.
    TWManager::connect(source, Points{{mixer, 5}}, 0, TWSettings::audioFormat());

    // Temporary inputs opened buses 2, 3, 4 and 5, then were detached; the buses stay.
    EXPECT_EQ(mixer->numberOfInputs(), 6u);
    EXPECT_EQ(engine()->inputConnectionPoint(mixer, 5), (ConnectionPoint{source, 0}));
    // Buses 2 to 4 were opened only to reach bus 5, so they must exist without a source.
    for (platform::AudioNodeBus bus = 2; bus < 5; ++bus) EXPECT_FALSE(engine()->inputConnectionPoint(mixer, bus));
    EXPECT_TRUE(samplers().empty());
}

TEST_F(Connections, SingleConnectBeyondAMixersBusesDoesNotPad) {
    engine()->start();
    const auto mixer = attachedMixer();
    TWManager::connect(PassThroughNode::make(), mixer, 0, 0, TWSettings::audioFormat());
    TWManager::connect(PassThroughNode::make(), mixer, 0, 1, TWSettings::audioFormat());
    const auto source = PassThroughNode::make();

    // The same distance beyond the mixer's buses as in the test above, but with a single node and
    // bus in place of a list of points.
    TWManager::safeConnect(source, mixer, 0, 5, TWSettings::audioFormat());

    EXPECT_EQ(engine()->inputConnectionPoint(mixer, 5), (ConnectionPoint{source, 0}));
    EXPECT_TRUE(samplers().empty());
}

TEST_F(Connections, FanOutWithoutNodesLeavesTheBusUnconnected) {
    const auto source = PassThroughNode::make();
    const auto destination = PassThroughNode::make();
    // Gives the output a connection to lose: the empty result below then shows that the fan-out
    // removed it, not that there was none.
    TWManager::connect(source, destination, TWSettings::audioFormat());

    // Entries with a null node are dropped. Here that drops both, and connecting a bus to a list
    // with nothing left in it clears the bus.
    TWManager::connect(source, Points{{nullptr, 0}, {nullptr, 3}}, 0, TWSettings::audioFormat());

    EXPECT_TRUE(engine()->outputConnectionPoints(source, 0).empty());
}

TEST_F(Connections, BothNamesReachTheSameFanOut) {
    const auto source = PassThroughNode::make();
    const auto a = PassThroughNode::make();
    const auto b = PassThroughNode::make();
    TWManager::safeConnect(source, {{a, 0}, {b, 0}}, 0, TWSettings::audioFormat());
    EXPECT_EQ(engine()->outputConnectionPoints(source, 0), (Points{{a, 0}, {b, 0}}));
    // A fan-out sets the complete list of the output bus and does not add to it: after {a, b},
    // connecting {b} leaves b once and a not at all.
    TWManager::connect(source, {{b, 0}}, 0, TWSettings::audioFormat());
    EXPECT_EQ(engine()->outputConnectionPoints(source, 0), (Points{{b, 0}}));
}

TEST_F(Connections, EngineConnectUsesTheSharedFormat) {
    // Has to be set before the connection. The connect call below gets no format, so finding 48000
    // Hz mono at the destination shows that it was read from TWSettings.
    TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 1));
    const auto source = PassThroughNode::make();
    const auto destination = PassThroughNode::make();
    engine()->attach(source);
    engine()->attach(destination);

    tw::connect(*engine(), source, destination);

    EXPECT_EQ(engine()->inputConnectionPoint(destination, 0), (ConnectionPoint{source, 0}));
    EXPECT_EQ(destination->inputFormat(0), platform::AudioFormat::standard(48000, 1));
}

TEST_F(Connections, DetachSkipsUnattachedNodes) {
    const auto attached = PassThroughNode::make();
    engine()->attach(attached);
    const auto loose = PassThroughNode::make();

    // With the loose node first, a detach that gave up at it would leave the second node in the
    // engine.
    TWManager::detach({loose, attached});

    EXPECT_EQ(attached->engine(), nullptr);
    EXPECT_EQ(loose->engine(), nullptr);
}

TEST_F(Connections, PrintConnectionsLogsOneLinePerConnectionUpstreamOfTheOutput) {
    const auto player = EffectNode::make();
    TWManager::setOutput(player);
    // Drops what was logged so far, so that the count of two covers printConnections alone.
    capture.clear();

    TWManager::printConnections();

    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    const auto mixerName = TWManager::finalMixer()->avAudioNode()->name();
    // The two lines are told apart by their text and not by position, so the test does not fix
    // their order: one leads from the player to the final mixer, the other from there to the
    // output node.
    std::size_t toMixer = 0;
    std::size_t toOutput = 0;
    for (const auto& message : messages) {
        EXPECT_NE(message.find(") bus: 0"), std::string::npos) << message;
        EXPECT_NE(message.find(" -> ("), std::string::npos) << message;
        if (message.find("PassThrough") != std::string::npos) ++toMixer;
        if (message.find("]AVAudioOutputNode) bus") != std::string::npos) ++toOutput;
    }
    EXPECT_EQ(toMixer, 1u);
    EXPECT_EQ(toOutput, 1u);
    EXPECT_EQ(mixerName, "AVAudioMixerNode");
}

// MARK: - Outputs, inputs and >>

TEST_F(Wiring, ChainsReturnTheirRightSide) {
    const auto a = EffectNode::make();
    const auto b = EffectNode::make();
    const auto c = EffectNode::make();

    // Evaluated as (a >> b) >> c, so the first >> must return b for the second to connect b to c.
    // The declared type is checked too: the right side comes back as an EffectNode and not as a
    // plain TWInput.
    const std::shared_ptr<EffectNode> result = a >> b >> c;

    EXPECT_EQ(result, c);
    EXPECT_EQ(a->connectionPoints(), (Points{{b->avAudioNode(), 0}}));
    EXPECT_EQ(b->connectionPoints(), (Points{{c->avAudioNode(), 0}}));
}

TEST_F(Wiring, ArraysFeedAMixerOnBusesOfTheirOwn) {
    const auto a = EffectNode::make();
    const auto b = EffectNode::make();
    const auto mixer = TWMixer::make();

    // The elements are connected one after the other: a takes bus 0, which leaves bus 1 as the
    // next free one for b.
    const auto result = std::vector<std::shared_ptr<EffectNode>>{a, b} >> mixer;

    EXPECT_EQ(result, mixer);
    EXPECT_EQ(a->connectionPoints(), (Points{{mixer->avAudioNode(), 0}}));
    EXPECT_EQ(b->connectionPoints(), (Points{{mixer->avAudioNode(), 1}}));
}

TEST_F(Wiring, ConnectAddsWhileSetOutputReplaces) {
    const auto a = EffectNode::make();
    const auto b = EffectNode::make();
    const auto c = EffectNode::make();

    a->connect(c);
    // New connections go to the end of the list, which is why c stays ahead of b in the expected
    // points.
    a->connect(b);
    EXPECT_EQ(a->connectionPoints(), (Points{{c->avAudioNode(), 0}, {b->avAudioNode(), 0}}));

    a->setOutput(b);
    EXPECT_EQ(a->connectionPoints(), (Points{{b->avAudioNode(), 0}}));
}

TEST_F(Wiring, DisconnectOutputFromOneInputKeepsTheOthers) {
    const auto a = EffectNode::make();
    const auto b = EffectNode::make();
    const auto c = EffectNode::make();
    a >> std::vector<std::shared_ptr<EffectNode>>{b, c};

    // Only the point leading to b goes. Removing c afterwards takes the last one, and the output
    // is left with an empty list.
    a->disconnectOutput(b);
    EXPECT_EQ(a->connectionPoints(), (Points{{c->avAudioNode(), 0}}));

    a->disconnectOutput(c);
    EXPECT_TRUE(a->connectionPoints().empty());
}

TEST_F(Wiring, MixersTakeEachConnectionOnTheNextFreeBus) {
    const auto a = EffectNode::make();
    const auto mixer = TWMixer::make();
    // The bus is worked out anew for each call: the first finds bus 0 free, the second finds it
    // taken and moves on to bus 1.
    a->connect(mixer);
    a->connect(mixer);
    EXPECT_EQ(a->connectionPoints(), (Points{{mixer->avAudioNode(), 0}, {mixer->avAudioNode(), 1}}));

    // An array naming the mixer twice chooses both buses first, so both land on the same bus.
    const auto b = EffectNode::make();
    b->connect(std::vector<std::shared_ptr<TWInput>>{mixer, mixer});
    // Buses 0 and 1 belong to a, so bus 2 was the next free one for both entries, and bus 3 stays
    // empty.
    EXPECT_EQ(engine()->inputConnectionPoint(mixer->avAudioNode(), 2), (ConnectionPoint{b->avAudioNode(), 0}));
    EXPECT_FALSE(engine()->inputConnectionPoint(mixer->avAudioNode(), 3).has_value());
}

TEST_F(Wiring, ConnectionsToInputsAndPoints) {
    const auto a = EffectNode::make();
    const auto b = EffectNode::make();
    const auto mixer = TWMixer::make();
    a->connect(b);

    // Inputs named by bus are used as given, without a search for a free one, so buses 0 and 2
    // remain open. The result has an entry for each connection, two here although both lead to the
    // same mixer.
    const auto nodes = a >> std::vector<TWInputConnection>{mixer->input(1), mixer->input(3)};
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0], std::static_pointer_cast<TWInput>(mixer));
    EXPECT_EQ(a->connectionPoints(),
              (Points{{b->avAudioNode(), 0}, {mixer->avAudioNode(), 1}, {mixer->avAudioNode(), 3}}));

    const auto c = EffectNode::make();
    EXPECT_EQ(a >> c->input(0), std::static_pointer_cast<TWInput>(c));
    a >> ConnectionPoint{mixer->avAudioNode(), 4};
    // The five are b, the mixer's buses 1, 3 and 4, and c; every connection since the start of the
    // test has been added to the others.
    EXPECT_EQ(a->connectionPoints().size(), 5u);

    // From here on each setOutput replaces the whole list, whichever form its argument has, so the
    // five points shrink to one.
    a->setOutput(std::vector<TWInputConnection>{c->input(0)});
    EXPECT_EQ(a->connectionPoints(), (Points{{c->avAudioNode(), 0}}));
    a->setOutput(ConnectionPoint{b->avAudioNode(), 0});
    EXPECT_EQ(a->connectionPoints(), (Points{{b->avAudioNode(), 0}}));
    // Plain inputs, unlike the connections above, leave the choice of bus to the node. The mixer
    // offers 0, since only its buses 1, 3 and 4 were ever used.
    a->setOutput(std::vector<std::shared_ptr<TWInput>>{mixer, c}, TWSettings::audioFormat());
    EXPECT_EQ(a->connectionPoints(), (Points{{mixer->avAudioNode(), 0}, {c->avAudioNode(), 0}}));
    a->disconnectOutput();
    EXPECT_TRUE(a->connectionPoints().empty());
}

TEST_F(Wiring, UnattachedNodesHaveNoPointsAndAreAttachedByConnecting) {
    // Made with false, the nodes stay out of the engine. Asking such a node for its points gives
    // an empty list, and the first connection attaches both ends.
    const auto a = EffectNode::make(false);
    const auto b = EffectNode::make(false);
    EXPECT_TRUE(a->connectionPoints().empty());

    a->connect(b);

    EXPECT_TRUE(isAttached(a->avAudioNode()));
    EXPECT_TRUE(isAttached(b->avAudioNode()));
    EXPECT_EQ(a->connectionPoints(), (Points{{b->avAudioNode(), 0}}));
}

TEST_F(Wiring, NextInputFollowsTheInputNode) {
    const auto plain = TWPlatformNode::make(PassThroughNode::make());
    EXPECT_EQ(plain->nextInput().bus(), 0u);
    EXPECT_EQ(plain->nextInput().node(), std::static_pointer_cast<TWInput>(plain));
    EXPECT_EQ(plain->nextInput().avConnection(), (ConnectionPoint{plain->outputNode(), 0}));

    const auto mixer = TWMixer::make();
    EXPECT_EQ(mixer->nextInput().bus(), 0u);
    EXPECT_EQ(mixer->nextInput().bus(), 0u); // nothing reserved
    // The test keeps no reference to this source, yet its bus still counts as taken on the next
    // line.
    EffectNode::make()->connect(mixer);
    EXPECT_EQ(mixer->nextInput().bus(), 1u);
    // The next bus follows from what is connected at the moment, not from a counter that only
    // grows: 0, then 1 after the connection, then 0 again.
    mixer->disconnectInput(0);
    EXPECT_EQ(mixer->nextInput().bus(), 0u);
}

// MARK: - Node base class

TEST_F(Nodes, InitialisersAttachOnRequest) {
    const auto node = PassThroughNode::make();
    const auto wrapped = TWNode::make(node, false);
    EXPECT_EQ(node->engine(), nullptr);
    EXPECT_EQ(wrapped->avAudioUnitOrNode(), node);
    // A plain node is no audio unit, so the unit stays null and avAudioUnitOrNode falls back to
    // the node.
    EXPECT_EQ(wrapped->avAudioUnit(), nullptr);

    const auto unit = platform::AudioUnitNode::make(
        platform::AudioUnit::make<platform::RecordingUnit>(platform::ComponentDescription{}, 0));
    // Here one object is node, unit and output node at once.
    const auto withUnit = TWNode::make(unit, true);
    EXPECT_EQ(withUnit->avAudioNode(), unit);
    EXPECT_EQ(withUnit->avAudioUnit(), unit);
    EXPECT_EQ(withUnit->outputNode(), unit);
    EXPECT_TRUE(isAttached(unit));

    // Without a unit, the output node has to fall back to avAudioNode.
    withUnit->setAvAudioUnit(nullptr);
    EXPECT_EQ(withUnit->outputNode(), withUnit->avAudioNode());

    const auto plain = TWNode::make();
    EXPECT_NE(plain->avAudioNode(), nullptr);
    EXPECT_EQ(plain->avAudioNode()->engine(), nullptr);
}

TEST_F(Nodes, DetachAndDisconnect) {
    const auto never = TWNode::make();
    // Detaching a node that no engine holds must change nothing.
    never->detach();
    EXPECT_EQ(never->avAudioNode()->engine(), nullptr);

    const auto node = EffectNode::make();
    node->disconnect();
    EXPECT_EQ(node->avAudioNode()->engine(), nullptr);

    const auto other = PassThroughNode::make();
    engine()->attach(other);
    const auto holder = EffectNode::make();
    // With a list, disconnect acts on the listed nodes and not on the holder, which stays
    // attached. The second entry was never attached and is passed over.
    holder->disconnect({other, PassThroughNode::make()});
    EXPECT_EQ(other->engine(), nullptr);
    EXPECT_TRUE(isAttached(holder->avAudioNode()));
}

TEST_F(Nodes, AddConnectionPointKeepsTheExistingConnections) {
    const auto source = EffectNode::make();
    const auto a = EffectNode::make();
    const auto b = TWMixer::make();
    source->connect(a);

    // The bus is taken as given: the new point is on bus 1 although bus 0 of the mixer is free,
    // and it goes after the one to a.
    source->addConnectionPoint(*b, 1);

    EXPECT_EQ(source->connectionPoints(), (Points{{a->avAudioNode(), 0}, {b->avAudioNode(), 1}}));
}
