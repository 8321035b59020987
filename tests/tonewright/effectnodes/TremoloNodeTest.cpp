// The tremolo node: the table loaded before the node is returned (one set-up, then every value
// in index order), no reference kept, the gain sweeping at the frequency value on a stereo
// engine, an empty table passing the input through, and the ramp duration's address.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "ModulationNodeTestSupport.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Tremolo/TWTremolo.hpp"

namespace tremolo_node_test {

using Call = filternodes::SetParameterCall;
using RecordingTremolo =
    filternodes::ScopedUnitClass<TWTremolo, modulation_nodes::WaveformRecordingUnit<TWTremoloAudioUnit>>;

// The reference cast throws std::bad_cast if the node was built with an ordinary kernel, so a node
// passed here must be made while a RecordingTremolo is in scope. The result refers into the node's
// own kernel and must not outlive the node.
modulation_nodes::WaveformRecordingKernel& recorder(const TWTremolo& node) {
    return dynamic_cast<modulation_nodes::WaveformRecordingKernel&>(*node.internalAU()->kernel());
}

class TremoloNode : public kxtest::ManagerTest {};

TEST_F(TremoloNode, TheTableIsLoadedValueByValueBeforeTheNodeIsReturnedAndNotKept) {
    const RecordingTremolo seam;
    auto table = std::make_shared<TWTable>(TWTableType::positiveSine, 0.0F, 4096);
    // A weak pointer lets the test see the table die without keeping it alive itself: once `table`
    // is reset below, it expires only if the node has let go too.
    const std::weak_ptr<TWTable> watch = table;
    const auto node = TWTremolo::make(nullptr, 10, 1, table);
    const auto& calls = recorder(*node).waveformCalls;
    // One set-up call carrying the table size, then 4096 values.
    ASSERT_EQ(calls.size(), 4097u);
    EXPECT_TRUE(calls[0].setup);
    EXPECT_EQ(calls[0].index, 4096u);
    // The set-up takes call 0, so value i sits in call i + 1: index 1024, a quarter turn, is call
    // 1025 and must be 1.
    for (std::uint32_t i = 0; i < 4096; ++i) {
        ASSERT_FALSE(calls[i + 1].setup);
        ASSERT_EQ(calls[i + 1].index, i);
        // A positive sine: (1 + sin(2πi/4096)) / 2, computed here.
        ASSERT_NEAR(calls[i + 1].value, (1 + std::sin(2 * std::numbers::pi * i / 4096.0)) / 2, 1e-6);
    }
    table.reset();
    EXPECT_TRUE(watch.expired()) << "the node keeps no reference to its table";

    auto& kernelCalls = recorder(*node).calls;
    EXPECT_EQ(modulation_nodes::immediateCalls(kernelCalls), (std::vector<Call>{{0, 10, true}, {1, 1, true}}));
    // Emptied so that the next comparison sees nothing but the call made by setRampDuration.
    kernelCalls.clear();
    node->setRampDuration(0.01);
    EXPECT_EQ(kernelCalls, (std::vector<Call>{{2, 0.01F, false}}));

    const auto empty = TWTremolo::make(nullptr, 10, 1, std::make_shared<TWTable>(std::vector<float>{}, 0.0F));
    ASSERT_EQ(recorder(*empty).waveformCalls.size(), 1u);
    EXPECT_TRUE(recorder(*empty).waveformCalls[0].setup);
    EXPECT_EQ(recorder(*empty).waveformCalls[0].index, 0u);
}

TEST_F(TremoloNode, AFiveHertzStereoTremoloModulatesAtFiveHertz) {
    struct Case {
        double frequency, depth;
    };
    // The first two cases share a frequency and the first and third share a depth, so an error in
    // either parameter shows up alone.
    for (const Case c : {Case{5, 1}, Case{5, 0.5}, Case{2, 1}}) {
        SCOPED_TRACE(c.frequency);
        TWManager::setEngine(offlineEngine());
        // The checks below read the output as the gain itself, which takes an input that stays at
        // 1.
        const auto source = kxtest::SourceTWNode::make(filternodes::testSource(100, 0, 1));
        const auto node = TWTremolo::make(source, c.frequency, c.depth,
                                          std::make_shared<TWTable>(TWTableType::positiveSine, 0.0F, 4096));
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(88200);
        TWManager::stop();
        for (const auto& channel : out) {
            EXPECT_NEAR(modulation_nodes::sweepFrequency(channel, 4410, 44100), c.frequency, 0.02);
            // The first 4410 frames, 0.1 s, are left out. The remaining 1.9 s still holds 3.8
            // sweeps at 2 Hz, enough to reach both extremes.
            const auto [low, high] = std::minmax_element(channel.begin() + 4410, channel.end());
            // out = 1 − depth × (a positive sine between 0 and 1).
            EXPECT_NEAR(*high, 1.0, 0.01);
            EXPECT_NEAR(*low, 1.0 - c.depth, 0.01);
        }
    }
}

TEST_F(TremoloNode, AnEmptyTableOrAStoppedNodePassesTheInputThrough) {
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(300, 0.5));
    const auto empty = TWTremolo::make(source, 5, 1, std::make_shared<TWTable>(std::vector<float>{}, 0.0F));
    TWManager::setOutput(empty);
    TWManager::start();
    const auto out = filternodes::renderEngine(4096);
    TWManager::stop();
    for (std::size_t i = 0; i < out[0].size(); ++i) {
        // Compared without a tolerance: passing through means the very same samples, not a gain
        // close to 1.
        ASSERT_EQ(out[0][i], filternodes::testSample(300, 0.5, 0, std::int64_t(i), 44100)) << i;
        ASSERT_EQ(out[1][i], out[0][i]);
    }

    TWManager::setEngine(offlineEngine());
    const auto other = kxtest::SourceTWNode::make(filternodes::testSource(300, 0.5));
    const auto stopped = TWTremolo::make(other, 5, 1);
    // Stopped before the engine starts, so the whole render shows the stopped state. The 2048
    // frames cover almost a quarter of a 5 Hz sweep, long enough for a running tremolo to alter
    // the samples.
    stopped->stop();
    EXPECT_FALSE(stopped->isStarted());
    TWManager::setOutput(stopped);
    TWManager::start();
    const auto passed = filternodes::renderEngine(2048);
    TWManager::stop();
    for (std::size_t i = 0; i < passed[0].size(); ++i) {
        ASSERT_EQ(passed[0][i], filternodes::testSample(300, 0.5, 0, std::int64_t(i), 44100)) << i;
    }
}

} // namespace tremolo_node_test
