// The chorus and flanger nodes: constants widened from single precision, the trees (the chorus
// mode at address 5, after the ramp duration), what building sends, the integer chorus mode's
// setter, the ramp duration's address and unclamped values, and the effect heard or bypassed.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModulationNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Chorus/TWChorus.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Flanger/TWFlanger.hpp"

namespace chorus_flanger_node_test {

using Call = filternodes::SetParameterCall;
using RecordingChorus = filternodes::ScopedUnitClass<TWChorus, filternodes::RecordingUnit<TWChorusAudioUnit>>;
using RecordingFlanger = filternodes::ScopedUnitClass<TWFlanger, filternodes::RecordingUnit<TWFlangerAudioUnit>>;

// Checks the chorus and flanger nodes side by side, from their constants and parameter trees to
// recorded setter calls and rendered sound. The recording tests swap in a unit that logs each call
// as address, value and an at-once flag and still passes it to an inner kernel, so both the call
// and its result can be read. Logs are cleared between steps, and a scoped unit class has to be in
// place before the node is built. The last test uses the real units on an offline engine.
class ChorusFlangerNode : public kxtest::ManagerTest {};

TEST_F(ChorusFlangerNode, ConstantsAreSinglePrecisionValuesWidened) {
    // 0.1F widened to double gives this value. A constant written as the double 0.1 would fail the
    // exact comparison, as would 0.95 in place of 0.949999988079071.
    EXPECT_EQ(TWChorus::frequencyRange.lowerBound, 0.10000000149011612);
    EXPECT_EQ(TWChorus::frequencyRange.upperBound, 10.0);
    EXPECT_EQ(TWChorus::feedbackRange.lowerBound, 0.0);
    EXPECT_EQ(TWChorus::feedbackRange.upperBound, 0.949999988079071);
    EXPECT_EQ(TWFlanger::feedbackRange.lowerBound, -0.949999988079071);
    EXPECT_EQ(TWFlanger::feedbackRange.upperBound, 0.949999988079071);
    EXPECT_EQ(TWFlanger::frequencyRange.lowerBound, 0.10000000149011612);
    EXPECT_EQ(TWChorus::defaultDryWetMix, 0.25);
    EXPECT_EQ(TWFlanger::defaultDryWetMix, 0.5);
    EXPECT_EQ(TWChorus::defaultChorusMode, 0);
    EXPECT_EQ(TWChorus::ComponentDescription.componentSubType, platform::fourCC("chrs"));
    EXPECT_EQ(TWFlanger::ComponentDescription.componentSubType, platform::fourCC("flgr"));
}

TEST_F(ChorusFlangerNode, TheChorusTreeHoldsFiveParametersWithTheModeAtAddressFive) {
    const auto node = TWChorus::make();
    ASSERT_NE(node->internalAU(), nullptr);
    const auto tree = node->internalAU()->parameterTree();
    ASSERT_NE(tree, nullptr);
    struct Row {
        const char* identifier;
        const char* name;
        std::uint64_t address;
        float min, max, value;
        platform::ParameterUnit unit;
    };
    const Row rows[] = {
        {"frequency", "Frequency (Hz)", 0, 0.1F, 10, 1, platform::ParameterUnit::Hertz},
        {"depth", "Depth 0-1", 1, 0, 1, 0.25F, platform::ParameterUnit::Generic},
        {"feedback", "Feedback 0-1", 2, 0, 0.95F, 0, platform::ParameterUnit::Generic},
        {"dryWetMix", "Dry Wet Mix 0-1", 3, 0, 1, 0.25F, platform::ParameterUnit::Generic},
        {"chorusMode", "Chorus Mode", 5, 0, 3, 0, platform::ParameterUnit::Indexed},
    };
    const auto all = tree->allParameters();
    // Ends the test on a wrong count, since the loop indexes five entries and the line after it
    // reads all[4].
    ASSERT_EQ(all.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].identifier);
        EXPECT_EQ(all[i]->identifier(), rows[i].identifier);
        EXPECT_EQ(all[i]->displayName(), rows[i].name);
        EXPECT_EQ(all[i]->address(), rows[i].address);
        // Both sides are floats here, so 0.1F and 0.95F compare exactly without widening.
        EXPECT_EQ(all[i]->minValue(), rows[i].min);
        EXPECT_EQ(all[i]->maxValue(), rows[i].max);
        EXPECT_EQ(all[i]->value(), rows[i].value);
        EXPECT_EQ(all[i]->unit(), rows[i].unit);
    }
    // Compares pointers: the node hands out the very parameter object the tree holds, not a copy
    // with equal fields.
    EXPECT_EQ(node->chorusModeParameter(), all[4]);

    const auto flanger = TWFlanger::make();
    const auto flangerParameters = flanger->internalAU()->parameterTree()->allParameters();
    ASSERT_EQ(flangerParameters.size(), 4u);
    // The flanger accepts negative feedback down to −0.95, where the chorus row above starts at 0.
    EXPECT_EQ(flangerParameters[2]->minValue(), -0.95F);
    EXPECT_EQ(flangerParameters[2]->displayName(), "Feedback 0-1");
    EXPECT_EQ(flangerParameters[3]->value(), 0.5F);
}

TEST_F(ChorusFlangerNode, BuildingSendsTheArgumentsAtOnceToTheirAddresses) {
    {
        // Lives in an inner block, so the chorus replacement ends before the flanger part begins.
        const RecordingChorus seam;
        const auto chorus = TWChorus::make();
        EXPECT_EQ(chorus->frequency(), 1.0);
        EXPECT_EQ(chorus->depth(), 0.25);
        EXPECT_EQ(chorus->feedback(), 0.0);
        EXPECT_EQ(chorus->dryWetMix(), 0.25);
        EXPECT_EQ(chorus->chorusMode(), 0);
        // The arguments arrive in address order, 0 to 3 and then 5. Address 4, the ramp duration,
        // is not among the values set at once.
        EXPECT_EQ(modulation_nodes::immediateCalls(filternodes::recorder(*chorus).calls),
                  (std::vector<Call>{{0, 1, true}, {1, 0.25F, true}, {2, 0, true}, {3, 0.25F, true}, {5, 0, true}}));
        // All five arguments differ from the defaults and from each other, so two swapped
        // addresses would show.
        const auto other = TWChorus::make(nullptr, 2, 0.5, 0.3, 0.75, 3);
        EXPECT_EQ(modulation_nodes::immediateCalls(filternodes::recorder(*other).calls),
                  (std::vector<Call>{{0, 2, true}, {1, 0.5F, true}, {2, 0.3F, true}, {3, 0.75F, true}, {5, 3, true}}));
        // Read from the inner kernel, which shows that the recorder passes the mode on as well as
        // logging it.
        EXPECT_EQ(filternodes::recorder(*other).inner().getParameter(5), 3.0F);
    }
    const RecordingFlanger seam;
    const auto flanger = TWFlanger::make();
    EXPECT_EQ(flanger->dryWetMix(), 0.5);
    EXPECT_EQ(modulation_nodes::immediateCalls(filternodes::recorder(*flanger).calls),
              (std::vector<Call>{{0, 1, true}, {1, 0.25F, true}, {2, 0, true}, {3, 0.5F, true}}));
}

TEST_F(ChorusFlangerNode, SettersForwardUnclampedValuesTheModeOnlyWhenItChangesAndTheRampToFour) {
    const RecordingChorus chorusSeam;
    const RecordingFlanger flangerSeam;
    const auto chorus = TWChorus::make();
    const auto flanger = TWFlanger::make();
    auto& c = filternodes::recorder(*chorus);
    auto& f = filternodes::recorder(*flanger);
    // Drops the calls made while building, so the exact comparisons below see the setters alone.
    c.calls.clear();
    f.calls.clear();

    chorus->setChorusMode(2);
    EXPECT_EQ(chorus->chorusMode(), 2);
    // The setter updates the tree's parameter as well as the node's own integer, and the kernel
    // receives the mode as a float.
    EXPECT_EQ(chorus->chorusModeParameter()->value(), 2.0F);
    EXPECT_EQ(c.calls, (std::vector<Call>{{5, 2, false}}));
    chorus->setChorusMode(2);
    EXPECT_EQ(c.calls.size(), 1u) << "an equal mode sends nothing";
    EXPECT_EQ(c.inner().getParameter(5), 2.0F);

    c.calls.clear();
    chorus->setRampDuration(0.05);
    flanger->setRampDuration(0.05);
    EXPECT_EQ(c.calls, (std::vector<Call>{{4, 0.05F, false}}));
    EXPECT_EQ(f.calls, (std::vector<Call>{{4, 0.05F, false}}));
    // Address 4 sits next to the mode's address 5, so a ramp duration sent one address too far
    // would overwrite the mode.
    EXPECT_EQ(c.inner().getParameter(5), 2.0F) << "the ramp duration leaves the mode alone";

    c.calls.clear();
    f.calls.clear();
    // −0.5 lies inside the flanger's range but below the chorus minimum of 0, and the 1.5 mix is
    // above its maximum of 1. The nodes store and send them all unchanged.
    chorus->setFeedback(-0.5);
    flanger->setFeedback(-0.5);
    chorus->setDryWetMix(1.5);
    EXPECT_EQ(chorus->feedback(), -0.5);
    EXPECT_EQ(flanger->feedback(), -0.5);
    EXPECT_EQ(chorus->dryWetMix(), 1.5);
    EXPECT_EQ(c.calls, (std::vector<Call>{{2, -0.5F, false}, {3, 1.5F, false}}));
    EXPECT_EQ(f.calls, (std::vector<Call>{{2, -0.5F, false}}));

    // Without a set-up kernel the mode goes by address, at once.
    c.reportsSetUp = false;
    c.calls.clear();
    // Mode 1 differs from the stored 2; an equal mode would be skipped and leave the log empty.
    chorus->setChorusMode(1);
    EXPECT_EQ(c.calls, (std::vector<Call>{{5, 1, true}}));
}

TEST_F(ChorusFlangerNode, TheEffectIsHeardWhileStartedAndStoppedItPassesTheInputThrough) {
    for (const bool chorus : {true, false}) {
        SCOPED_TRACE(chorus ? "chorus" : "flanger");
        // Each pass gets a fresh engine, so the source starts at frame 0 and the frame numbers
        // below hold for both effects.
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(filternodes::testSource(1000, 0.5));
        std::shared_ptr<TWNode> node;
        // Captures the concrete node, so the shared code below can stop either type while holding
        // it as a plain TWNode.
        std::function<void()> stop;
        if (chorus) {
            // Frequency 1 Hz, full depth, no feedback, fully wet: no dry signal is mixed in to
            // hide the difference from the input.
            auto n = TWChorus::make(source, 1, 1, 0, 1);
            stop = [n] { n->stop(); };
            node = n;
        } else {
            auto n = TWFlanger::make(source, 1, 1, 0, 1);
            stop = [n] { n->stop(); };
            node = n;
        }
        TWManager::setOutput(node);
        TWManager::start();
        // 8192 frames at 44.1 kHz last about 0.19 s, a little under a fifth of one 1 Hz sweep.
        const auto wet = filternodes::renderEngine(8192);
        stop();
        const auto dry = filternodes::renderEngine(4096);
        TWManager::stop();
        double difference = 0;
        // The first 2048 frames are left out, so a start-up difference alone cannot satisfy the
        // check.
        for (std::size_t i = 2048; i < 8192; ++i) {
            difference = std::max(difference, double(std::abs(wet[0][i] - filternodes::testSample(1000, 0.5, 0, std::int64_t(i), 44100))));
        }
        EXPECT_GT(difference, 0.05) << "a fully wet, swept delay differs from the input";
        for (std::size_t i = 0; i < dry[0].size(); ++i) {
            // Stopping the node doesn't rewind the source, so this render starts at source frame
            // 8192. Equality is exact because the samples pass through untouched.
            ASSERT_EQ(dry[1][i], filternodes::testSample(1000, 0.5, 0, std::int64_t(8192 + i), 44100)) << i;
        }
    }
}

} // namespace chorus_flanger_node_test
