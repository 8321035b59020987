// The reverb nodes: trees and arguments sent at once, Costello presets and printout, the Zita and
// Chowning ramp-duration addresses, the loop duration handed to the comb and all-pass kernels
// while building (heard after the next allocation), limits kept by the node and applied by the
// kernels, and the failure paths.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DelayNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/ChowningReverb/TWChowningReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CombFilterReverb/TWCombFilterReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/FlatFrequencyResponseReverb/TWFlatFrequencyResponseReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/ZitaReverb/TWZitaReverb.hpp"

namespace reverb_node_test {

using Call = filternodes::SetParameterCall;
// The tests declare this as a local before they build a node, since filternodes::recorder(node)
// looks for the recording kernel inside the node's unit. Each recorded call holds the address, the
// value as a float, and a flag that is true for values sent while building and false for those
// sent by a later setter.
template <typename Node, typename Unit>
using Recording = filternodes::ScopedUnitClass<Node, filternodes::RecordingUnit<Unit>>;
// Besides the parameter calls, this variant fills delaynodes::constantCalls(), where the loop
// duration shows up; it is not sent to a parameter address.
template <typename Node, typename Unit>
using ConstantRecording = filternodes::ScopedUnitClass<Node, delaynodes::ConstantRecordingUnit<Unit>>;

// The list of constant calls and the watched source live outside the fixture and would carry over
// from one test to the next, so they are reset around each test.
class ReverbNode : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        delaynodes::constantCalls().clear();
        delaynodes::watchedSource().reset();
    }
    void TearDown() override {
        // The watched source is let go before the base class tears down, so it does not outlive
        // the test that set it.
        delaynodes::watchedSource().reset();
        kxtest::ManagerTest::TearDown();
    }

    // Returns the newest n calls in the order they were made: with 12 recorded and n = 2, those at
    // index 10 and 11. With fewer than n recorded it returns them all, so a comparison fails on
    // length and no iterator runs past the beginning.
    template <typename Node>
    static std::vector<Call> lastCalls(const Node& node, std::size_t n) {
        const auto& calls = filternodes::recorder(node).calls;
        return n <= calls.size() ? std::vector<Call>(calls.end() - static_cast<std::ptrdiff_t>(n), calls.end())
                                 : calls;
    }
};

TEST_F(ReverbNode, DescriptionsAndTrees) {
    // The row shares ownership of the tree because the node it came from is a temporary, gone once
    // the table is built.
    struct Row {
        platform::ComponentDescription description;
        std::uint32_t subType;
        std::shared_ptr<platform::ParameterTree> tree;
        std::vector<std::string> identifiers;
    };
    // Identifiers are listed in address order, since the loop below uses the index as the address.
    // The empty list for Chowning still demands a tree, one without parameters.
    const std::vector<Row> rows{
        {TWCostelloReverb::ComponentDescription, platform::fourCC("rvsc"),
         TWCostelloReverb::make()->internalAU()->parameterTree(), {"feedback", "cutoffFrequency"}},
        {TWZitaReverb::ComponentDescription, platform::fourCC("zita"), TWZitaReverb::make()->internalAU()->parameterTree(),
         {"predelay", "crossoverFrequency", "lowReleaseTime", "midReleaseTime", "dampingFrequency",
          "equalizerFrequency1", "equalizerLevel1", "equalizerFrequency2", "equalizerLevel2", "dryWetMix"}},
        {TWChowningReverb::ComponentDescription, platform::fourCC("jcrv"),
         TWChowningReverb::make()->internalAU()->parameterTree(), {}},
        {TWCombFilterReverb::ComponentDescription, platform::fourCC("comb"),
         TWCombFilterReverb::make()->internalAU()->parameterTree(), {"reverbDuration"}},
        {TWFlatFrequencyResponseReverb::ComponentDescription, platform::fourCC("alps"),
         TWFlatFrequencyResponseReverb::make()->internalAU()->parameterTree(), {"reverbDuration"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.subType);
        EXPECT_EQ(row.description.componentSubType, row.subType);
        EXPECT_EQ(row.description.componentManufacturer, platform::fourCC("TnWr"));
        ASSERT_NE(row.tree, nullptr);
        const auto all = row.tree->allParameters();
        // This has to be fatal: the loop indexes identifiers by a position in the tree, and a
        // longer tree would read past the end of the list.
        ASSERT_EQ(all.size(), row.identifiers.size());
        for (std::size_t a = 0; a < all.size(); ++a) {
            // Looking up by address as well as counting proves that addresses start at 0 and have
            // no gaps, for example 0 to 9 for Zita's ten parameters.
            EXPECT_EQ(row.tree->parameterWithAddress(a)->identifier(), row.identifiers[a]);
            EXPECT_EQ(row.tree->parameterWithAddress(a)->flags(), 0xC2000000u);
        }
    }
    const auto zita = TWZitaReverb::make()->internalAU()->parameterTree();
    EXPECT_EQ(zita->parameterWithAddress(4)->displayName(),
              "Frequency (Hz) at which the high-frequency T60 is half the middle-band's T60.");
    EXPECT_EQ(zita->parameterWithAddress(6)->minValue(), -100.0f);
}

TEST_F(ReverbNode, CostelloDefaultsPresetsAndPrintout) {
    const Recording<TWCostelloReverb, TWCostelloReverbAudioUnit> seam;
    const auto node = TWCostelloReverb::make();
    EXPECT_EQ(node->feedback(), 0.6);
    EXPECT_EQ(node->cutoffFrequency(), 4000);
    EXPECT_TRUE(node->isStarted());
    // Building sends address 0 and then 1, whereas the presets further down set the cutoff at
    // address 1 first. Both orders are part of the expectation.
    EXPECT_EQ(lastCalls(*node, 2), (std::vector<Call>{{0, 0.6f, true}, {1, 4000.0f, true}}));

    // Drops whatever was logged while building, because the whole message list is compared next.
    capture.clear();
    node->printCurrentValuesAsPreset();
    const std::string file = "TWCostelloReverbPresets.cpp";
    const std::string function = "printCurrentValuesAsPreset()";
    // Entries are compared in full, including the numbers 26 to 29, so shifting the print
    // statements within the presets source means updating them here. The cutoff is printed before
    // the feedback, both with three decimals.
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      delaynodes::logEntry(file, function, 26, "public func presetSomeNewReverb() {"),
                                      delaynodes::logEntry(file, function, 27, "    cutoffFrequency = 4000.000"),
                                      delaynodes::logEntry(file, function, 28, "    feedback = 0.600"),
                                      delaynodes::logEntry(file, function, 29, "}\n"),
                                  }));

    // A preset acts like two setter calls: the node keeps the double 3849.614, the kernel receives
    // it as a float, and the flag is false.
    node->presetShortTailCostelloReverb();
    EXPECT_EQ(lastCalls(*node, 2), (std::vector<Call>{{1, 3849.614f, false}, {0, 0.172f, false}}));
    EXPECT_EQ(node->cutoffFrequency(), 3849.614);
    EXPECT_EQ(node->feedback(), 0.172);
    node->presetLowRingingLongTailCostelloReverb();
    EXPECT_EQ(lastCalls(*node, 2), (std::vector<Call>{{1, 860.435f, false}, {0, 0.99f, false}}));
    EXPECT_EQ(node->cutoffFrequency(), 860.435);
    EXPECT_EQ(node->feedback(), 0.99);
}

TEST_F(ReverbNode, NodesStoreValuesAsGivenAndKernelsLimitThem) {
    const Recording<TWCostelloReverb, TWCostelloReverbAudioUnit> costelloSeam;
    const Recording<TWCombFilterReverb, TWCombFilterReverbAudioUnit> combSeam;
    const Recording<TWFlatFrequencyResponseReverb, TWFlatFrequencyResponseReverbAudioUnit> flatSeam;
    // Arguments reach the kernel at once, so its limits show right after building.
    const auto costello = TWCostelloReverb::make(nullptr, 1.5, 30000);
    EXPECT_EQ(costello->cutoffFrequency(), 30000);
    EXPECT_EQ(costello->feedback(), 1.5);
    // The recorder wraps a real kernel, reached through inner(), and that is where the limited
    // value is read: 30000 becomes 20000 here and the feedback of 1.5 becomes 1, while the node
    // still reports what it was given.
    EXPECT_EQ(filternodes::recorder(*costello).inner().getParameter(1), 20000.0f);
    EXPECT_EQ(filternodes::recorder(*costello).inner().getParameter(0), 1.0f);

    EXPECT_EQ(TWCombFilterReverb::make()->reverbDuration(), 1.0);
    EXPECT_EQ(TWFlatFrequencyResponseReverb::make()->reverbDuration(), 0.5);
    // One duration is given to both nodes; comb and flat are the values their kernels should then
    // hold.
    struct Case {
        double set;
        float comb;
        float flat;
    };
    // The two kernels differ: the comb keeps -2 and 12 as they are, while the flat one limits them
    // to 0 and 10. The value 4 lies inside both ranges and comes through unchanged.
    for (const Case c : {Case{-2, -2, 0}, Case{12, 12, 10}, Case{4, 4, 4}}) {
        SCOPED_TRACE(c.set);
        const auto comb = TWCombFilterReverb::make(nullptr, c.set);
        const auto flat = TWFlatFrequencyResponseReverb::make(nullptr, c.set);
        EXPECT_EQ(comb->reverbDuration(), c.set);
        EXPECT_EQ(flat->reverbDuration(), c.set);
        EXPECT_EQ(filternodes::recorder(*comb).inner().getParameter(0), c.comb);
        EXPECT_EQ(filternodes::recorder(*flat).inner().getParameter(0), c.flat);
        // A later setter forwards the value unchanged.
        comb->setReverbDuration(-c.set - 1);
        // The setter gets 1, -13 and -5 in the three cases, never the value given at build, so
        // this last call can only be the setter's.
        EXPECT_EQ(filternodes::recorder(*comb).calls.back(), (Call{0, static_cast<float>(-c.set - 1), false}));
    }
}

TEST_F(ReverbNode, ZitaArgumentsInAddressOrderAndItsRampAddress) {
    const Recording<TWZitaReverb, TWZitaReverbAudioUnit> seam;
    // All ten values differ, so two arguments sent to each other's address would break the
    // comparison.
    const auto node = TWZitaReverb::make(nullptr, 10, 300, 4, 5, 7000, 400, -3, 2000, 2, 0.25);
    const std::vector<double> given{10, 300, 4, 5, 7000, 400, -3, 2000, 2, 0.25};
    std::vector<Call> expected;
    for (std::uint64_t a = 0; a < given.size(); ++a) expected.push_back({a, static_cast<float>(given[a]), true});
    EXPECT_EQ(lastCalls(*node, 10), expected);
    node->setRampDuration(0.05);
    // The ramp duration sits just past the parameters, which take addresses 0 to 9.
    EXPECT_EQ(filternodes::recorder(*node).calls.back().address, 10u);
    EXPECT_FLOAT_EQ(filternodes::recorder(*node).calls.back().value, 0.05f);
    node->setEqualizerLevel2(-6);
    EXPECT_EQ(filternodes::recorder(*node).calls.back(), (Call{8, -6.0f, false}));
    EXPECT_EQ(node->equalizerLevel2(), -6);
    // Two nodes register twice and keep their own values.
    const auto other = TWZitaReverb::make();
    // The first node was just set to -6, so a default of 0 here shows that the two share no value.
    EXPECT_EQ(other->equalizerLevel2(), 0);
    EXPECT_NE(other->internalAU(), node->internalAU());
}

TEST_F(ReverbNode, ChowningHasNoParametersAndIgnoresItsRampDuration) {
    const Recording<TWChowningReverb, TWChowningReverbAudioUnit> seam;
    const auto node = TWChowningReverb::make();
    EXPECT_TRUE(node->isStarted());
    EXPECT_TRUE(filternodes::recorder(*node).calls.empty());
    node->setRampDuration(0.5);
    EXPECT_EQ(node->rampDuration(), 0.5);
    // Fatal because back() follows. With no parameters ahead of it the ramp duration lands on
    // address 0, yet the kernel reports 0 there afterwards and not 0.5: the call arrives and has
    // no effect.
    ASSERT_EQ(filternodes::recorder(*node).calls.size(), 1u);
    EXPECT_EQ(filternodes::recorder(*node).calls.back().address, 0u);
    EXPECT_EQ(filternodes::recorder(*node).inner().getParameter(0), 0.0f);
}

TEST_F(ReverbNode, WithoutAUnitChowningLogsNothingAndTheOthersLogTheTree) {
    {
        // A unit of another class is put in place of Chowning's, which leaves the node without
        // one. The braces end this object's life before the next replacement is made.
        const filternodes::ScopedUnitClass<TWChowningReverb, TWCostelloReverbAudioUnit> otherClass;
        const auto node = TWChowningReverb::make();
        EXPECT_EQ(node->internalAU(), nullptr);
        EXPECT_FALSE(node->isStarted());
        // Without a unit these calls must still be harmless, and the node must remember the ramp
        // duration by itself.
        node->setRampDuration(0.3);
        node->start();
        EXPECT_EQ(node->rampDuration(), 0.3);
        EXPECT_EQ(logCount("Parameter Tree Failed"), 0u);
    }
    const ConstantRecording<TWCombFilterReverb, TWFlatFrequencyResponseReverbAudioUnit> wrongClass;
    capture.clear();
    const auto comb = TWCombFilterReverb::make(nullptr, 2, 0.3);
    EXPECT_EQ(comb->internalAU(), nullptr);
    // A loop duration of 0.3 was passed, but without a unit of the right class there is no kernel
    // to hand it to.
    EXPECT_TRUE(delaynodes::constantCalls().empty());
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{delaynodes::logEntry("TWCombFilterReverb.cpp",
                                                             "init(_:reverbDuration:loopDuration:)", 92,
                                                             "Parameter Tree Failed")}));
}

TEST_F(ReverbNode, LoopDurationReachesTheKernelOnceAfterTheInputAndBeforeTheDuration) {
    const ConstantRecording<TWCombFilterReverb, TWCombFilterReverbAudioUnit> combSeam;
    const ConstantRecording<TWFlatFrequencyResponseReverb, TWFlatFrequencyResponseReverbAudioUnit> flatSeam;
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "comb");
        // Cleared on each pass, as exactly one constant call is expected for each node.
        delaynodes::constantCalls().clear();
        const auto source = filternodes::testSource(100, 0.1);
        // Must be set before the node is built, because whether this source is connected is noted
        // at the moment the loop duration arrives.
        delaynodes::watchedSource() = source;
        const auto input = kxtest::SourceTWNode::make(source);
        std::shared_ptr<TWNode> node;
        // This plain pointer refers into the node built in one of the branches below. The outer
        // node variable keeps that node alive once the branch's own n is gone.
        const filternodes::RecordingKernel* kernel = nullptr;
        if (flat) {
            const auto n = TWFlatFrequencyResponseReverb::make(input, 0.7, 0.25);
            kernel = &filternodes::recorder(*n);
            node = n;
        } else {
            const auto n = TWCombFilterReverb::make(input, 0.7, 0.25);
            kernel = &filternodes::recorder(*n);
            node = n;
        }
        ASSERT_EQ(delaynodes::constantCalls().size(), 1u);
        const auto call = delaynodes::constantCalls()[0];
        EXPECT_EQ(call.value, 0.25f);
        EXPECT_TRUE(call.inputConnected);
        // The duration is sent at once after it.
        ASSERT_GT(kernel->calls.size(), call.callsBefore);
        EXPECT_EQ(kernel->calls[call.callsBefore], (Call{0, 0.7f, true}));
    }
}

TEST_F(ReverbNode, CombLoopOfAQuarterSecondIsHeardAfterTheNextAllocation) {
    // The comb's loop holds 0.25 × 44100 = 11025 samples: an impulse comes back that late, and
    // again one loop later scaled by 0.001^(0.25 / 1).
    const auto node = TWCombFilterReverb::make(kxtest::SourceTWNode::make(delaynodes::impulseSource({0})), 1, 0.25);
    TWManager::setOutput(node);
    TWManager::start();
    // Renders 22562 frames, enough to include the second echo at frame 22050.
    const auto out = filternodes::renderEngine(2 * 11025 + 512, 4096);
    TWManager::stop();
    for (const auto& channel : out) {
        // Nothing above the threshold may come earlier, so the impulse itself is not passed
        // straight through at frame 0.
        EXPECT_EQ(delaynodes::firstLoud(channel, 1e-6f), 11025u);
        EXPECT_NEAR(channel[11025], 1.0f, 1e-5);
        // The expected level is about 0.178, the loss over one pass of the loop with a duration of
        // 1 s.
        EXPECT_NEAR(channel[22050], std::pow(0.001, 0.25), 1e-4);
    }
}

TEST_F(ReverbNode, StoppedReverbsPassTheirInputAndStartedOnesDoNot) {
    const std::vector<std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)>> makers{
        [](const std::shared_ptr<TWNode>& in) { return TWCostelloReverb::make(in); },
        [](const std::shared_ptr<TWNode>& in) { return TWZitaReverb::make(in); },
        [](const std::shared_ptr<TWNode>& in) { return TWChowningReverb::make(in); },
        [](const std::shared_ptr<TWNode>& in) { return TWCombFilterReverb::make(in); },
        [](const std::shared_ptr<TWNode>& in) { return TWFlatFrequencyResponseReverb::make(in); },
    };
    for (std::size_t m = 0; m < makers.size(); ++m) {
        // The index follows the list above: 0 is Costello, 1 Zita, 2 Chowning, 3 the comb and 4
        // the flat one.
        SCOPED_TRACE(m);
        for (const bool stopped : {true, false}) {
            // Every pass gets a fresh engine, so no node or connection from the previous one is
            // left in the graph.
            TWManager::setEngine(offlineEngine());
            const auto node = makers[m](kxtest::SourceTWNode::make(filternodes::testSource(300, 0.5)));
            TWManager::setOutput(node);
            // The makers return the base type, so stop and isStarted are reached through a cast,
            // checked before use.
            auto* toggle = dynamic_cast<TWToggleable*>(node.get());
            ASSERT_NE(toggle, nullptr);
            if (stopped) toggle->stop();
            EXPECT_EQ(toggle->isStarted(), !stopped);
            TWManager::start();
            const auto out = filternodes::renderEngine(2048);
            TWManager::stop();
            // Samples are compared for exact equality and gathered into one flag, because a
            // started reverb need only differ somewhere, which a check on each sample could not
            // express.
            bool same = true;
            for (const auto& channel : out)
                for (std::size_t i = 0; i < channel.size(); ++i)
                    same = same && channel[i] == filternodes::testSample(300, 0.5, 0, std::int64_t(i), 44100);
            EXPECT_EQ(same, stopped);
        }
    }
}

} // namespace reverb_node_test
