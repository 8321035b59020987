// The frequency tracker node: its description, the hop size reaching the unit before it sets up
// its tracker, a stereo 440 Hz sine read at 440 Hz while the audio passes unchanged, the same
// sine read alike in mono and stereo formats, counts outside the unit's unsigned 32-bit range and
// hops the tracker cannot work with refused, and the node without a unit.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Analysis/FrequencyTracker/TWFrequencyTracker.hpp"
#include "Tonewright/Native/Units/TWFrequencyTrackerAudioUnit.hpp"

namespace frequency_tracker_node_test {

std::shared_ptr<kxtest::SourceTWNode> sine440() {
    return kxtest::SourceTWNode::make(filternodes::testSource(440, 0.5));
}

class FrequencyTrackerNode : public kxtest::ManagerTest {};

} // namespace frequency_tracker_node_test

using namespace frequency_tracker_node_test;

TEST_F(FrequencyTrackerNode, DescriptionRegistrationAndConnection) {
    const auto& d = TWFrequencyTracker::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("aufx"));
    EXPECT_EQ(d.componentSubType, platform::fourCC("ptrk"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    EXPECT_EQ(d.componentFlags, 2u);
    EXPECT_EQ(d.componentFlagsMask, 0u);

    const auto input = kxtest::EffectNode::make();
    const auto node = TWFrequencyTracker::make(input);
    EXPECT_EQ(platform::ComponentRegistry::shared().components(d).back().name, "Local TWFrequencyTracker");
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->avAudioUnit()->auAudioUnit(), node->internalAU());
    ASSERT_EQ(input->connectionPoints().size(), 1u);
    EXPECT_EQ(input->connectionPoints()[0].node, node->avAudioUnit());
    EXPECT_TRUE(node->isStarted());
    node->stop();
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_TRUE(node->isStarted());
}

TEST_F(FrequencyTrackerNode, AStereoSineReadsItsOwnFrequencyAndPassesUnchanged) {
    // The tracker sees the mean of each stereo frame at 44.1 kHz: 440 Hz, not twice or half of it.
    // The hop reached the unit before it set up its tracker.
    struct Case {
        std::int64_t hopSize;
        std::int64_t peakCount;
        double expected;
    };
    const Case cases[] = {{4096, 20, 440}, {512, 20, 440}, {1024, 10, 440}, {256, 20, 440}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hop " << c.hopSize << ", peaks " << c.peakCount);
        TWManager::setEngine(offlineEngine());
        const auto node = TWFrequencyTracker::make(sine440(), c.hopSize, c.peakCount);
        ASSERT_NE(node->internalAU(), nullptr);
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(44100);
        EXPECT_NEAR(node->frequency(), c.expected, 2.0);
        EXPECT_EQ(node->frequency(), double(node->internalAU()->frequency()));
        EXPECT_EQ(node->amplitude(), double(node->internalAU()->amplitude()));
        EXPECT_GT(node->amplitude(), 0.0);
        ASSERT_EQ(out.size(), 2u);
        for (const auto& channel : out) {
            for (std::size_t n = 0; n < channel.size(); ++n) {
                ASSERT_EQ(channel[n], filternodes::testSample(440, 0.5, 0, std::int64_t(n), gainnodes::kRate)) << n;
            }
        }
        // Stopped, the amplitude reads 0 and the audio still passes.
        node->stop();
        const auto stopped = filternodes::renderEngine(1024);
        TWManager::stop();
        EXPECT_EQ(node->amplitude(), 0.0);
        for (std::size_t n = 0; n < stopped[0].size(); ++n) {
            ASSERT_EQ(stopped[0][n], filternodes::testSample(440, 0.5, 0, std::int64_t(44100 + n), gainnodes::kRate));
        }
    }
}

TEST_F(FrequencyTrackerNode, MonoAndStereoFormatsReadTheSameFrequencyAndAmplitude) {
    // The same sine on one channel and on two: the node's values need no channel-count factor, so
    // both formats read 440 Hz and the same amplitude.
    double frequency[2] = {};
    double amplitude[2] = {};
    for (const std::uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        TWSettings::setChannelCount(channels);
        ASSERT_EQ(TWSettings::audioFormat().channelCount(), channels);
        TWManager::setEngine(offlineEngine());
        const auto node = TWFrequencyTracker::make(sine440());
        ASSERT_NE(node->internalAU(), nullptr);
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(44100);
        TWManager::stop();
        ASSERT_EQ(out.size(), channels);
        EXPECT_EQ(out.back()[1000], filternodes::testSample(440, 0.5, 0, 1000, gainnodes::kRate));
        frequency[channels - 1] = node->frequency();
        amplitude[channels - 1] = node->amplitude();
        EXPECT_NEAR(frequency[channels - 1], 440.0, 2.0);
        EXPECT_GT(amplitude[channels - 1], 0.0);
    }
    EXPECT_EQ(frequency[1], frequency[0]);
    EXPECT_EQ(amplitude[1], amplitude[0]);
}

TEST_F(FrequencyTrackerNode, CountsOutsideTheUnsignedRangeAreRefusedAndTheLimitsRender) {
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::int64_t hopSize;
        std::int64_t peakCount;
    };
    const Case refused[] = {{-1, 20},
                            {kMax + 1, 20},
                            {4096, -5},
                            {4096, std::int64_t{1} << 40},
                            {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}};
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << "hop " << c.hopSize << ", peaks " << c.peakCount);
        capture.clear();
        const auto input = kxtest::EffectNode::make();
        const auto node = TWFrequencyTracker::make(input, c.hopSize, c.peakCount);
        EXPECT_EQ(node->internalAU(), nullptr);
        EXPECT_EQ(node->avAudioUnit(), nullptr);
        EXPECT_TRUE(input->connectionPoints().empty());
        EXPECT_GE(logCount("is outside 0 … 4294967295"), 1u);
        EXPECT_EQ(node->frequency(), 0.0);
        EXPECT_FALSE(node->isStarted());
    }

    // The peak count's bounds themselves are taken (no analysis finds more than 2H peaks), and the
    // audio passes.
    for (const std::int64_t bound : {std::int64_t{0}, kMax}) {
        SCOPED_TRACE(bound);
        TWManager::setEngine(offlineEngine());
        const auto node = TWFrequencyTracker::make(sine440(), 4096, bound);
        ASSERT_NE(node->internalAU(), nullptr);
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(8192);
        TWManager::stop();
        EXPECT_EQ(out[1][100], filternodes::testSample(440, 0.5, 0, 100, gainnodes::kRate));
    }
}

TEST_F(FrequencyTrackerNode, AHopTheTrackerCannotWorkWithIsRefusedWithAnErrorAndNoUnit) {
    // Such a hop would build a unit whose tracker never starts: 0 Hz for ever.
    const std::int64_t refused[] = {0, 1, 32, 63, 100, 3000, 4095, 5000, 8192, std::numeric_limits<std::uint32_t>::max()};
    for (const std::int64_t hop : refused) {
        SCOPED_TRACE(hop);
        capture.clear();
        const auto input = kxtest::EffectNode::make();
        const auto node = TWFrequencyTracker::make(input, hop, 20);
        EXPECT_EQ(node->internalAU(), nullptr);
        EXPECT_EQ(node->avAudioUnit(), nullptr);
        EXPECT_TRUE(input->connectionPoints().empty());
        const std::string line =
            "TWFrequencyTracker: hop size " + std::to_string(hop) + " is not one the tracker works with";
        ASSERT_EQ(logCount(line), 1u);
        for (const platform::LogEntry& entry : capture.entries()) {
            if (entry.message.find(line) != std::string::npos) {
                EXPECT_EQ(entry.type, platform::LogType::Error);
            }
        }
        EXPECT_EQ(node->frequency(), 0.0);
        EXPECT_FALSE(node->isStarted());
    }
    // Every hop the tracker works with builds a unit.
    for (std::int64_t hop = 64; hop <= 4096; hop *= 2) {
        SCOPED_TRACE(hop);
        capture.clear();
        const auto node = TWFrequencyTracker::make(nullptr, hop, 20);
        EXPECT_NE(node->internalAU(), nullptr);
        EXPECT_EQ(logCount("is not one the tracker works with"), 0u);
    }
}

TEST_F(FrequencyTrackerNode, WithoutAUnitItReadsZero) {
    const filternodes::ScopedUnitClass<TWFrequencyTracker, TWDCBlockAudioUnit> otherClass;
    const auto node = TWFrequencyTracker::make(nullptr, 512, 10);
    EXPECT_EQ(node->internalAU(), nullptr);
    EXPECT_EQ(node->frequency(), 0.0);
    EXPECT_EQ(node->amplitude(), 0.0);
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_FALSE(node->isStarted());
}
