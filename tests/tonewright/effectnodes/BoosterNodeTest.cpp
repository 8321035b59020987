// The booster node: what its initializer and setters send to the kernel, `gain` kept together
// with both sides, the failure path, and the rendered gains.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"

namespace booster_node_test {

using gainnodes::Call;
using RecordingBooster = filternodes::ScopedUnitClass<TWBooster, gainnodes::GainRecordingUnit<TWBoosterAudioUnit>>;

// Drives booster nodes through their setters and compares what arrives at a recording unit, or
// what comes out of the engine, with exact expectations. A recorded call is an address, a value
// and a flag: true for a value set at once, false for one sent through the ramped path. The
// recording tests put the unit class in place first, build the node, then mostly clear the log so
// that construction calls don't count. TearDown puts the shared ramp duration back, because a node
// takes it over when it is built.
class BoosterNode : public kxtest::ManagerTest {
protected:
    void TearDown() override {
        TWSettings::setRampDuration(0.0002);
        kxtest::ManagerTest::TearDown();
    }
};

} // namespace booster_node_test

using namespace booster_node_test;

TEST_F(BoosterNode, BuiltWithGainTwoSendsBothGainsTheRampDurationThenTheRampType) {
    // Has to exist before make(), because the node picks up its unit class while it is being
    // built, and recorder() needs the recording one.
    const RecordingBooster seam;
    // Set before make(): the node copies this value at construction, which is why 0.05 shows up
    // below at address 2 and in rampDuration().
    TWSettings::setRampDuration(0.05);
    const auto node = TWBooster::make(nullptr, 2);

    const auto& d = TWBooster::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("aufx"));
    EXPECT_EQ(d.componentSubType, platform::fourCC("bstr"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    const auto found = platform::ComponentRegistry::shared().components(d);
    // An assertion that ends the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name, "Local TWBooster");

    // The tree's starting values (ramped), then the arguments at once, the ramp duration at once
    // and the ramp type through the ramped path.
    const std::vector<Call> expected{{0, 1.0f, false}, {1, 1.0f, false}, {0, 2.0f, true},
                                     {1, 2.0f, true},  {2, 0.05f, true}, {3, 0.0f, false}};
    // Vector equality checks order and count as well as values, so an extra, missing or swapped
    // call fails too.
    EXPECT_EQ(gainnodes::recorder(*node).calls, expected);
    EXPECT_EQ(node->internalAU()->rampType, 0);

    EXPECT_EQ(node->leftGain(), 2.0);
    EXPECT_EQ(node->rightGain(), 2.0);
    EXPECT_EQ(node->gain(), 2.0) << "gain holds the argument";
    // 20 × log10(2) is about 6.02 dB; the tolerance allows for rounding in the logarithm.
    EXPECT_NEAR(node->dB(), 20 * std::log10(2.0), 1e-12);
    // Exact equality shows that the node keeps the double it was given. The 0.05f sent to the
    // unit, widened back, would not equal 0.05.
    EXPECT_EQ(node->rampDuration(), 0.05);
    EXPECT_EQ(node->rampType(), TWSettings::RampType::linear);
    EXPECT_TRUE(node->isStarted());
    // Checked with ASSERT because the lines below dereference the parameters.
    ASSERT_NE(node->leftGainParameter(), nullptr);
    EXPECT_EQ(node->leftGainParameter()->displayName(), "Left Boosting Amount");
    EXPECT_EQ(node->rightGainParameter()->displayName(), "Right Boosting Amount");
    EXPECT_EQ(node->rightGainParameter()->maxValue(), 2.0f);
    EXPECT_EQ(node->rightGainParameter()->unit(), platform::ParameterUnit::LinearGain);
}

// The setter compares with the stored gain, so each step below depends on the value the step
// before it left behind.
TEST_F(BoosterNode, GainMovesBothSidesAndIsSkippedOnlyWhenItReallyIsEqual) {
    const RecordingBooster seam;
    const auto node = TWBooster::make(nullptr, 2);
    auto& recorder = gainnodes::recorder(*node);
    recorder.calls.clear();

    // Built doubled, back to unity: both sides go back.
    node->setGain(1);
    // Left is sent before right, and both take the ramped path while the recorder reports a set-up
    // kernel.
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 1.0f, false}, {1, 1.0f, false}}));
    EXPECT_EQ(node->gain(), 1.0);
    EXPECT_EQ(node->leftGain(), 1.0);
    EXPECT_EQ(node->rightGain(), 1.0);

    recorder.calls.clear();
    // The gain is already 1 here, so the setter returns without sending to either side.
    node->setGain(1);
    EXPECT_TRUE(recorder.calls.empty());

    node->setGain(1.5);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 1.5f, false}, {1, 1.5f, false}}));
    EXPECT_EQ(node->leftGain(), 1.5);

    // dB in both directions: −6 dB is 10^(−6/20).
    node->setDB(-6);
    // 10^(−0.3) is about 0.501187, the figure the right side is checked against on the next line.
    EXPECT_NEAR(node->gain(), std::pow(10.0, -6.0 / 20.0), 1e-15);
    EXPECT_NEAR(node->rightGain(), 0.501187, 1e-6);
    EXPECT_NEAR(node->dB(), -6.0, 1e-12);

    // A side set on its own, then gain: both sides follow again.
    node->setRightGain(0.25);
    // The stored gain is still about 0.501 although the right side is now 0.25. Since 0.75 differs
    // from that stored gain, the call isn't skipped and the right side is overwritten.
    node->setGain(0.75);
    EXPECT_EQ(node->leftGain(), 0.75);
    EXPECT_EQ(node->rightGain(), 0.75);
    // The right side is sent second, so the last recorded call belongs to address 1.
    EXPECT_EQ(recorder.calls.back(), (Call{1, 0.75f, false}));

    // Not set up: by address, at once.
    recorder.reportsSetUp = false;
    recorder.calls.clear();
    node->setGain(0.5);
    // Same addresses and order as before; just the flag turns true.
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 0.5f, true}, {1, 0.5f, true}}));
}

TEST_F(BoosterNode, RampTypeAndRampDurationAlwaysReachTheUnit) {
    const RecordingBooster seam;
    const auto node = TWBooster::make();
    auto& recorder = gainnodes::recorder(*node);
    recorder.calls.clear();

    node->setRampType(TWSettings::RampType::logarithmic);
    // The repeat is deliberate: unlike an equal gain, an equal ramp type is sent again, hence two
    // identical entries for address 3.
    node->setRampType(TWSettings::RampType::logarithmic);
    node->setRampDuration(0.05);
    EXPECT_EQ(recorder.calls,
              (std::vector<Call>{{3, 2.0f, false}, {3, 2.0f, false}, {2, 0.05f, false}}));
    // The logarithmic type travels as the float 2 and is read back from the unit as the integer 2.
    EXPECT_EQ(node->internalAU()->rampType, 2);
    EXPECT_EQ(node->rampType(), TWSettings::RampType::logarithmic);
    EXPECT_EQ(node->rampDuration(), 0.05);
}

TEST_F(BoosterNode, WithoutItsUnitClassItLogsStoresAndSendsNothing) {
    // The node is given a Moog ladder unit, which is not a booster unit, so internalAU() stays
    // null and the setters have nowhere to send.
    const filternodes::ScopedUnitClass<TWBooster, TWMoogLadderAudioUnit> otherClass;
    const auto node = TWBooster::make(nullptr, 2);
    EXPECT_EQ(capture.messages().back(),
              gainnodes::logEntry("TWBooster.cpp", "init(_:gain:)", 120, "Parameter Tree Failed"));
    EXPECT_EQ(node->internalAU(), nullptr);
    EXPECT_EQ(node->gain(), 2.0);
    node->setGain(0.5);
    node->setRampType(TWSettings::RampType::sCurve);
    EXPECT_EQ(node->leftGain(), 0.5);
    EXPECT_EQ(node->rampType(), TWSettings::RampType::sCurve);
    EXPECT_FALSE(node->isStarted());
    // With internalAU() null, the unit that was created has to be reached through avAudioUnit()
    // and cast to the common base.
    auto* other = dynamic_cast<TWAudioUnitBase*>(node->avAudioUnit()->auAudioUnit().get());
    ASSERT_NE(other, nullptr);
    // Address 0 is the booster's left gain. Had the 2 from make() or the later 0.5 been sent, this
    // parameter would no longer read 1000.
    EXPECT_EQ(other->parameterWithAddress(0), 1000.0f) << "nothing reached the unit that came";
}

TEST_F(BoosterNode, HostileGainsAreRefusedOrLimitedAndRenderFinite) {
    const RecordingBooster seam;
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(440, 0.5));
    // A NaN argument is replaced by unity gain, so the node starts with both sides at 1.
    const auto node = TWBooster::make(source, std::nan(""));
    EXPECT_EQ(node->gain(), 1.0);
    EXPECT_EQ(node->leftGain(), 1.0);
    auto& recorder = gainnodes::recorder(*node);
    recorder.calls.clear();

    // NaN never compares equal to the stored value, so an equality test alone would let these four
    // calls through to the unit.
    node->setGain(std::nan(""));
    node->setDB(std::nan(""));
    node->setLeftGain(std::nan(""));
    node->setRampDuration(std::nan(""));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(node->gain(), 1.0);

    node->setRampType(static_cast<TWSettings::RampType>(-7));
    node->setDB(1e30);  // 10^(5e28): infinite gain
    // The node itself keeps the infinity. The finite samples checked below therefore depend on
    // limiting beyond this getter.
    EXPECT_TRUE(std::isinf(node->gain()));
    TWManager::setOutput(node);
    TWManager::start();
    for (const auto& channel : filternodes::renderEngine(4096)) {
        for (float x : channel) ASSERT_TRUE(std::isfinite(x));
    }
    TWManager::stop();
}

TEST_F(BoosterNode, RendersEachSideByItsGainAndPassesThroughWhenStopped) {
    ASSERT_EQ(TWSettings::sampleRate(), gainnodes::kRate);
    const auto source = kxtest::SourceTWNode::make(gainnodes::stereoSource(gainnodes::distinctStereo));
    const auto node = TWBooster::make(source, 1);
    node->setRampDuration(0.001);  // 44 frames
    node->setLeftGain(0.5);
    node->setRightGain(1.5);
    TWManager::setOutput(node);
    TWManager::start();
    const auto out = filternodes::renderEngine(2048);
    // The sides ramp from 1 to 0.5 and 1.5 in about 44 frames, so starting at frame 256 leaves the
    // ramp out of the comparison.
    for (std::size_t n = 256; n < 2048; ++n) {
        ASSERT_NEAR(out[0][n], 0.5f * gainnodes::distinctStereo(0, std::int64_t(n)), 1e-6) << n;
        ASSERT_NEAR(out[1][n], 1.5f * gainnodes::distinctStereo(1, std::int64_t(n)), 1e-6) << n;
    }
    // Stops the node but not the engine, so the source keeps its position and the next buffer
    // begins at source frame 2048.
    node->stop();
    const auto stopped = filternodes::renderEngine(512);
    for (std::size_t n = 0; n < 512; ++n) {
        // Exact equality from the first frame: a stopped node copies its input, with no fade and
        // no multiplication by the old gains.
        ASSERT_EQ(stopped[0][n], gainnodes::distinctStereo(0, std::int64_t(2048 + n))) << n;
        ASSERT_EQ(stopped[1][n], gainnodes::distinctStereo(1, std::int64_t(2048 + n))) << n;
    }
    TWManager::stop();
}

TEST_F(BoosterNode, BuiltDoubledAndSetBackToUnityItRendersAtUnity) {
    const auto source = kxtest::SourceTWNode::make(gainnodes::stereoSource(gainnodes::distinctStereo));
    const auto node = TWBooster::make(source, 2);
    node->setRampDuration(0.001);
    TWManager::setOutput(node);
    TWManager::start();
    const auto doubled = filternodes::renderEngine(1024);
    node->setGain(1);
    const auto unity = filternodes::renderEngine(2048);
    TWManager::stop();
    // Checked from frame 0, because the gain given to make() is set at once and needs no ramp to
    // reach 2.
    for (std::size_t n = 0; n < 1024; ++n) {
        ASSERT_NEAR(doubled[1][n], 2 * gainnodes::distinctStereo(1, std::int64_t(n)), 1e-6) << n;
    }
    // The change from 2 to 1 ramps for about 44 frames, well before n = 1024. The first render
    // used 1024 source frames, so unity[0][1024] is source frame 2048.
    for (std::size_t n = 1024; n < 2048; ++n) {
        ASSERT_NEAR(unity[0][n], gainnodes::distinctStereo(0, std::int64_t(1024 + n)), 1e-6) << n;
        ASSERT_NEAR(unity[1][n], gainnodes::distinctStereo(1, std::int64_t(1024 + n)), 1e-6) << n;
    }
}
