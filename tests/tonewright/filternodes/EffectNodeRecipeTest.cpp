// The effect node recipe on the Moog ladder: registration, building, the setter rule seen at the
// kernel, the failure path, presets and the preset printout.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FilterNodeTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"

namespace effect_node_recipe_test {

using filternodes::RecordingKernel;
using filternodes::RecordingUnit;
using filternodes::ScopedUnitClass;
using Call = filternodes::SetParameterCall;

// Fixture for the tests of one effect node, the Moog ladder. Most tests build a node and compare
// what it stores with what its unit or kernel received. Those that look at the kernel side first
// declare a RecordingMoog, which must come before make() so that the node is built on the
// recording unit; recorder(*node) then gives the list of parameter calls and, through inner(), the
// wrapped kernel.
class EffectNodeRecipe : public kxtest::ManagerTest {
protected:
    // The ramp duration is a shared setting that one test raises to 0.05. It goes back to 0.0002
    // after each test, because others expect a new node to start with that value.
    void TearDown() override {
        TWSettings::setRampDuration(0.0002);
        kxtest::ManagerTest::TearDown();
    }

    /// The entry the log wrote for a message from that site.
    static std::string entry(const std::string& file, const std::string& function, int line,
                             const std::string& message) {
        const std::string where = file + ":" + function + ":" + std::to_string(line);
        return where + ":" + message + " (" + where + ")";
    }
};

using RecordingMoog = ScopedUnitClass<TWMoogLadder, RecordingUnit<TWMoogLadderAudioUnit>>;

} // namespace effect_node_recipe_test

using namespace effect_node_recipe_test;

TEST_F(EffectNodeRecipe, EveryBuildRegistersTheUnitAndTwoNodesWorkApart) {
    const auto& d = TWMoogLadder::ComponentDescription;
    EXPECT_EQ(d.componentType, 0x61756678u);
    EXPECT_EQ(d.componentSubType, 0x6D676C64u);
    EXPECT_EQ(d.componentManufacturer, 0x546E5772u);
    EXPECT_EQ(d.componentFlags, 2u);
    EXPECT_EQ(d.componentFlagsMask, 0u);

    // The registry is shared state, so the order below matters: build, register a rival under the
    // same description, build again, and only then look at the newest entry.
    auto& registry = platform::ComponentRegistry::shared();
    const auto first = TWMoogLadder::make();
    // Another class registered in between is replaced by the next build's registration.
    registry.registerSubclass<TWBandPassButterworthFilterAudioUnit>(d, "Other", 1);
    const auto second = TWMoogLadder::make(nullptr, 400, 1.2);
    // More than one entry may match the description; the last one is checked, and the assertion
    // keeps back() from being called on an empty list.
    const auto found = registry.components(d);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name, "Local TWMoogLadder");
    EXPECT_EQ(found.back().version, 0xFFFFFFFFu);

    ASSERT_NE(first->internalAU(), nullptr);
    ASSERT_NE(second->internalAU(), nullptr);
    EXPECT_NE(first->internalAU(), second->internalAU());
    EXPECT_NE(first->internalAU()->kernel(), second->internalAU()->kernel());
    EXPECT_EQ(first->internalAU()->parameterWithAddress(0), 1000.0f);
    EXPECT_EQ(second->internalAU()->parameterWithAddress(0), 400.0f);
    // The unit holds parameters as float, hence the float literals: 1.2 as a double would not
    // equal the stored 1.2f.
    EXPECT_EQ(first->internalAU()->parameterWithAddress(1), 0.5f);
    EXPECT_EQ(second->internalAU()->parameterWithAddress(1), 1.2f);
    // Stopping only the second node shows that the two do not share their started state.
    second->stop();
    EXPECT_TRUE(first->isStarted());
    EXPECT_FALSE(second->isStarted());
}

TEST_F(EffectNodeRecipe, RightAfterBuildingItIsStartedUnattachedAndHoldsItsArguments) {
    const auto node = TWMoogLadder::make();
    EXPECT_TRUE(node->isStarted());
    EXPECT_TRUE(node->isPlaying());
    EXPECT_FALSE(node->isBypassed());
    EXPECT_EQ(node->cutoffFrequency(), 1000.0);
    EXPECT_EQ(node->resonance(), 0.5);
    EXPECT_EQ(node->rampDuration(), 0.0002);
    EXPECT_EQ(TWMoogLadder::defaultCutoffFrequency, 1000.0);
    EXPECT_EQ(TWMoogLadder::cutoffFrequencyRange.upperBound, 22050.0);
    EXPECT_EQ(TWMoogLadder::resonanceRange.upperBound, 2.0);

    // The unit is dereferenced several times below, so a null one has to end the test here.
    ASSERT_NE(node->avAudioUnit(), nullptr);
    EXPECT_EQ(node->avAudioNode(), node->avAudioUnit());
    EXPECT_EQ(node->outputNode(), node->avAudioUnit());
    EXPECT_EQ(node->avAudioUnit()->auAudioUnit(), node->internalAU());
    EXPECT_EQ(node->avAudioUnit()->engine(), nullptr) << "nothing connected yet";
    EXPECT_TRUE(node->internalAU()->canProcessInPlace());
    ASSERT_NE(node->cutoffFrequencyParameter(), nullptr);
    EXPECT_EQ(node->cutoffFrequencyParameter()->identifier(), "cutoffFrequency");
    EXPECT_EQ(node->resonanceParameter()->identifier(), "resonance");
    EXPECT_EQ(node->resonanceParameter()->displayName(), "Resonance (%)");

    node->stop();
    EXPECT_FALSE(node->isStarted());
    EXPECT_TRUE(node->internalAU()->shouldBypassEffect());
    node->play();
    EXPECT_TRUE(node->isStarted());

    // A node takes the shared ramp duration when it is built, so the setting is changed before the
    // next make().
    TWSettings::setRampDuration(0.05);
    EXPECT_EQ(TWMoogLadder::make()->rampDuration(), 0.05);
}

TEST_F(EffectNodeRecipe, AnInputGainsExactlyOneConnectionToBusZero) {
    const auto input = kxtest::EffectNode::make();
    const auto earlier = kxtest::EffectNode::make();
    // The input gets a connection beforehand, so that the test can tell adding from replacing: the
    // count must go from one to two with the earlier point still first.
    input->connect(std::static_pointer_cast<TWInput>(earlier), 0);
    ASSERT_EQ(input->connectionPoints().size(), 1u);

    const auto node = TWMoogLadder::make(input);
    const auto points = input->connectionPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].node, earlier->outputNode());
    EXPECT_EQ(points[1].node, node->avAudioUnit());
    EXPECT_EQ(points[1].bus, 0u);
    EXPECT_TRUE(isAttached(node->avAudioUnit()));

    const auto lone = TWMoogLadder::make();
    EXPECT_TRUE(lone->connectionPoints().empty());
}

TEST_F(EffectNodeRecipe, InitialValuesReachTheKernelAtOnceInAddressOrder) {
    // The recorder has to be in place before make(), since the calls under test are sent during
    // construction.
    const RecordingMoog seam;
    const auto node = TWMoogLadder::make(nullptr, 800, 0.3);
    const auto& calls = filternodes::recorder(*node).calls;
    // The unit's tree starts at the defaults (ramped); then the node's arguments, immediately.
    // The ramp duration is not sent.
    const std::vector<Call> expected{{0, 1000.0f, false}, {1, 0.5f, false}, {0, 800.0f, true}, {1, 0.3f, true}};
    EXPECT_EQ(calls, expected);
    // In each expected call the last field is true for a value applied immediately and false for a
    // ramped one. Both addresses therefore appear twice, first with the default and then with the
    // argument.
    auto& kernel = filternodes::recorder(*node).inner();
    EXPECT_EQ(kernel.getParameter(0), 800.0f);
    // 10000 / 44100 is about 0.23 seconds, which leaves 0 as a whole number.
    EXPECT_EQ(kernel.getParameter(2), 0.0f) << "10000 samples at 44.1 kHz read back as whole seconds";
}

TEST_F(EffectNodeRecipe, SettersSendOnlyChangesThroughTheTreeOrByAddress) {
    const RecordingMoog seam;
    const auto node = TWMoogLadder::make();
    auto& recorder = filternodes::recorder(*node);
    // Drops the four calls that building the node sent, so that only the setters' calls are
    // compared.
    recorder.calls.clear();

    node->setCutoffFrequency(1000);
    EXPECT_TRUE(recorder.calls.empty()) << "an equal value sends nothing";

    node->setResonance(1.5);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{1, 1.5f, false}}));

    recorder.calls.clear();
    // Unlike the cutoff above, a ramp duration is sent even when it equals the current one, so two
    // identical calls are expected.
    node->setRampDuration(0.1);
    node->setRampDuration(0.1);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{2, 0.1f, false}, {2, 0.1f, false}}));
    EXPECT_EQ(node->internalAU()->rampDuration(), 0.1);

    // A unit whose kernel is not set up takes the value at once, by address.
    const auto unready = TWMoogLadder::make();
    auto& unreadyRecorder = filternodes::recorder(*unready);
    // The flag is cleared after building, so construction runs as usual and only the setters below
    // see a kernel that is not set up.
    unreadyRecorder.reportsSetUp = false;
    unreadyRecorder.calls.clear();
    unready->setResonance(1.5);
    EXPECT_EQ(unreadyRecorder.calls, (std::vector<Call>{{1, 1.5f, true}}));

    // Stored as given on the node, limited by the kernel.
    unready->setCutoffFrequency(30000);
    EXPECT_EQ(unready->cutoffFrequency(), 30000.0);
    EXPECT_EQ(unreadyRecorder.inner().getParameter(0), 22050.0f);
}

TEST_F(EffectNodeRecipe, HostileValuesAreRefusedOrLimitedAndNeverReachTheAudioAsNaN) {
    const RecordingMoog seam;
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(440, 0.5));
    // Each argument is judged alone: the NaN cutoff falls back to 1000 while the node is still
    // built and started on its source.
    const auto node = TWMoogLadder::make(source, std::nan(""), 0.7);
    EXPECT_EQ(node->cutoffFrequency(), 1000.0) << "a NaN argument keeps the default";
    auto& recorder = filternodes::recorder(*node);
    recorder.calls.clear();

    // The empty call list shows that NaN is refused before anything is sent, not merely limited by
    // the kernel afterwards.
    node->setCutoffFrequency(std::nan(""));
    node->setRampDuration(std::nan(""));
    EXPECT_EQ(node->cutoffFrequency(), 1000.0);
    EXPECT_EQ(node->rampDuration(), 0.0002);
    EXPECT_TRUE(recorder.calls.empty());

    node->setResonance(1e30);
    // Infinity is not NaN, so it is passed on and it is the kernel that limits it, here to the
    // lower end of 12.
    node->setCutoffFrequency(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(node->resonance(), 1e30);

    TWManager::setOutput(node);
    TWManager::start();
    // Half a second outlasts the kernel's ramps of 10000 samples, which are unchanged because the
    // NaN duration was refused. The finite check thus covers the whole way to the limits.
    const auto out = filternodes::renderEngine(22050);
    for (const auto& channel : out) {
        for (float x : channel) ASSERT_TRUE(std::isfinite(x));
    }
    TWManager::stop();
    // The ramps took the limited values as their targets.
    EXPECT_EQ(recorder.inner().getParameter(1), 2.0f);
    EXPECT_EQ(recorder.inner().getParameter(0), 12.0f);
}

TEST_F(EffectNodeRecipe, WithoutItsUnitClassTheNodeLogsAndOnlyStoresValues) {
    // Another unit class now answers to the Moog ladder's description, so make() receives a unit
    // of the wrong type and takes its failure path.
    const ScopedUnitClass<TWMoogLadder, TWBandPassButterworthFilterAudioUnit> otherClass;
    const auto node = TWMoogLadder::make(nullptr, 600, 0.9);
    EXPECT_EQ(logCount("Parameter Tree Failed"), 1u);
    EXPECT_EQ(capture.messages().back(), entry("TWMoogLadder.cpp", "init(_:cutoffFrequency:resonance:)", 109,
                                               "Parameter Tree Failed"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->internalAU(), nullptr);
    EXPECT_NE(node->avAudioUnit(), nullptr) << "the unit that came was kept as the platform node";
    EXPECT_EQ(node->cutoffFrequencyParameter(), nullptr);
    EXPECT_EQ(node->cutoffFrequency(), 600.0);
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_FALSE(node->isStarted());
    node->stop();

    // The unit that did come keeps its own values: nothing reached it.
    auto* other = dynamic_cast<TWAudioUnitBase*>(node->avAudioUnit()->auAudioUnit().get());
    // The cast goes to the common base because the unit is a band-pass. Its 2000 and 100 differ
    // from all values given to the node, so a value that leaked through would show.
    ASSERT_NE(other, nullptr);
    node->setCutoffFrequency(300);
    node->setRampDuration(0.1);
    EXPECT_EQ(node->cutoffFrequency(), 300.0);
    EXPECT_EQ(node->rampDuration(), 0.1);
    EXPECT_EQ(other->parameterWithAddress(0), 2000.0f);
    EXPECT_EQ(other->parameterWithAddress(1), 100.0f);

    capture.clear();
    // The building and printing that follow would both log, the first through the failure path;
    // with logging off neither may leave a message.
    TWSettings::setEnableLogging(false);
    TWMoogLadder::make();
    node->printCurrentValuesAsPreset();
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(EffectNodeRecipe, PresetsSetTheirValuesAndThePrintoutListsTheCurrentOnes) {
    const RecordingMoog seam;
    const auto node = TWMoogLadder::make();
    // The last recorded call is the resonance, ramped, so the preset goes through the ordinary
    // setters and sets the cutoff first.
    node->presetFogMoogLadder();
    EXPECT_EQ(node->cutoffFrequency(), 515.578);
    EXPECT_EQ(node->resonance(), 0.206);
    EXPECT_EQ(filternodes::recorder(*node).calls.back(), (Call{1, 0.206f, false}));

    capture.clear();
    node->printCurrentValuesAsPreset();
    const std::string file = "TWMoogLadderPresets.cpp";
    const std::string function = "printCurrentValuesAsPreset()";
    const std::vector<std::string> expected{
        entry(file, function, 26, "public func presetSomeNewMoogLadderFilter() {"),
        entry(file, function, 27, "    cutoffFrequency = 515.578"),
        entry(file, function, 28, "    resonance = 0.206"),
        entry(file, function, 29, "    ramp duration = 0.000"),
        entry(file, function, 30, "}\n"),
    };
    // Numbers are printed with three decimals, which is why the ramp duration of 0.0002 reads
    // 0.000.
    EXPECT_EQ(capture.messages(), expected);

    node->presetDullNoiseMoogLadder();
    EXPECT_EQ(node->cutoffFrequency(), 3088.157);
    EXPECT_EQ(node->resonance(), 0.075);
}

TEST_F(EffectNodeRecipe, ThePrintoutShowsHugeValuesWhole) {
    // With the wrong unit class the node only stores its values, so the huge numbers reach the
    // printout without being sent to a kernel.
    const ScopedUnitClass<TWMoogLadder, TWBandPassButterworthFilterAudioUnit> otherClass;
    const auto node = TWMoogLadder::make(nullptr, 1e300, -1e300);
    capture.clear();
    node->printCurrentValuesAsPreset();
    ASSERT_EQ(capture.messages().size(), 5u);
    // 1e300 has 301 digits before the point.
    const std::string cutoff = "    cutoffFrequency = 1" + std::string(16, '0');
    // Message 0 is the function header, so the cutoff is message 1. Only its first 17 digits are
    // compared, because the double nearest to 1e300 is not a one followed by zeros alone.
    const std::string line = capture.messages()[1];
    const std::size_t at = line.find(cutoff);
    ASSERT_NE(at, std::string::npos) << line;
    // The search text ends with 17 digits, the 1 and sixteen zeros, so stepping back 17 from its
    // end gives the index of the first digit.
    const std::size_t digits = at + cutoff.size() - 17;
    const std::size_t point = line.find('.', digits);
    EXPECT_EQ(point - digits, 301u);
    EXPECT_EQ(line.substr(point, 5), ".000 ") << "the message ends before the site";
    EXPECT_NE(capture.messages()[2].find("    resonance = -1" + std::string(16, '0')), std::string::npos);
    EXPECT_NE(capture.messages()[2].find(".000 (TWMoogLadderPresets.cpp"), std::string::npos);
}
