// The phaser node: its tree, the nine arguments sent at once in address order, the ramp
// duration's address, a value stored as given but limited by the kernel, and its sound.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ModulationNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Phaser/TWPhaser.hpp"

namespace phaser_node_test {

using Call = filternodes::SetParameterCall;
using RecordingPhaser = filternodes::ScopedUnitClass<TWPhaser, filternodes::RecordingUnit<TWPhaserAudioUnit>>;

class PhaserNode : public kxtest::ManagerTest {};

TEST_F(PhaserNode, DefaultsReachAddressesZeroToEightAtOnceAndTheRampGoesToNine) {
    // Declared before the node is made, since the recorder read below has to wrap the kernel from
    // the node's build on.
    const RecordingPhaser seam;
    const auto node = TWPhaser::make(kxtest::SourceTWNode::make(filternodes::testSource(440, 0.5)));
    // Listed in address order: the loop below uses each index as the address, so a reordered entry
    // would fail.
    const std::vector<double> defaults{100, 800, 1000, 1.5, 1, 1, 0, 0, 30};
    const std::vector<double> read{node->notchMinimumFrequency(), node->notchMaximumFrequency(), node->notchWidth(),
                                   node->notchFrequency(),        node->vibratoMode(),           node->depth(),
                                   node->feedback(),              node->inverted(),              node->lfoBPM()};
    EXPECT_EQ(read, defaults);
    std::vector<Call> expected;
    for (std::uint64_t a = 0; a < 9; ++a) expected.push_back({a, static_cast<float>(defaults[a]), true});
    auto& recorder = filternodes::recorder(*node);
    // Only the immediate calls are compared, so a ramped call during the build would not show
    // here.
    EXPECT_EQ(modulation_nodes::immediateCalls(recorder.calls), expected);

    // Cleared so that the whole list can be compared: the change must send this one call and
    // nothing else.
    recorder.calls.clear();
    node->setRampDuration(0.02);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{9, 0.02F, false}}));

    // Stored as given, used limited.
    recorder.calls.clear();
    // 8000 is above the kernel's limit of 5000. The node stores 8000 and sends 8000; the limit is
    // applied only behind the recorder.
    node->setNotchWidth(8000);
    EXPECT_EQ(node->notchWidth(), 8000.0);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{2, 8000, false}}));
    // The kernel takes a ramped value up at its next render cycle.
    TWManager::setOutput(node);
    TWManager::start();
    // The limited value can be read after these 64 frames, though a 0.02 s ramp spans 882 frames
    // at 44.1 kHz.
    filternodes::renderEngine(64);
    TWManager::stop();
    // Read from the wrapped kernel, because the recorder's own list holds the value as sent, 8000.
    EXPECT_EQ(recorder.inner().getParameter(2), 5000.0F);
}

TEST_F(PhaserNode, TheTreeCarriesTheRangesAndNamesOfTheTable) {
    EXPECT_EQ(TWPhaser::notchFrequencyRange.lowerBound, 1.1);
    EXPECT_EQ(TWPhaser::lfoBPMRange.upperBound, 360.0);
    const auto node = TWPhaser::make();
    const auto all = node->internalAU()->parameterTree()->allParameters();
    // An assertion that ends the test, because the loop and the checks after it index up to 8.
    ASSERT_EQ(all.size(), 9u);
    const char* identifiers[] = {"notchMinimumFrequency", "notchMaximumFrequency", "notchWidth",
                                 "notchFrequency",        "vibratoMode",           "depth",
                                 "feedback",              "inverted",              "lfoBPM"};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(all[i]->identifier(), identifiers[i]);
        EXPECT_EQ(all[i]->address(), i);
    }
    // The tree holds single precision: 1.1 rounded to a float and widened again gives this number,
    // while the node's own range above keeps the double 1.1.
    EXPECT_EQ(static_cast<double>(all[3]->minValue()), 1.100000023841858);
    EXPECT_EQ(all[3]->unit(), platform::ParameterUnit::Hertz);
    EXPECT_EQ(all[2]->displayName(), "Between 10 and 5000");
    EXPECT_EQ(all[7]->displayName(), "1 or 0");
    EXPECT_EQ(all[4]->displayName(), "Direct or Vibrato (default)");
}

TEST_F(PhaserNode, ItNotchesWhileStartedPassesStoppedAndHostileValuesStayFinite) {
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(700, 0.5));
    const auto node = TWPhaser::make(source);
    // All three are set before the engine starts, so the whole wet render runs under them. The NaN
    // is ignored and the width stays at its default of 1000.
    node->setFeedback(std::numeric_limits<double>::infinity());
    node->setLfoBPM(1e30);
    node->setNotchWidth(std::nan(""));
    EXPECT_EQ(node->notchWidth(), 1000.0);
    TWManager::setOutput(node);
    TWManager::start();
    const auto wet = filternodes::renderEngine(22050);
    // Only the node stops; the engine keeps running, so the source goes on from frame 22050 and
    // the dry comparison starts there.
    node->stop();
    const auto dry = filternodes::renderEngine(2048);
    TWManager::stop();
    double difference = 0;
    for (std::size_t i = 0; i < wet[0].size(); ++i) {
        ASSERT_TRUE(std::isfinite(wet[0][i]) && std::isfinite(wet[1][i]));
        // Largest distance on the left channel between the output and the untouched source at the
        // same frame.
        difference = std::max(difference, double(std::abs(wet[0][i] - filternodes::testSample(700, 0.5, 0, std::int64_t(i), 44100))));
    }
    // A tenth of the source's 0.5 level: a node that merely passed its input would give 0 and
    // fail.
    EXPECT_GT(difference, 0.05);
    for (std::size_t i = 0; i < dry[0].size(); ++i) {
        // Exact from the first frame after the stop, so no tail of the effect may remain.
        ASSERT_EQ(dry[0][i], filternodes::testSample(700, 0.5, 0, std::int64_t(22050 + i), 44100));
    }
}

} // namespace phaser_node_test
