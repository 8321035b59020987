// What every filter-synth node shares: hostile values never crash or reach the audio as NaN,
// and the construction values reach the unit's named setters in argument order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace filter_synth_node_family_test {

/// While it lives, records every named setter call that nodes of type Node make.
template <typename Node>
struct SetterLog {
    struct Entry {
        std::string setter;
        float value;
    };
    SetterLog() {
        Node::setSetterObserverForTesting(
            [this](const Node&, const char* setter, float value) { entries.push_back({setter, value}); });
    }
    ~SetterLog() { Node::setSetterObserverForTesting({}); }
    SetterLog(const SetterLog&) = delete;
    SetterLog& operator=(const SetterLog&) = delete;
    std::vector<Entry> entries;
};

class FilterSynthNodeFamily : public kxtest::ManagerTest {
protected:
    /// Renders the shared engine offline; both channels, interleaved.
    static std::vector<float> renderEngine(std::uint32_t frames) {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        std::vector<float> out;
        for (std::uint32_t done = 0; done < frames;) {
            const auto n = std::min(kxtest::kMaximumFrames, frames - done);
            EXPECT_EQ(engine()->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
            for (std::uint32_t c = 0; c < buffer->format().channelCount(); ++c) {
                out.insert(out.end(), buffer->floatChannelData()[c], buffer->floatChannelData()[c] + n);
            }
            done += n;
        }
        return out;
    }

    /// Hostile writes and notes on a node, then a render through the engine: every sample is
    /// finite and the node keeps its previous value where it refused one.
    template <typename Node>
    void playHostile(const std::shared_ptr<Node>& node) {
        output_ = node;
        const double cutoff = node->filterCutoffFrequency();
        node->setFilterCutoffFrequency(std::nan(""));
        EXPECT_EQ(node->filterCutoffFrequency(), cutoff) << "NaN is refused";
        node->setRampDuration(std::nan(""));
        EXPECT_FALSE(std::isnan(node->rampDuration()));

        TWManager::setOutput(node);
        TWManager::start();
        node->setAttackDuration(0.001);
        node->setPitchBend(1e300);
        EXPECT_EQ(node->pitchBend(), 1e300) << "stored unchanged; the unit clamps";
        node->setVibratoDepth(1e30);
        node->setVibratoRate(-1e30);
        node->setFilterResonance(std::numeric_limits<double>::infinity());
        node->play(60, 255, std::nan(""), 0);
        node->play(61, 127, 1e30, 0);
        node->play(62, 200, -1e300, 300 % 256);
        node->play(200, 127, 440, 0);
        node->stop(255);
        const auto samples = renderEngine(8192);
        std::size_t nonFinite = 0;
        for (float x : samples) nonFinite += std::isfinite(x) ? 0 : 1;
        EXPECT_EQ(nonFinite, 0u);
        node->setPitchBend(0);
        node->setVibratoDepth(0);
        node->setFilterResonance(0);
        node->play(64, 127, 330, 0);
        const auto after = renderEngine(4096);
        double sum = 0;
        for (float x : after) sum += double{x} * x;
        EXPECT_TRUE(std::isfinite(sum));
        EXPECT_GT(sum, 0.0) << "the synth still plays";
        TWManager::stop();
    }

    std::shared_ptr<TWPolyphonicNode> output_;
};

} // namespace filter_synth_node_family_test

using filter_synth_node_family_test::FilterSynthNodeFamily;
using filter_synth_node_family_test::SetterLog;

TEST_F(FilterSynthNodeFamily, PulseWidthNodeSurvivesHostileValues) {
    playHostile(TWPWMOscillatorFilterSynth::make());
}

TEST_F(FilterSynthNodeFamily, NaNArgumentsKeepTheDefaultsAndHugeOnesSaturate) {
    SetterLog<TWPWMOscillatorFilterSynth> log;
    const auto node = TWPWMOscillatorFilterSynth::make({.pulseWidth = std::nan(""), .filterCutoffFrequency = 1e300});
    EXPECT_EQ(node->pulseWidth(), 0.5);
    EXPECT_EQ(node->filterCutoffFrequency(), 1e300);
    ASSERT_EQ(log.entries.size(), 19u);
    EXPECT_EQ(log.entries[0].setter, "setPulseWidth");
    EXPECT_EQ(log.entries[0].value, 0.5f);
    EXPECT_EQ(log.entries[8].setter, "setFilterCutoffFrequency");
    EXPECT_EQ(log.entries[8].value, std::numeric_limits<float>::max());
    EXPECT_EQ(node->internalAU()->filterCutoffFrequency(), 22050.0f) << "the unit clamps";
}
