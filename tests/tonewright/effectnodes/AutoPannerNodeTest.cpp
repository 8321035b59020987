// The auto-panner node: the table kept in waveform() and loaded into the kernel before the node
// is returned, what building sends, and the pan sweeping the two sides in opposition.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModulationNodeTestSupport.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AutoPanner/TWAutoPanner.hpp"

namespace auto_panner_node_test {

using Call = filternodes::SetParameterCall;
using RecordingAutoPanner =
    filternodes::ScopedUnitClass<TWAutoPanner, modulation_nodes::WaveformRecordingUnit<TWAutoPannerAudioUnit>>;

class AutoPannerNode : public kxtest::ManagerTest {};

TEST_F(AutoPannerNode, KeepsItsTableAndLoadsItBeforeItIsReturned) {
    const RecordingAutoPanner seam;
    const auto table = std::make_shared<TWTable>(std::vector<float>{0.0F, 0.25F, 1.0F, 0.5F}, 0.0F);
    const auto node = TWAutoPanner::make(nullptr, 10, 1, table);
    EXPECT_EQ(node->waveform(), table);
    auto& kernel = dynamic_cast<modulation_nodes::WaveformRecordingKernel&>(*node->internalAU()->kernel());
    ASSERT_EQ(kernel.waveformCalls.size(), 5u);
    EXPECT_TRUE(kernel.waveformCalls[0].setup);
    EXPECT_EQ(kernel.waveformCalls[0].index, 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(kernel.waveformCalls[i + 1].index, i);
        EXPECT_EQ(kernel.waveformCalls[i + 1].value, table->content()[i]);
    }
    EXPECT_EQ(modulation_nodes::immediateCalls(kernel.calls), (std::vector<Call>{{0, 10, true}, {1, 1, true}}));
    kernel.calls.clear();
    node->setRampDuration(0.3);
    EXPECT_EQ(kernel.calls, (std::vector<Call>{{2, 0.3F, false}}));
}

TEST_F(AutoPannerNode, ThePanSweepsTheSidesInOppositionAtTheFrequency) {
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(100, 0, 0.5));
    const auto node = TWAutoPanner::make(source, 4, 1, std::make_shared<TWTable>(TWTableType::positiveSine, 0.0F, 4096));
    TWManager::setOutput(node);
    TWManager::start();
    const auto out = filternodes::renderEngine(44100);
    TWManager::stop();
    // Sampled every quarter of the sweep's period: when one side is loud the other is quiet.
    double correlation = 0;
    for (std::size_t i = 4410; i < 44100; ++i) {
        ASSERT_TRUE(std::isfinite(out[0][i]) && std::isfinite(out[1][i]));
        correlation += (out[0][i] - 0.25) * (out[1][i] - 0.25);
    }
    EXPECT_LT(correlation, 0.0);
    const auto [low, high] = std::minmax_element(out[0].begin() + 4410, out[0].end());
    EXPECT_GT(*high - *low, 0.2) << "the left side's level moves";
    // The oscillator reads the table at the frequency value: each side's level sweeps at 4 Hz.
    EXPECT_NEAR(modulation_nodes::sweepFrequency(out[0], 4410, 44100), 4.0, 0.02);
    EXPECT_NEAR(modulation_nodes::sweepFrequency(out[1], 4410, 44100), 4.0, 0.02);
}

} // namespace auto_panner_node_test
