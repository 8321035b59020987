// The platform distortion wrappers (distortion, decimator, ring modulator): what each sends to the
// unit when built and when set, switching through the final mix, detaching, the preset and its
// printout, hostile values, and the ring modulator heard offline.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DistortionReverbTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDecimator.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDistortion.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWRingModulator.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace distortion_wrapper_test {

using distortion_reverb_support::Sent;
using Sends = std::vector<Sent>;

class DistortionWrappers : public distortion_reverb_support::WrapperTest {
protected:
    // The recorder has to be registered before a test builds its first node, because a node gets
    // its unit when it is made. Sixteen parameters cover ids 0 to 15, the range the distortion
    // node sends.
    void SetUp() override {
        WrapperTest::SetUp();
        recordUnits(platform::BuiltInEffects::Distortion, 16);
    }

    /// What the unit was sent since the last call.
    template <typename Node>
    static Sends take(const Node& node) {
        // A reference into the unit itself, so that clear() empties the real list after the copy
        // is made. With the real unit in place, the dynamic_cast inside recorder() would throw
        // std::bad_cast.
        auto& sent = recorder(node).sent;
        Sends taken = sent;
        sent.clear();
        return taken;
    }

    // Rebuilds the full logged text: the place, the message, then the place again in parentheses.
    // `line` is part of that text, so moving the print statements in the presets source changes
    // the expected values.
    static std::string entry(int line, const std::string& message) {
        const std::string where = "TWDistortionPresets.cpp:printCurrentValuesAsPreset():" + std::to_string(line);
        return where + ":" + message + " (" + where + ")";
    }
};

/// Subclasses built as an application's own effects are: their arguments through the protected
/// constructor, the sends through build().
class CrusherSubclass : public TWDecimator {
public:
    static std::shared_ptr<CrusherSubclass> make(std::shared_ptr<TWNode> input) {
        // The braces fill the constructor's argument bundle with decimation, rounding and mix.
        // Plain new is used because the inherited constructor is protected and std::make_shared
        // could not reach it. The test below expects these to arrive as 25, 75 and 40.
        return build(std::shared_ptr<CrusherSubclass>(new CrusherSubclass({0.25, 0.75, 0.4})), input);
    }

protected:
    using TWDecimator::TWDecimator;
};

class RingSubclass : public TWRingModulator {
public:
    static std::shared_ptr<RingSubclass> make(std::shared_ptr<TWNode> input) {
        // Same pattern with two frequencies, balance and mix. The frequencies are expected
        // unscaled as 440 and 660, the other two as 25 and 60 percent.
        return build(std::shared_ptr<RingSubclass>(new RingSubclass({440, 660, 0.25, 0.6})), input);
    }

protected:
    using TWRingModulator::TWRingModulator;
};

} // namespace distortion_wrapper_test

using namespace distortion_wrapper_test;

TEST_F(DistortionWrappers, EachIsTheDistortionUnitAttachedAtOnceAsItsOwnNode) {
    // The three descriptions have to be identical: the nodes differ in which parameters they send,
    // not in the unit they ask for.
    for (const auto& d : {TWDistortion::ComponentDescription, TWDecimator::ComponentDescription,
                          TWRingModulator::ComponentDescription}) {
        EXPECT_EQ(d.componentType, 0x61756678u);          // 'aufx'
        EXPECT_EQ(d.componentSubType, 0x64697374u);       // 'dist'
        EXPECT_EQ(d.componentManufacturer, 0x6170706Cu);  // 'appl'
        EXPECT_EQ(d.componentFlags, 0u);
        EXPECT_EQ(d.componentFlagsMask, 0u);
    }
    // Held through the common base so that one loop can check all three kinds.
    const std::vector<std::shared_ptr<TWUnitParameterWrapper>> nodes{TWDistortion::make(), TWDecimator::make(),
                                                                      TWRingModulator::make()};
    for (const auto& node : nodes) {
        ASSERT_NE(node->avAudioUnit(), nullptr);
        EXPECT_EQ(node->avAudioUnit(), node->au().avAudioUnit);
        EXPECT_EQ(node->avAudioNode(), node->avAudioUnit());
        EXPECT_EQ(node->outputNode(), node->avAudioUnit());
        // Input and output are the same unit, so nothing else sits between a neighbour and the
        // effect.
        EXPECT_EQ(node->inputNode(), node->avAudioUnit());
        EXPECT_TRUE(isAttached(node->avAudioUnit())) << "attached without an input";
        EXPECT_TRUE(node->isStarted());
        EXPECT_EQ(node->avAudioUnit()->auAudioUnit()->componentDescription().componentSubType, 0x64697374u);
    }
    EXPECT_NE(nodes[0]->avAudioUnit(), nodes[1]->avAudioUnit()) << "one unit per node";
}

TEST_F(DistortionWrappers, BuildingSendsTheArgumentsUnclampedInEachNodesOrder) {
    // Distortion: all sixteen, in parameter order, fractions as percent.
    const auto distortion = TWDistortion::make();
    // Ids 0, 1, 10, 11 and 14 go out in their own units and are not scaled; the others are
    // fractions times 100. That is why 0.1 stays 0.1 for id 0, while 0.5 becomes 50 for id 2.
    EXPECT_EQ(take(*distortion), (Sends{{0, 0.1f}, {1, 1}, {2, 50}, {3, 50}, {4, 0}, {5, 50}, {6, 50}, {7, 50},
                                        {8, 50}, {9, 50}, {10, 100}, {11, 100}, {12, 50}, {13, 0}, {14, -6},
                                        {15, 50}}));
    // Out of every range: stored and sent as given.
    const auto wild = TWDistortion::make(nullptr, 900, 0.01, 2, 0.5, 0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.2, 9000, 0.5, 0,
                                         -100, 1.5);
    // The getters return the raw arguments, unlike after a setter: setDelay(501) stores 500,
    // whereas building with 900 keeps 900.
    EXPECT_EQ(wild->delay(), 900.0);
    EXPECT_EQ(wild->ringModFreq1(), 0.2);
    EXPECT_EQ(wild->softClipGain(), -100.0);
    EXPECT_EQ(wild->finalMix(), 1.5);
    const auto sent = take(*wild);
    // The size is asserted before the single entries are picked out by index.
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent[0], (Sent{0, 900}));
    EXPECT_EQ(sent[1], (Sent{1, 0.01f}));
    // An unclamped fraction is still scaled, so 2 arrives as 200 and, at the end, a mix of 1.5 as
    // 150.
    EXPECT_EQ(sent[2], (Sent{2, 200}));
    EXPECT_EQ(sent[10], (Sent{10, 0.2f}));
    EXPECT_EQ(sent[11], (Sent{11, 9000}));
    EXPECT_EQ(sent[14], (Sent{14, -100}));
    EXPECT_EQ(sent[15], (Sent{15, 150}));

    // Decimator: its three, then the delay, polynomial and ring-modulator sections silenced.
    EXPECT_EQ(take(*TWDecimator::make()), (Sends{{3, 50}, {4, 0}, {15, 100}, {9, 0}, {13, 0}, {2, 0}}));
    // The last three entries do not depend on the arguments. Ids 9, 13 and 2 are the mixes of the
    // polynomial, ring-modulator and delay sections, as the distortion node uses them, and 0 takes
    // each section out.
    EXPECT_EQ(take(*TWDecimator::make(nullptr, 0.25, 0.75, 0.4)),
              (Sends{{3, 25}, {4, 75}, {15, 40}, {9, 0}, {13, 0}, {2, 0}}));

    // Ring modulator: fully in first, then its four; nothing else is touched.
    EXPECT_EQ(take(*TWRingModulator::make()), (Sends{{13, 100}, {10, 100}, {11, 100}, {12, 50}, {15, 100}}));
    // 0.05 lies below the setter's floor of 0.1 and still arrives as given. The leading 13 at 100
    // is the ring-modulator section's own mix; the node's mix argument goes to id 15 at the end.
    EXPECT_EQ(take(*TWRingModulator::make(nullptr, 0.05, 440, 0.25, 0.6)),
              (Sends{{13, 100}, {10, 0.05f}, {11, 440}, {12, 25}, {15, 60}}));
}

TEST_F(DistortionWrappers, SettersClampStoreAndSendEveryTime) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<TWUnitParameterWrapper>()> make;
        // The table stores calls on the base type, and the adapters below cast down without a
        // check. A row must therefore combine a factory, setter and getter of the same class;
        // mixing them would be undefined behaviour.
        std::function<void(TWUnitParameterWrapper&, double)> set;
        std::function<double(const TWUnitParameterWrapper&)> get;
        double value;
        double stored;
        Sent sent;
    };
    using D = TWDistortion;
    using R = TWRingModulator;
    using C = TWDecimator;
    const auto distortion = [] { return std::static_pointer_cast<TWUnitParameterWrapper>(D::make()); };
    const auto ring = [] { return std::static_pointer_cast<TWUnitParameterWrapper>(R::make()); };
    const auto decimator = [] { return std::static_pointer_cast<TWUnitParameterWrapper>(C::make()); };
    auto dSet = [](void (D::*setter)(double)) {
        // The member pointer is captured by value because the returned lambda outlives the
        // parameter it came from.
        return [setter](TWUnitParameterWrapper& n, double v) { (static_cast<D&>(n).*setter)(v); };
    };
    auto dGet = [](double (D::*getter)() const) {
        return [getter](const TWUnitParameterWrapper& n) { return (static_cast<const D&>(n).*getter)(); };
    };
    auto rSet = [](void (R::*setter)(double)) {
        return [setter](TWUnitParameterWrapper& n, double v) { (static_cast<R&>(n).*setter)(v); };
    };
    auto rGet = [](double (R::*getter)() const) {
        return [getter](const TWUnitParameterWrapper& n) { return (static_cast<const R&>(n).*getter)(); };
    };
    auto cSet = [](void (C::*setter)(double)) {
        return [setter](TWUnitParameterWrapper& n, double v) { (static_cast<C&>(n).*setter)(v); };
    };
    auto cGet = [](double (C::*getter)() const) {
        return [getter](const TWUnitParameterWrapper& n) { return (static_cast<const C&>(n).*getter)(); };
    };
    // Columns end with the value set, the value stored and the pair sent. The same parameter 10
    // has two floors: 0.2 is raised to 0.5 by the distortion node but kept by the ring modulator,
    // whose floor is 0.1.
    const std::vector<Case> cases{
        {"ringModFreq1 below 0.5", distortion, dSet(&D::setRingModFreq1), dGet(&D::ringModFreq1), 0.2, 0.5, {10, 0.5f}},
        {"ringModFreq2 above 8000", distortion, dSet(&D::setRingModFreq2), dGet(&D::ringModFreq2), 9000, 8000, {11, 8000}},
        {"frequency1 keeps 0.2", ring, rSet(&R::setFrequency1), rGet(&R::frequency1), 0.2, 0.2, {10, 0.2f}},
        {"frequency1 below 0.1", ring, rSet(&R::setFrequency1), rGet(&R::frequency1), 0.05, 0.1, {10, 0.1f}},
        {"frequency2 above 8000", ring, rSet(&R::setFrequency2), rGet(&R::frequency2), 9000, 8000, {11, 8000}},
        {"finalMix 0.3", distortion, dSet(&D::setFinalMix), dGet(&D::finalMix), 0.3, 0.3, {15, 30}},
        {"finalMix above 1", distortion, dSet(&D::setFinalMix), dGet(&D::finalMix), 1.5, 1, {15, 100}},
        {"delay below 0.1 ms", distortion, dSet(&D::setDelay), dGet(&D::delay), 0, 0.1, {0, 0.1f}},
        {"delay above 500 ms", distortion, dSet(&D::setDelay), dGet(&D::delay), 501, 500, {0, 500}},
        {"decay above 50", distortion, dSet(&D::setDecay), dGet(&D::decay), 80, 50, {1, 50}},
        {"delayMix below 0", distortion, dSet(&D::setDelayMix), dGet(&D::delayMix), -0.5, 0, {2, 0}},
        {"rounding 0.25", distortion, dSet(&D::setRounding), dGet(&D::rounding), 0.25, 0.25, {4, 25}},
        {"cubicTerm above 1", distortion, dSet(&D::setCubicTerm), dGet(&D::cubicTerm), 3, 1, {8, 100}},
        {"ringModBalance 0.75", distortion, dSet(&D::setRingModBalance), dGet(&D::ringModBalance), 0.75, 0.75, {12, 75}},
        {"ringModMix 1", distortion, dSet(&D::setRingModMix), dGet(&D::ringModMix), 1, 1, {13, 100}},
        {"softClipGain below -80", distortion, dSet(&D::setSoftClipGain), dGet(&D::softClipGain), -100, -80, {14, -80}},
        {"softClipGain above 20", distortion, dSet(&D::setSoftClipGain), dGet(&D::softClipGain), 1e30, 20, {14, 20}},
        {"balance 0.4", ring, rSet(&R::setBalance), rGet(&R::balance), 0.4, 0.4, {12, 40}},
        {"ring mix above 1", ring, rSet(&R::setMix), rGet(&R::mix), 2, 1, {15, 100}},
        {"decimation -1", decimator, cSet(&C::setDecimation), cGet(&C::decimation), -1, 0, {3, 0}},
        {"decimator rounding 0.5", decimator, cSet(&C::setRounding), cGet(&C::rounding), 0.5, 0.5, {4, 50}},
        {"decimator mix -inf", decimator, cSet(&C::setMix), cGet(&C::mix),
         -std::numeric_limits<double>::infinity(), 0, {15, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto node = c.make();
        // Throws away what building sent, so the next take() shows the setter alone.
        take(*node);
        c.set(*node, c.value);
        EXPECT_EQ(c.get(*node), c.stored);
        // Comparing the whole list also proves that nothing else was sent. Equality is exact: a
        // mix of 0.3 must arrive as 30, which fits scaling in double before narrowing, since 0.3f
        // * 100.0f would give about 30.000002.
        EXPECT_EQ(take(*node), (Sends{c.sent}));
        // There is no shortcut for an unchanged value. A setter that skipped equal values would
        // leave this second list empty.
        c.set(*node, c.value);
        EXPECT_EQ(take(*node), (Sends{c.sent})) << "the same value again is sent again";
    }
}

TEST_F(DistortionWrappers, NaNIsRefusedBySettersAndKeepsTheInitialValueWhenBuilding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Delay and delay mix are NaN with a valid decay between them, which shows that each argument
    // is judged alone: decay becomes 2 while its neighbours keep 0.1 and 0.5.
    const auto distortion = TWDistortion::make(nullptr, nan, 2, nan);
    EXPECT_EQ(distortion->delay(), 0.1);
    EXPECT_EQ(distortion->decay(), 2.0);
    EXPECT_EQ(distortion->delayMix(), 0.5);
    // Also empties the list, so the setter checks further down start from nothing.
    const auto built = take(*distortion);
    ASSERT_EQ(built.size(), 16u);
    EXPECT_EQ(built[0], (Sent{0, 0.1f}));
    EXPECT_EQ(built[2], (Sent{2, 50}));

    distortion->setFinalMix(0.25);
    distortion->setFinalMix(nan);
    distortion->setRingModFreq1(nan);
    EXPECT_EQ(distortion->finalMix(), 0.25);
    EXPECT_EQ(distortion->ringModFreq1(), 100.0);
    // Three setter calls, one entry: the two NaN calls change no field and send nothing.
    EXPECT_EQ(take(*distortion), (Sends{{15, 25}}));

    // A refused mix leaves stop() and start() working on the last good one.
    distortion->stop();
    distortion->start();
    // stop() remembers the current mix and start() brings it back, so a NaN that had got into the
    // field would have returned here instead of 0.25.
    EXPECT_EQ(distortion->finalMix(), 0.25);

    const auto ring = TWRingModulator::make(nullptr, nan, 200, 0.5, nan);
    EXPECT_EQ(ring->frequency1(), 100.0);
    EXPECT_EQ(ring->mix(), 1.0);
    // The sends show no trace of the refusal: the NaN frequency goes out as 100 and the NaN mix as
    // 100 percent, in the usual order.
    EXPECT_EQ(take(*ring), (Sends{{13, 100}, {10, 100}, {11, 200}, {12, 50}, {15, 100}}));
    ring->setBalance(nan);
    EXPECT_TRUE(take(*ring).empty());

    const auto decimator = TWDecimator::make(nullptr, nan, nan, nan);
    EXPECT_EQ(decimator->decimation(), 0.5);
    // With all three arguments refused, the list equals that of a decimator built with no
    // arguments.
    EXPECT_EQ(take(*decimator), (Sends{{3, 50}, {4, 0}, {15, 100}, {9, 0}, {13, 0}, {2, 0}}));
}

TEST_F(DistortionWrappers, StopAndStartGoThroughTheMixAndItsLastKnownValue) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<TWUnitParameterWrapper>(double mix)> make;
        std::function<double(const TWUnitParameterWrapper&)> mix;
        std::function<void(TWUnitParameterWrapper&, double)> setMix;
        // What lastKnownMix() returns before the first stop(). It is the default mix of the class,
        // not the mix the node was built with.
        double initialLastKnownMix;
    };
    const std::vector<Case> cases{
        {"distortion",
         [](double mix) {
             // All sixteen values have to be spelled out because the mix comes last and C++ cannot
             // skip arguments.
             return TWDistortion::make(nullptr, 0.1, 1, 0.5, 0.5, 0, 0.5, 0.5, 0.5, 0.5, 0.5, 100, 100, 0.5, 0, -6, mix);
         },
         [](const TWUnitParameterWrapper& n) { return static_cast<const TWDistortion&>(n).finalMix(); },
         [](TWUnitParameterWrapper& n, double v) { static_cast<TWDistortion&>(n).setFinalMix(v); }, 0.5},
        {"decimator", [](double mix) { return TWDecimator::make(nullptr, 0.5, 0, mix); },
         [](const TWUnitParameterWrapper& n) { return static_cast<const TWDecimator&>(n).mix(); },
         [](TWUnitParameterWrapper& n, double v) { static_cast<TWDecimator&>(n).setMix(v); }, 1},
        {"ring modulator", [](double mix) { return TWRingModulator::make(nullptr, 100, 100, 0.5, mix); },
         [](const TWUnitParameterWrapper& n) { return static_cast<const TWRingModulator&>(n).mix(); },
         [](TWUnitParameterWrapper& n, double v) { static_cast<TWRingModulator&>(n).setMix(v); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built with mix 0, it is started all the same and start() changes nothing.
        const auto silent = c.make(0);
        EXPECT_TRUE(silent->isStarted());
        // Built with mix 0, the distortion still reports 0.5 here and the other two report 1.
        EXPECT_EQ(silent->lastKnownMix(), c.initialLastKnownMix);
        take(*silent);
        silent->start();
        // start() does nothing on a node that is already started. If it ran anyway, it would
        // restore the last known mix and make a node built silent audible.
        EXPECT_TRUE(take(*silent).empty());
        EXPECT_EQ(c.mix(*silent), 0.0);

        const auto node = c.make(0.7);
        take(*node);
        node->stop();
        EXPECT_EQ(c.mix(*node), 0.0);
        EXPECT_EQ(node->lastKnownMix(), 0.7);
        EXPECT_FALSE(node->isStarted());
        EXPECT_TRUE(node->isBypassed());
        // One entry is enough to silence the effect: the final mix goes to 0 and the other
        // parameters keep their values for the next start().
        EXPECT_EQ(take(*node), (Sends{{15, 0}}));
        node->stop();
        EXPECT_TRUE(take(*node).empty()) << "a second stop() does nothing";
        // The first stop() left the mix at 0. Had the second one run in full, it would have
        // remembered that 0 and lost the 0.7.
        EXPECT_EQ(node->lastKnownMix(), 0.7);

        // A mix set while stopped is heard, the flag stays, and start() replaces it.
        c.setMix(*node, 0.2);
        EXPECT_FALSE(node->isStarted());
        EXPECT_EQ(take(*node), (Sends{{15, 20}}));
        // play() is used in place of start() and has to give the same result: flag set, 0.7
        // restored and the 0.2 set meanwhile dropped.
        node->play();
        EXPECT_TRUE(node->isStarted());
        EXPECT_EQ(c.mix(*node), 0.7);
        EXPECT_EQ(take(*node), (Sends{{15, 70}}));

        // The flag set directly changes only the flag.
        node->setIsStarted(false);
        EXPECT_TRUE(take(*node).empty());
        EXPECT_EQ(c.mix(*node), 0.7);
    }
}

TEST_F(DistortionWrappers, DetachStopsAndDetachesTheUnitOnce) {
    const std::vector<std::shared_ptr<TWUnitParameterWrapper>> nodes{
        TWDistortion::make(), TWDecimator::make(nullptr, 0.5, 0, 0.6), TWRingModulator::make(nullptr, 100, 100, 0.5, 0.6)};
    // detach() stops the node first, so each mix is remembered: the default 0.5 for the distortion
    // and the given 0.6 for the other two.
    const std::vector<double> lastKnown{0.5, 0.6, 0.6};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        take(*node);
        // Taken before detach() so that the same unit can be questioned afterwards.
        const auto unit = node->avAudioUnit();
        ASSERT_TRUE(isAttached(unit));
        node->detach();
        EXPECT_FALSE(isAttached(unit));
        EXPECT_EQ(unit->engine(), nullptr);
        EXPECT_FALSE(node->isStarted());
        EXPECT_EQ(node->lastKnownMix(), lastKnown[i]);
        // The single 0 for the final mix comes from the stop inside detach().
        EXPECT_EQ(take(*node), (Sends{{15, 0}}));
        node->detach();  // attached to no engine: left alone
        EXPECT_TRUE(take(*node).empty());
        EXPECT_EQ(unit->engine(), nullptr);
    }
}

TEST_F(DistortionWrappers, SubclassesAreBuiltAsTheirBaseIs) {
    const auto input = kxtest::EffectNode::make();
    // Both subclasses share one input and are built in this order, which fixes the order of the
    // connection points checked below.
    const auto crusher = CrusherSubclass::make(input);
    const auto ring = RingSubclass::make(input);
    // The list matches a plain TWDecimator built with 0.25, 0.75 and 0.4, including the three
    // sections switched off at the end.
    EXPECT_EQ(take(*crusher), (Sends{{3, 25}, {4, 75}, {15, 40}, {9, 0}, {13, 0}, {2, 0}}));
    EXPECT_EQ(take(*ring), (Sends{{13, 100}, {10, 440}, {11, 660}, {12, 25}, {15, 60}}));
    EXPECT_TRUE(isAttached(crusher->avAudioUnit()));
    EXPECT_EQ(crusher->avAudioNode(), crusher->avAudioUnit());
    const auto points = input->connectionPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].node, crusher->avAudioUnit());
    EXPECT_EQ(points[1].node, ring->avAudioUnit());

    // Switching and clamping are the base's.
    crusher->stop();
    EXPECT_EQ(crusher->lastKnownMix(), 0.4);
    EXPECT_EQ(take(*crusher), (Sends{{15, 0}}));
    // 0.05 passes through the inherited setter and comes out as its floor, 0.1, although the
    // constructor path would have kept it.
    ring->setFrequency1(0.05);
    EXPECT_EQ(ring->frequency1(), 0.1);
    EXPECT_EQ(take(*ring), (Sends{{10, 0.1f}}));
}

TEST_F(DistortionWrappers, AnInputGainsOneConnectionToTheUnit) {
    const auto input = kxtest::EffectNode::make();
    const auto earlier = kxtest::EffectNode::make();
    // Gives the input a connection of its own beforehand, so the count of three below proves that
    // both new nodes were added and neither replaced a connection.
    input->connect(std::static_pointer_cast<TWInput>(earlier), 0);
    const auto ring = TWRingModulator::make(input);
    const auto decimator = TWDecimator::make(input);
    const auto points = input->connectionPoints();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].node, earlier->outputNode());
    EXPECT_EQ(points[1].node, ring->avAudioUnit());
    // Bus 0 appears for both new nodes without a conflict, because it counts the inputs of each
    // destination and not the outputs of the source.
    EXPECT_EQ(points[1].bus, 0u);
    EXPECT_EQ(points[2].node, decimator->avAudioUnit());
    EXPECT_EQ(points[2].bus, 0u);
}

TEST_F(DistortionWrappers, ThePresetSetsNineValuesAndThePrintoutListsThem) {
    // The seven values the preset leaves alone are given here as something other than their
    // defaults, such as 0.3 for decimation and 220 for the first frequency. A preset that reset
    // them would therefore be caught.
    const auto node = TWDistortion::make(nullptr, 0.1, 1, 0.5, 0.3, 0.2, 0.4, 0.5, 0.5, 0.5, 0.5, 220, 330, 0.6, 0.1);
    take(*node);
    node->presetInfiniteDistortionWall();
    EXPECT_EQ(node->delay(), 475.776);
    EXPECT_EQ(node->decay(), 40.579);
    EXPECT_EQ(node->delayMix(), 0.82);
    EXPECT_EQ(node->linearTerm(), 0.76);
    EXPECT_EQ(node->squaredTerm(), 0.729);
    EXPECT_EQ(node->cubicTerm(), 1.0);
    EXPECT_EQ(node->polynomialMix(), 0.5);
    EXPECT_EQ(node->softClipGain(), -8.441);
    EXPECT_EQ(node->finalMix(), 0.798);
    // The other seven keep their values.
    EXPECT_EQ(node->decimation(), 0.3);
    EXPECT_EQ(node->rounding(), 0.2);
    EXPECT_EQ(node->decimationMix(), 0.4);
    EXPECT_EQ(node->ringModFreq1(), 220.0);
    EXPECT_EQ(node->ringModFreq2(), 330.0);
    EXPECT_EQ(node->ringModBalance(), 0.6);
    EXPECT_EQ(node->ringModMix(), 0.1);
    const auto sent = take(*node);
    ASSERT_EQ(sent.size(), 9u);
    // Ascending parameter order with gaps at 3 to 5 and 10 to 13, which are the seven untouched
    // parameters. The size check above makes sure none of them was sent again.
    const std::vector<std::uint32_t> order{0, 1, 2, 6, 7, 8, 9, 14, 15};
    // Percent for the fractions, so 0.729 appears as 72.9, while delay, decay and soft clip gain
    // keep their own units. Scaling can round, hence the tolerant comparison below.
    const std::vector<float> values{475.776f, 40.579f, 82, 76, 72.9f, 100, 50, -8.441f, 79.8f};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].id, order[i]);
        EXPECT_FLOAT_EQ(sent[i].value, values[i]) << "parameter " << order[i];
    }

    capture.clear();
    node->printCurrentValuesAsPreset();
    // One log message per printed row, each carrying its own position. The last one holds a
    // newline inside the message, so it must stay in the expected text.
    const std::vector<std::string> expected{
        entry(27, "public func presetSomeNewDistortion() {"),
        entry(28, "    delay = 475.776"),
        entry(29, "    decay = 40.579"),
        entry(30, "    delayMix = 0.820"),
        entry(31, "    linearTerm = 0.760"),
        entry(32, "    squaredTerm = 0.729"),
        entry(33, "    cubicTerm = 1.000"),
        entry(34, "    polynomialMix = 0.500"),
        entry(35, "    softClipGain = -8.441"),
        entry(36, "    finalMix = 0.798"),
        entry(37, "}\n"),
    };
    EXPECT_EQ(capture.messages(), expected);

    capture.clear();
    // A static setting, so it is switched off only after the printed text has been checked.
    TWSettings::setEnableLogging(false);
    node->printCurrentValuesAsPreset();
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(DistortionWrappers, ThePrintoutShowsAHugeUnclampedValueWhole) {
    const auto node = TWDistortion::make(nullptr, 1e300);
    capture.clear();
    node->printCurrentValuesAsPreset();
    // Guards the index below: eleven messages, with the delay in the second.
    ASSERT_EQ(capture.messages().size(), 11u);
    const std::string line = capture.messages()[1];
    // Only the first sixteen digits are compared. A double holds about that many exactly, so the
    // later digits of 1e300 are not zeros when written out in full.
    const std::string head = "    delay = 1" + std::string(15, '0');
    const auto at = line.find(head);
    ASSERT_NE(at, std::string::npos) << line;
    // The search starts at the value because the logged prefix contains a file name with a dot of
    // its own.
    const auto point = line.find('.', at);
    // "    delay = " is 12 characters long, so at + 12 is the first digit and the difference
    // counts the digits before the point. A number cut short or printed with an exponent would
    // give a smaller count.
    EXPECT_EQ(point - (at + 12), 301u) << "1e300 has 301 digits before the point";
}

// MARK: - Heard through the real unit

class DistortionWrappersRendered : public kxtest::ManagerTest {};

TEST_F(DistortionWrappersRendered, TheRingModulatorFullyInMovesOneKilohertzToItsSidebands) {
    const double rate = 44100;
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(1000, 0.5));
    // The defaults multiply the input by 100 Hz at full mix. Multiplying two sines gives their sum
    // and difference, so 1000 Hz turns into 900 and 1100 Hz and the original tone should nearly
    // vanish.
    const auto ring = TWRingModulator::make(source);
    // The output is set before the engine starts, and the engine is stopped before the samples are
    // examined.
    TWManager::setOutput(ring);
    TWManager::start();
    const auto out = filternodes::renderEngine(32768);
    TWManager::stop();
    for (const auto& channel : out) {
        for (const float sample : channel) ASSERT_TRUE(std::isfinite(sample));
        const double lower = kxtest::toneAmplitude(channel, rate, 900, 4096);
        const double upper = kxtest::toneAmplitude(channel, rate, 1100, 4096);
        const double carrier = kxtest::toneAmplitude(channel, rate, 1000, 4096);
        // An absolute floor comes first, since the ratios below would say nothing about a silent
        // render.
        EXPECT_GT(lower, 0.05);
        // 0 dB means equal, and 1 dB of difference either way is accepted.
        EXPECT_NEAR(kxtest::decibels(lower, upper), 0, 1) << "both sidebands alike";
        // 30 dB is an amplitude ratio of about 32, so each sideband must be that much stronger
        // than what is left of the 1 kHz tone.
        EXPECT_GE(kxtest::decibels(lower, carrier), 30) << "900 Hz against 1 kHz";
        EXPECT_GE(kxtest::decibels(upper, carrier), 30) << "1100 Hz against 1 kHz";
    }
}

TEST_F(DistortionWrappersRendered, OutOfRangeArgumentsStillRenderFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(440, 0.9));
    // These go in through the constructor path, which does not clamp, so the extreme values and
    // infinities travel on to the real unit. The recorder is not registered in this fixture.
    const auto distortion = TWDistortion::make(source, 1e30, -5, 200, inf, -inf, 3, 1e9, -1e9, 1e30, 7, 0, 1e12, -3,
                                               40, 1e6, 1e3);
    // The three effects are chained, so a non-finite sample leaving an earlier one would pass into
    // the next before the output is checked.
    const auto ring = TWRingModulator::make(distortion, -inf, inf, 1e30, 1e30);
    const auto decimator = TWDecimator::make(ring, 1e30, -1e30, inf);
    // Only the last node is set as output; the engine pulls the two effects before it and the
    // source through their connections.
    TWManager::setOutput(decimator);
    TWManager::start();
    const auto out = filternodes::renderEngine(8192);
    TWManager::stop();
    for (const auto& channel : out) {
        for (const float sample : channel) ASSERT_TRUE(std::isfinite(sample));
    }
}
