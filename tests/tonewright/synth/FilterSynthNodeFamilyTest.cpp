// What every filter-synth node shares: hostile values never crash or reach the audio as NaN,
// the construction values reach the unit's named setters in argument order, and a node without
// its unit class (or a unit without a tree) logs the tree failure and only stores.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWMorphingOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPhaseDistortionOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"
#include "FilterSynthNodeFamilySupport.hpp"

namespace filter_synth_node_family_test {

using filter_synth_node_support::renderEngine;
using filter_synth_node_support::SetterLog;
using filter_synth_node_support::sumOfSquares;

// Shared fixture for the tests below. It adds one helper, which drives a node through the shared
// engine, and one member, which owns the node being rendered. The manager functions are static, so
// the engine is common to all calls: a test that starts it stops it again before the next node
// becomes the output.
class FilterSynthNodeFamily : public kxtest::ManagerTest {
protected:
    /// Hostile writes and notes on a node, then a render through the engine: every sample is
    /// finite and the node keeps its previous value where it refused one.
    template <typename Node>
    void playHostile(const std::shared_ptr<Node>& node) {
        // Callers pass a temporary straight from make(). Storing it here keeps the node alive
        // after the call returns, until the next call replaces it or the fixture goes away.
        output_ = node;
        // The default is read from the node, not written down here, so the check holds whatever it
        // is. Equality also rules out a stored NaN, since NaN compares unequal to everything,
        // itself included.
        const double cutoff = node->filterCutoffFrequency();
        node->setFilterCutoffFrequency(std::nan(""));
        EXPECT_EQ(node->filterCutoffFrequency(), cutoff) << "NaN is refused";
        // Only the absence of NaN is asked for here; which duration the node ends up with is left
        // open.
        node->setRampDuration(std::nan(""));
        EXPECT_FALSE(std::isnan(node->rampDuration()));

        TWManager::setOutput(node);
        TWManager::start();
        node->setAttackDuration(0.001);
        // 1e300 fits a double but lies far beyond the float range of about 3.4e38, so this value
        // cannot reach a float setter or parameter as it stands.
        node->setPitchBend(1e300);
        EXPECT_EQ(node->pitchBend(), 1e300) << "stored unchanged; the unit clamps";
        node->setVibratoDepth(1e30);
        node->setVibratoRate(-1e30);
        node->setFilterResonance(std::numeric_limits<double>::infinity());
        // The notes mix bad arguments: a velocity of 255 beyond MIDI's 127, a frequency that is
        // NaN, huge or negative, and a note number of 200. The stop names a note that was not
        // started. 300 % 256 is 44, which keeps the last argument within a byte.
        node->play(60, 255, std::nan(""), 0);
        node->play(61, 127, 1e30, 0);
        node->play(62, 200, -1e300, 300 % 256);
        node->play(200, 127, 440, 0);
        node->stop(255);
        const auto samples = renderEngine(8192);
        // Bad samples are counted and checked once, so a broken render gives one failure with a
        // total instead of thousands of lines. The buffer holds all channels one after another, so
        // the count covers each of them.
        std::size_t nonFinite = 0;
        for (float x : samples) nonFinite += std::isfinite(x) ? 0 : 1;
        EXPECT_EQ(nonFinite, 0u);
        // The extreme bend, vibrato and resonance go back to zero before an ordinary note is
        // struck. The render that follows shows whether hostile values left lasting damage in the
        // unit's state, such as a NaN kept in a filter's memory.
        node->setPitchBend(0);
        node->setVibratoDepth(0);
        node->setFilterResonance(0);
        node->play(64, 127, 330, 0);
        // One sum serves two checks. A NaN or infinite sample would make the sum non-finite, and a
        // sum of squares above zero means that at least one sample is not silent.
        const double sum = sumOfSquares(renderEngine(4096));
        EXPECT_TRUE(std::isfinite(sum));
        EXPECT_GT(sum, 0.0) << "the synth still plays";
        TWManager::stop();
    }

    // Held by the base type, so that one member can own a node of any of the synth types under
    // test.
    std::shared_ptr<TWPolyphonicNode> output_;
};

} // namespace filter_synth_node_family_test

using filter_synth_node_family_test::FilterSynthNodeFamily;
using filter_synth_node_support::SetterLog;

TEST_F(FilterSynthNodeFamily, PulseWidthNodeSurvivesHostileValues) {
    playHostile(TWPWMOscillatorFilterSynth::make());
}

// The nodes run one after another on the same engine. The helper uses only non-fatal checks, so a
// failure in one node does not keep the following ones from being tried.
TEST_F(FilterSynthNodeFamily, EveryNodeSurvivesHostileValues) {
    playHostile(TWMorphingOscillatorFilterSynth::make());
    playHostile(TWOscillatorFilterSynth::make());
    playHostile(TWFMOscillatorFilterSynth::make());
    playHostile(TWPhaseDistortionOscillatorFilterSynth::make());
}

TEST_F(FilterSynthNodeFamily, NaNArgumentsKeepTheDefaultsAndHugeOnesSaturate) {
    // The log has to exist before make(), because the calls it is meant to record happen while the
    // node is being built.
    SetterLog<TWPWMOscillatorFilterSynth> log;
    const auto node = TWPWMOscillatorFilterSynth::make({.pulseWidth = std::nan(""), .filterCutoffFrequency = 1e300});
    EXPECT_EQ(node->pulseWidth(), 0.5);
    EXPECT_EQ(node->filterCutoffFrequency(), 1e300);
    // One call per construction value. This check is fatal because the lines below index into the
    // entries and would read past the end of a shorter list.
    ASSERT_EQ(log.entries.size(), 19u);
    EXPECT_EQ(log.entries[0].setter, "setPulseWidth");
    EXPECT_EQ(log.entries[0].value, 0.5f);
    // Index 8 follows from the argument order: pulse width is 0, the four envelope values are 1 to
    // 4, pitch bend is 5, vibrato depth and rate are 6 and 7, and the cutoff comes next.
    EXPECT_EQ(log.entries[8].setter, "setFilterCutoffFrequency");
    // The value passes three stages: the node stores the double 1e300, the conversion for the
    // setter stops at the largest float instead of becoming infinite, and the unit then limits
    // that to its own range.
    EXPECT_EQ(log.entries[8].value, std::numeric_limits<float>::max());
    EXPECT_EQ(node->internalAU()->filterCutoffFrequency(), 22050.0f) << "the unit clamps";
}

namespace filter_synth_node_family_test {

/// A property written before its unit is set up reaches the named setter at once; once
/// `setUp` has set the unit up, it reaches the tree parameter of that key and no setter (heard
/// after a render when the engine runs, where the tree's values travel as render events).
template <typename Node>
void expectNamedSetterUntilSetUp(const char* setter, const char* key, void (Node::*write)(double),
                                 const std::shared_ptr<platform::Parameter>& (Node::*parameterOf)() const,
                                 const std::function<void(Node&)>& setUp, bool engineRuns) {
    SCOPED_TRACE(setter);
    // The node is made before the log, the reverse of the construction test, so the calls made
    // while building it are not recorded and the single write below is the only entry.
    const auto node = Node::make();
    SetterLog<Node> log;
    ASSERT_FALSE(node->internalAU()->isSetUp());
    ((*node).*write)(0.25);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].setter, setter);
    // 0.25 and 0.75 are exact in binary, so narrowing them from double to float loses nothing and
    // an exact comparison is fair.
    EXPECT_EQ(log.entries[0].value, 0.25f);

    setUp(*node);
    ASSERT_TRUE(node->internalAU()->isSetUp());
    // Drops the entry of the first write, along with anything the set-up itself may have logged,
    // so that an empty log afterwards speaks for the second write alone.
    log.entries.clear();
    ((*node).*write)(0.75);
    EXPECT_TRUE(log.entries.empty());
    // With the engine running, the new value is only queued until a render takes it up. Reading
    // the parameter without this render could still show the old value.
    if (engineRuns) renderEngine(4096);
    const auto& parameter = ((*node).*parameterOf)();
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->identifier(), key);
    EXPECT_FLOAT_EQ(parameter->value(), 0.75f);
}

} // namespace filter_synth_node_family_test

TEST_F(FilterSynthNodeFamily, OneTableNodesUseTheNamedSetterUntilTheUnitIsSetUp) {
    using filter_synth_node_family_test::expectNamedSetterUntilSetUp;
    // The first case sets the unit up through reset() with no engine, so the value is read back
    // without a render. The next case repeats the same property with the engine started, to cover
    // both routes.
    expectNamedSetterUntilSetUp<TWOscillatorFilterSynth>(
        "setFilterResonance", "filterResonance", &TWOscillatorFilterSynth::setFilterResonance,
        &TWOscillatorFilterSynth::filterResonanceParameter, [](TWOscillatorFilterSynth& node) { node.reset(); }, false);
    expectNamedSetterUntilSetUp<TWOscillatorFilterSynth>(
        "setFilterResonance", "filterResonance", &TWOscillatorFilterSynth::setFilterResonance,
        &TWOscillatorFilterSynth::filterResonanceParameter, [this](TWOscillatorFilterSynth& node) {
            // The callback gets only a reference, while the manager takes a shared pointer.
            // shared_from_this() joins the existing ownership, and the cast brings the result to
            // the type the fixture member holds.
            output_ = std::dynamic_pointer_cast<TWPolyphonicNode>(node.shared_from_this());
            TWManager::setOutput(output_);
            TWManager::start();
        },
        true);
    // A fatal check inside the helper returns from the helper only, so this stop is still reached
    // and the next case begins with the engine at rest.
    TWManager::stop();
    expectNamedSetterUntilSetUp<TWFMOscillatorFilterSynth>(
        "setModulationIndex", "modulationIndex", &TWFMOscillatorFilterSynth::setModulationIndex,
        &TWFMOscillatorFilterSynth::modulationIndexParameter, [this](TWFMOscillatorFilterSynth& node) {
            output_ = std::dynamic_pointer_cast<TWPolyphonicNode>(node.shared_from_this());
            TWManager::setOutput(output_);
            TWManager::start();
        },
        true);
    TWManager::stop();
    expectNamedSetterUntilSetUp<TWPhaseDistortionOscillatorFilterSynth>(
        "setPhaseDistortion", "phaseDistortion", &TWPhaseDistortionOscillatorFilterSynth::setPhaseDistortion,
        &TWPhaseDistortionOscillatorFilterSynth::phaseDistortionParameter,
        [this](TWPhaseDistortionOscillatorFilterSynth& node) {
            output_ = std::dynamic_pointer_cast<TWPolyphonicNode>(node.shared_from_this());
            TWManager::setOutput(output_);
            TWManager::start();
        },
        true);
    TWManager::stop();
}

TEST_F(FilterSynthNodeFamily, OneTableNodesWithoutAUsableTablePlaySilence) {
    // No table, an empty one and one past the unit's largest: the unit makes no table, so the
    // point writes go nowhere and the notes stay silent.
    const auto none = TWFMOscillatorFilterSynth::make(nullptr, {.attackDuration = 0.001});
    const auto empty = TWOscillatorFilterSynth::make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 0),
                                                     {.attackDuration = 0.001});
    // (1 << 20) + 1 is 1048577 samples, one more than the largest table the unit accepts, so this
    // tests the limit at its edge.
    const auto huge = TWPhaseDistortionOscillatorFilterSynth::make(
        std::make_shared<TWTable>(TWTableType::sine, 0.0f, (1 << 20) + 1), {.attackDuration = 0.001});
    EXPECT_EQ(none->internalAU()->kernel().waveform(), nullptr);
    EXPECT_EQ(empty->internalAU()->kernel().waveform(), nullptr);
    EXPECT_EQ(huge->internalAU()->kernel().waveform(), nullptr);

    // The three nodes have different types, and a braced list needs a single element type, hence
    // the explicit conversions to the base pointer.
    for (const std::shared_ptr<TWPolyphonicNode>& node : {std::shared_ptr<TWPolyphonicNode>(none),
                                                          std::shared_ptr<TWPolyphonicNode>(empty),
                                                          std::shared_ptr<TWPolyphonicNode>(huge)}) {
        output_ = node;
        TWManager::setOutput(node);
        TWManager::start();
        node->play(60, 127, 261.63, 0);
        // Squares cannot cancel each other, so a sum of exactly zero means every sample in every
        // channel is zero. A NaN would fail the comparison as well.
        EXPECT_EQ(filter_synth_node_support::sumOfSquares(filter_synth_node_support::renderEngine(4096)), 0.0);
        TWManager::stop();
    }
}

namespace filter_synth_node_family_test {

template <typename Unit>
platform::ComponentRegistry::Factory unitFactory() {
    // The description is passed on unchanged, so Unit is built under whatever description the node
    // asks for, even if that normally belongs to another class.
    return [](const platform::ComponentDescription& description, std::uint32_t options) {
        return std::static_pointer_cast<platform::AudioUnit>(platform::AudioUnit::make<Unit>(description, options));
    };
}

/// While it lives, nodes of type Node are built over unit class Unit.
template <typename Node, typename Unit>
struct ScopedUnitClass {
    ScopedUnitClass() { Node::setUnitFactoryForTesting(unitFactory<Unit>()); }
    ~ScopedUnitClass() { Node::setUnitFactoryForTesting({}); }
    // Not copyable, because the destructor clears the override for the whole node type: a copy
    // going out of scope would end it while the first object was still alive.
    ScopedUnitClass(const ScopedUnitClass&) = delete;
    ScopedUnitClass& operator=(const ScopedUnitClass&) = delete;
};

/// A morphing unit that offers no parameter tree.
class TreelessMorphingUnit : public TWMorphingOscillatorFilterSynthAudioUnit {
public:
    using TWMorphingOscillatorFilterSynthAudioUnit::TWMorphingOscillatorFilterSynthAudioUnit;
    std::shared_ptr<platform::ParameterTree> parameterTree() const override { return nullptr; }
};

/// Builds Node while another unit class answers its description: one "Parameter Tree Failed"
/// line at `where`, no unit, no setter call, writes only store and notes do nothing.
template <typename Node, typename OtherUnit>
void expectTreeFailed(platform::LogCapture& capture, const std::string& where) {
    SCOPED_TRACE(where);
    // Declared outside the block so that the node outlives both the factory override and the log.
    std::shared_ptr<Node> node;
    {
        const ScopedUnitClass<Node, OtherUnit> otherClass;
        const SetterLog<Node> log;
        capture.clear();
        node = Node::make();
        // Comparing the whole message list checks the text and also that nothing else was logged.
        // The text carries `where` twice, once as the prefix and once in the parentheses.
        EXPECT_EQ(capture.messages(), std::vector<std::string>{where + ":Parameter Tree Failed (" + where + ")"});
        EXPECT_EQ(node->internalAU(), nullptr);
        EXPECT_NE(node->avAudioUnit(), nullptr) << "the platform unit is kept";
        EXPECT_EQ(node->filterCutoffFrequencyParameter(), nullptr);
        node->setFilterCutoffFrequency(1000);
        node->setRampDuration(0.7);
        node->play(60, 127, 261.63, 0);
        node->stop(60);
        EXPECT_EQ(node->filterCutoffFrequency(), 1000.0);
        EXPECT_EQ(node->rampDuration(), 0.7);
        EXPECT_TRUE(log.entries.empty());
    }
    // The override has been cleared by now, so a new node must find its own unit class again. This
    // keeps one case from leaking into the next.
    EXPECT_NE(Node::make()->internalAU(), nullptr) << "the node's own class answers again";
}

} // namespace filter_synth_node_family_test

// Each node is paired with a real unit of a sibling synth, so a unit does get made but has the
// wrong class. The long strings are compared in full, so a changed argument list in a node's
// logged signature has to be changed here too.
TEST_F(FilterSynthNodeFamily, WithoutItsUnitClassANodeLogsTheTreeFailureAndOnlyStores) {
    using filter_synth_node_family_test::expectTreeFailed;
    expectTreeFailed<TWPWMOscillatorFilterSynth, TWOscillatorFilterSynthAudioUnit>(
        capture,
        "TWPWMOscillatorFilterSynth.cpp:init(pulseWidth:attackDuration:decayDuration:sustainLevel:releaseDuration:"
        "pitchBend:vibratoDepth:vibratoRate:filterCutoffFrequency:filterResonance:filterAttackDuration:"
        "filterDecayDuration:filterSustainLevel:filterReleaseDuration:filterEnvelopeStrength:filterKeyTracking:"
        "filterVelocity:filterLFODepth:filterLFORate:):0");
    expectTreeFailed<TWMorphingOscillatorFilterSynth, TWOscillatorFilterSynthAudioUnit>(
        capture,
        "TWMorphingOscillatorFilterSynth.cpp:init(waveformArray:index:attackDuration:decayDuration:sustainLevel:"
        "releaseDuration:pitchBend:vibratoDepth:vibratoRate:filterCutoffFrequency:filterResonance:"
        "filterAttackDuration:filterDecayDuration:filterSustainLevel:filterReleaseDuration:filterEnvelopeStrength:"
        "filterKeyTracking:filterLFODepth:filterLFORate:pitchAttackDuration:pitchDecayDuration:pitchSustainLevel:"
        "pitchReleaseDuration:pitchADSRSemitones:isMonophonic:isLegato:):0");
    expectTreeFailed<TWOscillatorFilterSynth, TWFMOscillatorFilterSynthAudioUnit>(
        capture,
        "TWOscillatorFilterSynth.cpp:init(waveform:attackDuration:decayDuration:sustainLevel:releaseDuration:"
        "pitchBend:vibratoDepth:vibratoRate:filterCutoffFrequency:filterResonance:filterAttackDuration:"
        "filterDecayDuration:filterSustainLevel:filterReleaseDuration:filterEnvelopeStrength:filterLFODepth:"
        "filterLFORate:):0");
    expectTreeFailed<TWFMOscillatorFilterSynth, TWOscillatorFilterSynthAudioUnit>(
        capture,
        "TWFMOscillatorFilterSynth.cpp:init(waveform:carrierMultiplier:modulatingMultiplier:modulationIndex:"
        "attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:vibratoDepth:vibratoRate:"
        "filterCutoffFrequency:filterResonance:filterAttackDuration:filterDecayDuration:filterSustainLevel:"
        "filterReleaseDuration:filterEnvelopeStrength:filterLFODepth:filterLFORate:):0");
    expectTreeFailed<TWPhaseDistortionOscillatorFilterSynth, TWOscillatorFilterSynthAudioUnit>(
        capture,
        "TWPhaseDistortionOscillatorFilterSynth.cpp:init(waveform:phaseDistortion:attackDuration:decayDuration:"
        "sustainLevel:releaseDuration:pitchBend:vibratoDepth:vibratoRate:filterCutoffFrequency:filterResonance:"
        "filterAttackDuration:filterDecayDuration:filterSustainLevel:filterReleaseDuration:filterEnvelopeStrength:"
        "filterLFODepth:filterLFORate:):330");
}

TEST_F(FilterSynthNodeFamily, AMorphingUnitWithoutATreeGetsItsTablesButNoValues) {
    using filter_synth_node_family_test::ScopedUnitClass;
    using filter_synth_node_family_test::TreelessMorphingUnit;
    const ScopedUnitClass<TWMorphingOscillatorFilterSynth, TreelessMorphingUnit> treeless;
    const SetterLog<TWMorphingOscillatorFilterSynth> log;
    capture.clear();
    const auto node = TWMorphingOscillatorFilterSynth::make(TWMorphingOscillatorFilterSynth::defaultWaveformArray(),
                                                            {.filterCutoffFrequency = 1000});
    EXPECT_EQ(logCount("Parameter Tree Failed"), 1u);
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(log.of("setupWaveform").size(), 4u);
    // Each of the four tables is written point by point: 4 * 4096 makes 16384 calls. The log
    // matches setter names exactly, so the four set-up calls are not counted among them.
    EXPECT_EQ(log.of("setWaveform").size(), 4 * 4096u);
    EXPECT_TRUE(log.values().empty()) << "none of the 25 values";
    // The unit's own starting cutoff is kept, both to show that the 1000 passed in did not arrive
    // and to compare with after the later write.
    const float own = node->internalAU()->filterCutoffFrequency();
    EXPECT_NE(own, 1000.0f) << "the argument never reaches the unit";
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_NE(node->internalAU()->kernel().waveform(k), nullptr);

    // Set up from construction with no parameter to write: later writes only store.
    node->setFilterCutoffFrequency(500);
    EXPECT_EQ(node->filterCutoffFrequency(), 500.0);
    EXPECT_TRUE(log.values().empty());
    EXPECT_EQ(node->internalAU()->filterCutoffFrequency(), own);
}

namespace filter_synth_node_family_test {

/// Every row of Node (the first `lookedUp` of them) finds a parameter of its own key in the
/// unit's tree, the rows after `lookedUp` stay empty, and no two parameters of the tree share an
/// address (a write to one would move the other).
template <typename Node, typename Traits>
void expectOwnParameters(std::size_t lookedUp) {
    SCOPED_TRACE(tw::unqualifiedTypeName(typeid(Node)));
    const auto node = Node::make();
    ASSERT_NE(node->internalAU(), nullptr);
    std::set<platform::AUParameterAddress> addresses;
    for (std::size_t i = 0; i < Node::parameterCount; ++i) {
        const auto& parameter = node->parameter(i);
        const std::string key{Traits::parameters[i].identifier};
        if (i >= lookedUp) {
            EXPECT_EQ(parameter, nullptr) << key;
            continue;
        }
        ASSERT_NE(parameter, nullptr) << key;
        EXPECT_EQ(parameter->identifier(), key);
    }
    // This pass walks the unit's whole tree, not the node's rows, so it also catches a clash with
    // a parameter that no row looks up. insert() reports false in `second` when the address is
    // already in the set.
    for (const auto& parameter : node->internalAU()->parameterTree()->allParameters()) {
        EXPECT_TRUE(addresses.insert(parameter->address()).second)
            << parameter->identifier() << " shares address " << parameter->address();
    }
}

} // namespace filter_synth_node_family_test

TEST_F(FilterSynthNodeFamily, EveryRowFindsAParameterOfItsOwn) {
    using filter_synth_node_family_test::expectOwnParameters;
    // The numbers match the value arguments of each initializer, without the waveform. The plain
    // oscillator has 16; phase distortion adds one for 17, FM adds three for 19, and pulse width
    // adds its width, key tracking and velocity for 19.
    expectOwnParameters<TWPWMOscillatorFilterSynth, TWPWMOscillatorFilterSynthTraits>(19);
    expectOwnParameters<TWMorphingOscillatorFilterSynth, TWMorphingOscillatorFilterSynthTraits>(25);
    expectOwnParameters<TWOscillatorFilterSynth, TWOscillatorFilterSynthTraits>(16);
    expectOwnParameters<TWFMOscillatorFilterSynth, TWFMOscillatorFilterSynthTraits>(19);
    expectOwnParameters<TWPhaseDistortionOscillatorFilterSynth, TWPhaseDistortionOscillatorFilterSynthTraits>(17);
}

TEST_F(FilterSynthNodeFamily, HostileRampDurationsKeepTheAudioFinite) {
    // The ramp duration reaches the unit unchecked but for NaN; a ramped tree write must still
    // render finite audio, and the note must sound.
    for (const double ramp : {-1.0, 0.0, 1e30, -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(ramp);
        const auto node = TWOscillatorFilterSynth::make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096),
                                                        {.attackDuration = 0.001});
        output_ = node;
        TWManager::setOutput(node);
        TWManager::start();
        // The writes below are meant to go through the parameter tree, where the ramp duration
        // matters. Before set-up they would take the named setters instead and the test would miss
        // its subject.
        ASSERT_TRUE(node->internalAU()->isSetUp());
        // Set before the cutoff and the pitch bend, so that both of those writes are made under
        // the hostile duration. The exact comparison also works for the infinite values, since
        // infinity equals itself.
        node->setRampDuration(ramp);
        EXPECT_EQ(node->rampDuration(), ramp);
        node->setFilterCutoffFrequency(2000);
        node->setPitchBend(2);
        node->play(60, 127, 261.63, 0);
        const auto samples = filter_synth_node_support::renderEngine(8192);
        std::size_t nonFinite = 0;
        for (float x : samples) nonFinite += std::isfinite(x) ? 0 : 1;
        EXPECT_EQ(nonFinite, 0u);
        EXPECT_GT(filter_synth_node_support::sumOfSquares(samples), 0.0);
        TWManager::stop();
    }
}
