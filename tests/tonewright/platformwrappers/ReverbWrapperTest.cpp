// The platform reverb wrappers: the reverb's mix as the unit hears it, its presets, the second
// reverb's seven parameters as sent (in order, before any clamping), switching through the mix,
// hostile values, and the reverb at mix 0 passing its input unchanged offline.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "DistortionReverbTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWReverb2.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace reverb_wrapper_test {

using distortion_reverb_support::Sent;
using Sends = std::vector<Sent>;

// Tests of the first reverb read the unit's own properties back after each call, so this fixture
// records nothing. Reverb2Wrapper below looks at the parameters as they are sent instead.
class ReverbWrapper : public kxtest::ManagerTest {};

// Has the second reverb's units recorded from the start of each test, after the manager is set up.
// Recording has to be on before a node is made, because building one already sends parameters.
class Reverb2Wrapper : public distortion_reverb_support::WrapperTest {
protected:
    void SetUp() override {
        WrapperTest::SetUp();
        recordUnits(platform::BuiltInEffects::Reverb2, 7);
    }

    // Answers what was sent to the node's unit since the previous take and empties the record. The
    // copy is made before the clear because `sent` refers to the recorder's own list. Building
    // sends seven parameters, so a test that cares about a later call takes once right after make.
    static Sends take(const TWReverb2& node) {
        auto& sent = recorder(node).sent;
        Sends taken = sent;
        sent.clear();
        return taken;
    }
};

} // namespace reverb_wrapper_test

using namespace reverb_wrapper_test;

TEST_F(ReverbWrapper, TheMixReachesTheUnitAsPercentUnclampedOnlyWhenBuilding) {
    const auto node = TWReverb::make(nullptr, 0.3);
    ASSERT_NE(node->reverbAU(), nullptr);
    EXPECT_EQ(node->avAudioUnit(), node->reverbAU());
    EXPECT_EQ(node->avAudioNode(), node->reverbAU());
    EXPECT_TRUE(isAttached(node->reverbAU())) << "attached without an input";
    EXPECT_TRUE(node->isStarted());
    // Building does not touch lastKnownMix: it is still 0.5 for a node built at 0.3. It is stop()
    // that stores the mix there, as the next test shows.
    EXPECT_EQ(node->lastKnownMix(), 0.5);
    EXPECT_EQ(node->dryWetMix(), 0.3);
    EXPECT_FLOAT_EQ(node->reverbAU()->wetDryMix(), 30);

    // The setter limits the mix to 0 to 1 before storing it, and the unit gets the stored value
    // times 100: 1.4 becomes 1.0 and 100, and -2 becomes 0 and 0.
    node->setDryWetMix(1.4);
    EXPECT_EQ(node->dryWetMix(), 1.0);
    EXPECT_EQ(node->reverbAU()->wetDryMix(), 100.0f);
    node->setDryWetMix(-2);
    EXPECT_EQ(node->dryWetMix(), 0.0);
    EXPECT_EQ(node->reverbAU()->wetDryMix(), 0.0f);
    node->setDryWetMix(-0.0);
    // -0.0 compares equal to 0.0, so only the sign bit can tell whether the setter replaced it.
    EXPECT_FALSE(std::signbit(node->dryWetMix())) << "at or below 0 becomes 0";

    // Built out of range: kept as given, the unit holds its own limit.
    const auto wide = TWReverb::make(nullptr, 1.4);
    EXPECT_EQ(wide->dryWetMix(), 1.4);
    // 1.4 would be 140 percent; the unit reads 100 while the node still answers 1.4.
    EXPECT_EQ(wide->reverbAU()->wetDryMix(), 100.0f);
    EXPECT_EQ(TWReverb::make()->reverbAU()->wetDryMix(), 50.0f);

    // NaN: the default when building, the previous value when setting.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto refused = TWReverb::make(nullptr, nan);
    EXPECT_EQ(refused->dryWetMix(), 0.5);
    EXPECT_EQ(refused->reverbAU()->wetDryMix(), 50.0f);
    // 0.2 is set first so that keeping the previous value can be told from falling back to the
    // default of 0.5.
    refused->setDryWetMix(0.2);
    refused->setDryWetMix(nan);
    EXPECT_EQ(refused->dryWetMix(), 0.2);
    EXPECT_FLOAT_EQ(refused->reverbAU()->wetDryMix(), 20);
}

TEST_F(ReverbWrapper, StopStartPresetsAndAnInput) {
    const auto input = kxtest::EffectNode::make();
    const auto node = TWReverb::make(input, 0.6);
    const auto points = input->connectionPoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].node, node->reverbAU());
    EXPECT_EQ(points[0].bus, 0u);

    // Stopping is done through the mix: the current 0.6 is remembered, then the mix goes to 0 on
    // both the node and the unit.
    node->stop();
    EXPECT_EQ(node->dryWetMix(), 0.0);
    EXPECT_EQ(node->lastKnownMix(), 0.6);
    EXPECT_FALSE(node->isStarted());
    EXPECT_EQ(node->reverbAU()->wetDryMix(), 0.0f);
    // A stopped node still takes a new mix, but the second stop() must not remember it. Were 0.1
    // stored as the last known mix, start() would return to 0.1 instead of 0.6.
    node->setDryWetMix(0.1);
    node->stop();
    EXPECT_EQ(node->lastKnownMix(), 0.6);
    node->start();
    EXPECT_TRUE(node->isStarted());
    EXPECT_EQ(node->dryWetMix(), 0.6);
    EXPECT_FLOAT_EQ(node->reverbAU()->wetDryMix(), 60);

    node->loadFactoryPreset(platform::AudioUnitReverbPreset::Cathedral);
    EXPECT_EQ(node->reverbAU()->currentFactoryPreset(), platform::AudioUnitReverbPreset::Cathedral);
    // Cathedral was loaded just before, so a preset number that is ignored leaves something
    // definite to find.
    node->loadFactoryPreset(static_cast<platform::AudioUnitReverbPreset>(99));
    EXPECT_EQ(node->reverbAU()->currentFactoryPreset(), platform::AudioUnitReverbPreset::Cathedral)
        << "an unknown preset is ignored";

    // Its own detach(): the unit leaves the engine; the node is not stopped.
    const auto unit = node->reverbAU();
    // The unit was fetched beforehand, so the engine can be asked about it once the node has let
    // it go.
    node->detach();
    EXPECT_FALSE(isAttached(unit));
    EXPECT_TRUE(node->isStarted());
}

TEST_F(Reverb2Wrapper, BuildingSendsTheSevenArgumentsUnclampedInOrder) {
    const auto& d = TWReverb2::cd;
    EXPECT_EQ(d.componentType, 0x61756678u);          // 'aufx'
    EXPECT_EQ(d.componentSubType, 0x72766232u);       // 'rvb2'
    EXPECT_EQ(d.componentManufacturer, 0x6170706Cu);  // 'appl'
    EXPECT_EQ(d.componentFlags, 0u);
    EXPECT_EQ(d.componentFlagsMask, 0u);

    const auto node = TWReverb2::make();
    // The mix goes out as parameter 0 in percent and the other six as given. Sends are compared by
    // equality, so fractions are written as floats: 0.008f is not the same number as the double
    // 0.008.
    EXPECT_EQ(take(*node), (Sends{{0, 50}, {1, 0}, {2, 0.008f}, {3, 0.05f}, {4, 1}, {5, 0.5f}, {6, 1}}));
    ASSERT_NE(node->avAudioUnit(), nullptr);
    EXPECT_EQ(node->avAudioUnit(), node->au().avAudioUnit);
    // Unlike the first reverb, where the node and the unit are one object, this wrapper keeps them
    // apart, and connections must go by outputNode().
    EXPECT_NE(node->avAudioNode(), node->avAudioUnit()) << "the placeholder node stays";
    EXPECT_EQ(node->outputNode(), node->avAudioUnit());
    EXPECT_EQ(node->avAudioUnitOrNode(), node->avAudioUnit());
    EXPECT_EQ(&node->internalAU(), node->avAudioUnit()->auAudioUnit().get());
    EXPECT_TRUE(isAttached(node->avAudioUnit()));
    EXPECT_TRUE(node->isStarted());
    EXPECT_EQ(node->lastKnownMix(), 0.5);

    // Values beyond the setters' limits show that building bypasses them: a gain of 25 and 2000
    // for the reflections are stored and sent whole, where the setters would stop at 20 and 1000.
    const auto wild = TWReverb2::make(nullptr, 1.2, 25, 0, 3, 40, 0, 2000);
    EXPECT_EQ(wild->gain(), 25.0);
    EXPECT_EQ(wild->randomizeReflections(), 2000.0);
    EXPECT_EQ(take(*wild), (Sends{{0, 120}, {1, 25}, {2, 0}, {3, 3}, {4, 40}, {5, 0}, {6, 2000}}));
}

TEST_F(Reverb2Wrapper, AnInputIsConnectedToTheUnitNotThePlaceholder) {
    const auto input = kxtest::EffectNode::make();
    const auto earlier = kxtest::EffectNode::make();
    // The input already feeds another node, so two points are expected afterwards: building the
    // reverb must add a connection and leave the earlier one first.
    input->connect(std::static_pointer_cast<TWInput>(earlier), 0);
    const auto node = TWReverb2::make(input);
    const auto points = input->connectionPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].node, earlier->outputNode());
    EXPECT_EQ(points[1].node, node->avAudioUnit());
    EXPECT_EQ(points[1].bus, 0u);
    EXPECT_FALSE(isAttached(node->avAudioNode())) << "the placeholder stays out of the engine";
}

TEST_F(Reverb2Wrapper, SettersClampStoreAndSendEveryTime) {
    struct Case {
        const char* what;
        void (TWReverb2::*set)(double);
        double (TWReverb2::*get)() const;
        double value;
        double stored;
        Sent sent;
    };
    using R = TWReverb2;
    // The number sent is the stored one as a float, except for the mix, which is sent times 100:
    // 1.5 is stored as 1 and sent as {0, 100}.
    const std::vector<Case> cases{
        {"gain above 20", &R::setGain, &R::gain, 25, 20, {1, 20}},
        {"gain below -20", &R::setGain, &R::gain, -30, -20, {1, -20}},
        {"randomizeReflections below 1", &R::setRandomizeReflections, &R::randomizeReflections, 0, 1, {6, 1}},
        {"randomizeReflections above 1000", &R::setRandomizeReflections, &R::randomizeReflections, 1e30, 1000, {6, 1000}},
        {"dryWetMix 0.25", &R::setDryWetMix, &R::dryWetMix, 0.25, 0.25, {0, 25}},
        {"dryWetMix above 1", &R::setDryWetMix, &R::dryWetMix, 1.5, 1, {0, 100}},
        {"minDelayTime below 0.0001", &R::setMinDelayTime, &R::minDelayTime, 0, 0.0001, {2, 0.0001f}},
        {"maxDelayTime above 1", &R::setMaxDelayTime, &R::maxDelayTime, 2, 1, {3, 1}},
        {"decayTimeAt0Hz below 0.001", &R::setDecayTimeAt0Hz, &R::decayTimeAt0Hz, -1, 0.001, {4, 0.001f}},
        {"decayTimeAtNyquist above 20", &R::setDecayTimeAtNyquist, &R::decayTimeAtNyquist, 21, 20, {5, 20}},
        {"decayTimeAtNyquist 3", &R::setDecayTimeAtNyquist, &R::decayTimeAtNyquist, 3, 3, {5, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own node, and the first take drops the seven sends of building, so
        // that exactly one send remains to be compared.
        const auto node = TWReverb2::make();
        take(*node);
        (node.get()->*c.set)(c.value);
        EXPECT_EQ((node.get()->*c.get)(), c.stored);
        EXPECT_EQ(take(*node), (Sends{c.sent}));
        (node.get()->*c.set)(c.value);
        EXPECT_EQ(take(*node), (Sends{c.sent})) << "the same value again is sent again";
    }
}

TEST_F(Reverb2Wrapper, NaNIsRefusedAndStopStartGoThroughTheMix) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each NaN argument is replaced by its own default, 0.5 and 0, while the valid 0.01 beside it
    // is kept. All seven parameters are still sent.
    const auto refused = TWReverb2::make(nullptr, nan, nan, 0.01);
    EXPECT_EQ(refused->dryWetMix(), 0.5);
    EXPECT_EQ(refused->gain(), 0.0);
    EXPECT_EQ(take(*refused), (Sends{{0, 50}, {1, 0}, {2, 0.01f}, {3, 0.05f}, {4, 1}, {5, 0.5f}, {6, 1}}));
    refused->setGain(nan);
    refused->setDecayTimeAt0Hz(nan);
    // Setters send even an unchanged value, so an empty record means the NaN was turned away
    // before anything was stored or sent.
    EXPECT_TRUE(take(*refused).empty());
    EXPECT_EQ(refused->decayTimeAt0Hz(), 1.0);

    const auto node = TWReverb2::make(nullptr, 0.6);
    take(*node);
    node->stop();
    EXPECT_EQ(node->dryWetMix(), 0.0);
    EXPECT_EQ(node->lastKnownMix(), 0.6);
    EXPECT_FALSE(node->isStarted());
    EXPECT_EQ(take(*node), (Sends{{0, 0}}));
    // Stopping twice, like starting twice below, sends nothing: a repeated call ends before it
    // reaches the mix setter, which would have sent the value again.
    node->stop();
    EXPECT_TRUE(take(*node).empty());
    node->start();
    EXPECT_TRUE(node->isStarted());
    EXPECT_EQ(node->dryWetMix(), 0.6);
    EXPECT_EQ(take(*node), (Sends{{0, 60}}));
    node->start();
    EXPECT_TRUE(take(*node).empty());

    // detach() is the node's own: the unit leaves the engine, nothing is sent, the flag stays.
    const auto unit = node->avAudioUnit();
    node->detach();
    EXPECT_FALSE(isAttached(unit));
    EXPECT_TRUE(node->isStarted());
    EXPECT_TRUE(take(*node).empty());
}

// MARK: - Heard through the real units

TEST_F(ReverbWrapper, AtMixZeroTheReverbPassesItsInputUnchanged) {
    constexpr double rate = 44100;
    // The source's samples can be computed for any frame by testSample with the same arguments,
    // which is what the loop compares against.
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(330, 0.5, 0.1));
    const auto node = TWReverb::make(source, 0);
    TWManager::setOutput(node);
    TWManager::start();
    const auto out = filternodes::renderEngine(8192);
    TWManager::stop();
    for (const auto& channel : out) {
        ASSERT_EQ(channel.size(), 8192u);
        for (std::size_t i = 0; i < channel.size(); ++i) {
            // Exact equality is asked, so frame i of the output must be frame i of the input, with
            // no delay and no rounding. The assertion ends the test at the first frame that
            // differs.
            ASSERT_EQ(channel[i], filternodes::testSample(330, 0.5, 0.1, std::int64_t(i), rate)) << "frame " << i;
        }
    }
}

// Runs on the ReverbWrapper fixture, which does not record the second reverb's units, and chains
// both reverbs so that whatever the first lets through also reaches the second.
TEST_F(ReverbWrapper, HostileValuesRenderFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(440, 0.9));
    const auto reverb = TWReverb::make(source, 1e30);
    const auto reverb2 = TWReverb2::make(reverb, inf, 1e30, -inf, 1e30, 1e30, -1, 1e30);
    TWManager::setOutput(reverb2);
    TWManager::start();
    // The first block hears the values given when building, which the nodes do not clamp. The
    // second, further down, hears the setters called while the engine runs.
    auto out = filternodes::renderEngine(4096);
    reverb->setDryWetMix(-inf);
    reverb->loadFactoryPreset(static_cast<platform::AudioUnitReverbPreset>(-7));
    reverb2->setGain(inf);
    reverb2->setMinDelayTime(-inf);
    const auto more = filternodes::renderEngine(4096);
    TWManager::stop();
    for (std::size_t c = 0; c < out.size(); ++c) {
        out[c].insert(out[c].end(), more[c].begin(), more[c].end());
        for (const float sample : out[c]) ASSERT_TRUE(std::isfinite(sample));
    }
}
