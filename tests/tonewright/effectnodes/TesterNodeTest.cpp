// The tester node: its description, collecting a count of channel samples (frames × channels)
// while `isStarted` follows the count alone, the digest against md5sum over the same float bytes,
// silence out, counts outside the signed 32-bit range refused, and the node without a unit.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Tonewright/Common/Internals/Testing/TWTester.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/Native/Units/TWTesterAudioUnit.hpp"
#include "tests/support/ChildProcess.hpp"

namespace tester_node_test {

/// Left and right differ, so the interleaving order shows in the digest.
float testerSample(std::uint32_t channel, std::int64_t n) {
    return channel == 0 ? filternodes::testSample(440, 0.5, 0, n, gainnodes::kRate)
                        : filternodes::testSample(660, 0.25, 0.1, n, gainnodes::kRate);
}

std::shared_ptr<kxtest::SourceTWNode> testerSource() {
    return kxtest::SourceTWNode::make(gainnodes::stereoSource(testerSample));
}

/// md5sum's digest of the bytes of those floats, as the machine stores them.
std::string md5sumOf(const std::vector<float>& values) {
    const auto path = kxtest::temporaryPath("tester-md5", ".raw");
    const kxtest::RemoveOnExit remove(path);
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    }
    const auto result = kxtest::runProgram({"md5sum", path.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output.substr(0, 32);
}

class TesterNode : public kxtest::ManagerTest {};

} // namespace tester_node_test

using namespace tester_node_test;

TEST_F(TesterNode, ItCollectsFramesTimesChannelsAndIsStartedFollowsTheCountAlone) {
    const auto& d = TWTester::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("aufx"));
    EXPECT_EQ(d.componentSubType, platform::fourCC("tstr"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    EXPECT_EQ(d.componentFlags, 2u);

    const auto source = testerSource();
    const auto node = TWTester::make(source, 1000);
    EXPECT_EQ(platform::ComponentRegistry::shared().components(d).back().name, "Local TWTester");
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->testedNode(), nullptr) << "a plain source is not toggleable";
    EXPECT_EQ(node->token(), nullptr);
    EXPECT_EQ(node->totalSamples(), 1000);
    ASSERT_EQ(source->connectionPoints().size(), 1u);
    EXPECT_EQ(source->connectionPoints()[0].node, node->avAudioUnit());

    TWManager::setOutput(node);
    TWManager::start();
    EXPECT_TRUE(node->isStarted());
    // 200 frames: 400 samples. Stopped for the next 100 frames: nothing collected, still started.
    filternodes::renderEngine(200, 100);
    EXPECT_EQ(node->internalAU()->samples(), 400);
    node->stop();
    filternodes::renderEngine(100);
    EXPECT_EQ(node->internalAU()->samples(), 400);
    EXPECT_TRUE(node->isStarted());
    node->start();
    // 299 more frames leave one frame to go; the next completes 500 frames.
    filternodes::renderEngine(299, 100);
    EXPECT_EQ(node->internalAU()->samples(), 998);
    EXPECT_TRUE(node->isStarted());
    const auto out = filternodes::renderEngine(512);
    EXPECT_EQ(node->internalAU()->samples(), 1000);
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_FALSE(node->isStarted());
    TWManager::stop();
    for (const auto& channel : out) {
        for (float x : channel) ASSERT_EQ(x, 0.0f);
    }

    // A toggleable input is kept as the tested node.
    const auto tracker = TWAmplitudeTracker::make();
    EXPECT_EQ(node->testedNode(), nullptr);
    EXPECT_EQ(TWTester::make(tracker, 10)->testedNode(), std::static_pointer_cast<TWToggleable>(tracker));
}

TEST_F(TesterNode, TheDigestIsThatOfTheInterleavedFloatBytes) {
    const auto render = [this] {
        TWManager::setEngine(offlineEngine());
        const auto node = TWTester::make(testerSource(), 1000);
        TWManager::setOutput(node);
        TWManager::start();
        const std::string partial = (filternodes::renderEngine(100), node->MD5());
        filternodes::renderEngine(1000);
        const std::string full = node->MD5();
        TWManager::stop();
        return std::make_pair(partial, full);
    };
    const auto [partial, first] = render();
    const auto [partialAgain, second] = render();
    EXPECT_EQ(first, second);
    EXPECT_EQ(partial, partialAgain);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;

    // Frame by frame, left then right; after 100 frames the rest of the collection is still 0.
    std::vector<float> expected;
    for (std::int64_t n = 0; n < 500; ++n) {
        expected.push_back(testerSample(0, n));
        expected.push_back(testerSample(1, n));
    }
    EXPECT_EQ(first, md5sumOf(expected));
    std::fill(expected.begin() + 200, expected.end(), 0.0f);
    EXPECT_EQ(partial, md5sumOf(expected));
}

TEST_F(TesterNode, CountsOutsideTheSignedRangeAreRefusedAndWithoutAUnitTheDigestIsEmpty) {
    const std::int64_t refused[] = {std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1,
                                    std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1,
                                    std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t count : refused) {
        SCOPED_TRACE(count);
        capture.clear();
        const auto input = kxtest::EffectNode::make();
        const auto node = TWTester::make(input, count);
        EXPECT_EQ(node->internalAU(), nullptr);
        EXPECT_EQ(node->totalSamples(), count);
        EXPECT_TRUE(input->connectionPoints().empty());
        EXPECT_EQ(logCount("is outside the signed 32-bit range"), 1u);
        EXPECT_EQ(node->MD5(), "");
        EXPECT_FALSE(node->isStarted());
    }

    // A negative count in range builds the unit, which collects nothing.
    const auto negative = TWTester::make(nullptr, -5);
    ASSERT_NE(negative->internalAU(), nullptr);
    EXPECT_FALSE(negative->isStarted());
    EXPECT_EQ(negative->MD5(), "");

    const filternodes::ScopedUnitClass<TWTester, TWDCBlockAudioUnit> otherClass;
    const auto node = TWTester::make(testerSource(), 1000);
    EXPECT_EQ(node->internalAU(), nullptr);
    EXPECT_EQ(node->MD5(), "");
    EXPECT_FALSE(node->isStarted());
    node->start();
    node->stop();
    EXPECT_FALSE(node->isStarted());
}
