// The oscillator-bank nodes through the recording seam: what init() hands over and sends, the
// setter rule, table replacement, notes out of range, the tree failure, and the unit classes the
// bank and filter-synth nodes of one subtype register.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FilterSynthNodeFamilySupport.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWMorphingOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPhaseDistortionOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWFMOscillatorBank.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWMorphingOscillatorBank.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWOscillatorBank.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWPWMOscillatorBank.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWPhaseDistortionOscillatorBank.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

using filter_synth_node_support::ExpectedCall;
using filter_synth_node_support::SetterLog;

namespace oscillator_bank_node_test {

// Builds bank nodes and compares what they hand their units with expected lists, then plays some
// of them through the shared engine. A SetterLog sees only the calls made while it exists, so it
// stands before make() where construction is under test and after it where only later changes
// count. Values take two paths: a named setter that the log records, or the parameter tree, which
// leaves the log empty and shows up in the kernel after rendering. Tests that need sound go
// through run() and finish with TWManager::stop().
class OscillatorBankNode : public kxtest::ManagerTest {
protected:
    // Holds the node until the fixture itself is destroyed, which comes after TearDown. A node
    // kept only in the test body would lose that reference while the manager still has it as
    // output.
    std::shared_ptr<TWPolyphonicNode> output_;

    // The output is set before the engine starts. Once this returns, a pulse-width bank's unit is
    // set up, so later changes to the node take the tree path instead of the named setters.
    void run(const std::shared_ptr<TWPolyphonicNode>& node) {
        output_ = node;
        TWManager::setOutput(node);
        TWManager::start();
    }
};

// The seven calls that end the value list of each bank here, with the nodes' default arguments.
// The unit's tree also has a detuningOffset row, but construction sends nothing for it.
const std::vector<ExpectedCall> kStandardCalls = {
    {"setAttackDuration", 0.1}, {"setDecayDuration", 0.1}, {"setSustainLevel", 1},  {"setReleaseDuration", 0.1},
    {"setPitchBend", 0},        {"setVibratoDepth", 0},    {"setVibratoRate", 0},
};

// Puts the bank's own values before the standard ones, the reverse of the unit's tree, where its
// own rows come last. For the pulse-width bank the result is setPulseWidth followed by the seven
// standard calls, eight in total. The argument is taken by value, so the caller's list is not
// changed.
std::vector<ExpectedCall> withOwn(std::vector<ExpectedCall> own) {
    own.insert(own.end(), kStandardCalls.begin(), kStandardCalls.end());
    return own;
}

/// The hand-over of one 4096-point sine table: its size, then every point in order.
template <typename Log>
void expectSineHandOver(const Log& log, const std::string& setup = "setupWaveform",
                        const std::string& write = "setWaveformValue") {
    // The size check must be fatal because the next line reads element 0. A fatal failure only
    // leaves this helper; the calling test goes on with its next statement.
    ASSERT_EQ(log.of(setup).size(), 1u);
    EXPECT_EQ(log.of(setup)[0].value, 4096.0f);
    const auto points = log.of(write);
    ASSERT_EQ(points.size(), 4096u);
    const TWTable sine(TWTableType::sine, 0.0f, 4096);
    // Compares 43 points, 0, 97, 194 and so on up to 4074. The step shares no factor with 4096, so
    // the samples do not keep falling on the same phases of the sine.
    for (std::size_t i = 0; i < points.size(); i += 97) EXPECT_EQ(points[i].value, sine[static_cast<std::int64_t>(i)]);
    // The unit needs a table of the right size before points can be written into it, so the set-up
    // call has to be the very first entry.
    EXPECT_EQ(log.entries.front().setter, setup) << "the table comes first";
}

// Makes a factory that ignores which node asks and builds the given unit class. The cast gives the
// lambda the base pointer type as its return type, so one factory type serves every Unit.
template <typename Unit>
platform::ComponentRegistry::Factory bankUnitFactory() {
    return [](const platform::ComponentDescription& description, std::uint32_t options) {
        return std::static_pointer_cast<platform::AudioUnit>(platform::AudioUnit::make<Unit>(description, options));
    };
}

} // namespace oscillator_bank_node_test

using oscillator_bank_node_test::OscillatorBankNode;

// Runs one block per bank, so each log is destroyed before the next bank is built and no entry
// carries over.
TEST_F(OscillatorBankNode, InitHandsOverTheTablesThenSendsTheValuesInRowOrder) {
    using oscillator_bank_node_test::expectSineHandOver;
    using oscillator_bank_node_test::kStandardCalls;
    using oscillator_bank_node_test::withOwn;
    {
        // The log has to exist before make(), since the hand-over happens inside construction.
        SetterLog<TWOscillatorBank> log;
        TWOscillatorBank::make();
        expectSineHandOver(log);
        filter_synth_node_support::expectValueCalls(log, kStandardCalls);
    }
    {
        SetterLog<TWPWMOscillatorBank> log;
        TWPWMOscillatorBank::make();
        filter_synth_node_support::expectValueCalls(log, withOwn({{"setPulseWidth", 0.5}}));
        // With no table calls logged, the value calls make up the whole log and the two counts
        // agree.
        EXPECT_EQ(log.values().size(), log.entries.size()) << "no table";
    }
    {
        SetterLog<TWFMOscillatorBank> log;
        TWFMOscillatorBank::make();
        expectSineHandOver(log);
        filter_synth_node_support::expectValueCalls(
            log, withOwn({{"setCarrierMultiplier", 1}, {"setModulatingMultiplier", 1}, {"setModulationIndex", 1}}));
    }
    {
        SetterLog<TWPhaseDistortionOscillatorBank> log;
        TWPhaseDistortionOscillatorBank::make();
        expectSineHandOver(log);
        filter_synth_node_support::expectValueCalls(log, withOwn({{"setPhaseDistortion", 0}}));
    }
    {
        SetterLog<TWMorphingOscillatorBank> log;
        const auto node = TWMorphingOscillatorBank::make();
        filter_synth_node_support::expectValueCalls(log, withOwn({{"setIndex", 0}}));
        const auto setups = log.of("setupWaveform");
        // Four set-ups and 4 * 4096 = 16384 point writes, one full table for each slot. Both
        // checks are fatal, so the slot comparison below runs only after a complete hand-over.
        ASSERT_EQ(setups.size(), 4u);
        ASSERT_EQ(log.of("setWaveform").size(), 4 * 4096u);
        // The default slot order. Index 0 therefore starts on the triangle, and changing this
        // order would change which waveform a given index selects.
        const TWTableType types[] = {TWTableType::triangle, TWTableType::square, TWTableType::sine,
                                     TWTableType::sawtooth};
        for (std::uint32_t t = 0; t < 4; ++t) {
            const TWTable expected(types[t], 0.0f, 4096);
            // Reads the tables back from the kernel instead of the log, which shows that each
            // waveform ended up in its own slot and not merely that enough points were sent.
            const sp_ftbl* table = node->internalAU()->kernel().waveform(t);
            ASSERT_NE(table, nullptr);
            for (std::int64_t i = 0; i < 4096; i += 131) EXPECT_EQ(table->table[i], expected[i]) << t << " " << i;
        }
    }
}

// Follows one node through both states of its unit: before set-up a change arrives as a setter
// call, afterwards it has to travel through the tree.
TEST_F(OscillatorBankNode, ChangesUseTheSetterBeforeSetUpTheTreeAfterAndEqualValuesNothing) {
    const auto node = TWPWMOscillatorBank::make();
    // Created after the node, so the construction calls are not in it and an empty log means that
    // the following changes sent nothing.
    SetterLog<TWPWMOscillatorBank> log;
    // 0.1 and 0.5 are the values the node was built with, so neither call is a change.
    node->setDecayDuration(0.1);
    node->setPulseWidth(0.5);
    EXPECT_TRUE(log.entries.empty()) << "equal values send nothing";
    node->setDecayDuration(0.3);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].setter, "setDecayDuration");
    EXPECT_FLOAT_EQ(node->internalAU()->decayDuration(), 0.3f);

    run(node);
    ASSERT_TRUE(node->internalAU()->isSetUp());
    // Drops the setDecayDuration entry from the earlier step; otherwise the empty-log check below
    // would fail on it.
    log.entries.clear();
    node->setDecayDuration(0.6);
    node->setPulseWidth(0.25);
    EXPECT_TRUE(log.entries.empty());
    // Ramped in through the tree, one step per render cycle.
    for (int cycle = 0; cycle < 16; ++cycle) filter_synth_node_support::renderEngine(512);
    EXPECT_FLOAT_EQ(node->decayDurationParameter()->value(), 0.6f);
    EXPECT_FLOAT_EQ(node->internalAU()->kernel().pulseWidth(), 0.25f);
    EXPECT_FLOAT_EQ(node->internalAU()->kernel().parameterValue(TWBankDSPKernel::decayDuration), 0.6f);
    TWManager::stop();
}

TEST_F(OscillatorBankNode, TheMorphingNodesChangesAllGoThroughTheTreeAndAreHeard) {
    // Four constant tables; the index set on the node before the engine runs is heard.
    std::vector<std::shared_ptr<TWTable>> tables;
    for (float v : {0.1f, 0.2f, 0.4f, 0.8f}) {
        auto table = std::make_shared<TWTable>(TWTableType::sine, 0.0f, 64);
        for (std::int64_t i = 0; i < 64; ++i) (*table)[i] = v;
        tables.push_back(table);
    }
    // The short attack and decay let the envelope settle on the default sustain level of 1 well
    // before the last rendered sample, which is the one measured.
    const auto node = TWMorphingOscillatorBank::make(tables, {.attackDuration = 0.001, .decayDuration = 0.001});
    SetterLog<TWMorphingOscillatorBank> log;
    // The morphing unit is set up from construction, so the change takes the tree path even before
    // the engine runs. 3 is past the maximum of 1 that the unit's tree states for index, yet the
    // parameter keeps it.
    node->setIndex(3);
    EXPECT_TRUE(log.entries.empty()) << "no named setter after construction";
    EXPECT_FLOAT_EQ(node->indexParameter()->value(), 3.0f);
    run(node);
    node->play(60, 127, 261.63, 0);
    const auto out = filter_synth_node_support::renderEngine(8192);
    // Index 3 selects the table holding 0.8, and the expected level is half of that, 0.4. The
    // table before it would give 0.2, far outside the tolerance.
    EXPECT_NEAR(out[out.size() - 1], 0.5f * 0.8f, 1e-3) << "the last table";
    TWManager::stop();
}

// Replacing a waveform writes into the table the unit already has and never resizes it, so a
// pointer taken from the kernel beforehand stays the right one to inspect.
TEST_F(OscillatorBankNode, ReplacedTablesOverwriteThePointsTheUnitHolds) {
    const auto node = TWOscillatorBank::make();
    const sp_ftbl* table = node->internalAU()->kernel().waveform();
    auto shorter = std::make_shared<TWTable>(TWTableType::sine, 0.0f, 16);
    for (std::int64_t i = 0; i < 16; ++i) (*shorter)[i] = 0.5f;
    // Point 100 lies beyond the 16 points of the new table, so it must come through unchanged
    // while point 15, the last one supplied, becomes 0.5.
    const float kept = table->table[100];
    node->setWaveform(shorter);
    EXPECT_EQ(table->table[15], 0.5f);
    EXPECT_EQ(table->table[100], kept);
    EXPECT_EQ(node->internalAU()->kernel().waveform(), table) << "no new table";
    SetterLog<TWOscillatorBank> log;
    // A null waveform is stored on the node, but no call goes to the unit.
    node->setWaveform(nullptr);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(node->waveform(), nullptr);

    auto tables = TWMorphingOscillatorBank::defaultWaveformArray();
    const auto morphing = TWMorphingOscillatorBank::make();
    // Makes an array of five tables for a unit with four slots. 4 * 4096 = 16384 writes are
    // expected, where sending the fifth would give 20480.
    tables.push_back(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096));
    SetterLog<TWMorphingOscillatorBank> morphLog;
    morphing->setWaveformArray(tables);
    EXPECT_EQ(morphLog.of("setWaveform").size(), 4 * 4096u) << "the fifth table is not sent";
}

TEST_F(OscillatorBankNode, NotesAboveTheRangePlayNothing) {
    const auto node = TWPWMOscillatorBank::make({.attackDuration = 0.001});
    run(node);
    // 128 is the first number past the highest note, 127, and 255 is the largest that eight bits
    // can hold. The energy must be exactly zero, not just small.
    node->play(128, 127, 440, 0);
    node->play(255, 127, 440, 0);
    EXPECT_EQ(filter_synth_node_support::sumOfSquares(filter_synth_node_support::renderEngine(4096)), 0.0);
    node->play(60, 127, 261.63, 0);
    // 188 is 60 + 128, the number that would become 60 if only its low seven bits were kept.
    node->stop(188);
    EXPECT_GT(filter_synth_node_support::sumOfSquares(filter_synth_node_support::renderEngine(4096)), 0.0);
    TWManager::stop();
}

namespace oscillator_bank_node_test {

// Builds a Node while its factory supplies a unit of another class, then checks the single log
// message and that the node still works as a plain store of values. OtherUnit must differ from the
// node's own unit class, or nothing would fail.
template <typename Node, typename OtherUnit>
void expectBankTreeFailed(platform::LogCapture& capture, const std::string& function, int line) {
    SCOPED_TRACE(function);
    Node::setUnitFactoryForTesting(bankUnitFactory<OtherUnit>());
    SetterLog<Node> log;
    // Earlier messages are dropped because the comparison below is against the complete list,
    // which must hold exactly one.
    capture.clear();
    const auto node = Node::make();
    // The factory is shared by the node class, so it is cleared straight after the build; nodes
    // made later would otherwise get the wrong unit too.
    Node::setUnitFactoryForTesting({});
    // The location appears twice in the message. For TWOscillatorBank it reads
    // TWOscillatorBank.cpp:init(...):188:Parameter Tree Failed
    // (TWOscillatorBank.cpp:init(...):188).
    const std::string where = std::string(tw::unqualifiedTypeName(typeid(Node))) + ".cpp:" + function + ":" +
                              std::to_string(line);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{where + ":Parameter Tree Failed (" + where + ")"});
    EXPECT_EQ(node->internalAU(), nullptr);
    // Without a unit, a setter still stores its value and play() must return without reaching for
    // the missing unit.
    node->setVibratoRate(5);
    node->play(60, 127, 440, 0);
    EXPECT_EQ(node->vibratoRate(), 5.0);
    EXPECT_TRUE(log.entries.empty());
}

} // namespace oscillator_bank_node_test

// Each call names the init signature and the line the message must report, so both have to match
// the node's logging exactly. The plain bank is given the pulse-width unit; the other four are
// given the plain bank's unit.
TEST_F(OscillatorBankNode, WithoutItsUnitClassANodeLogsTheTreeFailureAtItsLine) {
    using oscillator_bank_node_test::expectBankTreeFailed;
    expectBankTreeFailed<TWOscillatorBank, TWPWMOscillatorBankAudioUnit>(
        capture, "init(waveform:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:vibratoDepth:vibratoRate:)",
        188);
    expectBankTreeFailed<TWPWMOscillatorBank, TWOscillatorBankAudioUnit>(
        capture, "init(pulseWidth:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:vibratoDepth:vibratoRate:)",
        181);
    expectBankTreeFailed<TWFMOscillatorBank, TWOscillatorBankAudioUnit>(
        capture,
        "init(waveform:carrierMultiplier:modulatingMultiplier:modulationIndex:attackDuration:decayDuration:"
        "sustainLevel:releaseDuration:pitchBend:vibratoDepth:vibratoRate:)",
        235);
    expectBankTreeFailed<TWMorphingOscillatorBank, TWOscillatorBankAudioUnit>(
        capture,
        "init(waveformArray:index:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:vibratoDepth:"
        "vibratoRate:)",
        207);
    expectBankTreeFailed<TWPhaseDistortionOscillatorBank, TWOscillatorBankAudioUnit>(
        capture,
        "init(waveform:phaseDistortion:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:"
        "vibratoDepth:vibratoRate:)",
        194);
}

namespace oscillator_bank_node_test {

/// A bank node and the filter-synth node of its subtype, built in turn: each gets its own unit.
template <typename Bank, typename BankUnit, typename Synth, typename SynthUnit>
void expectOwnUnitClasses() {
    // The test has a point only while both nodes share a subtype, so a change to either
    // description stops the build here.
    static_assert(Bank::ComponentDescription.componentSubType == Synth::ComponentDescription.componentSubType);
    // The second round builds the bank again after the synth has registered its class for the same
    // subtype, which would expose a registration that replaced the bank's.
    for (int round = 0; round < 2; ++round) {
        EXPECT_NE(std::dynamic_pointer_cast<BankUnit>(Bank::make()->internalAU()), nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<SynthUnit>(Synth::make()->internalAU()), nullptr);
    }
}

} // namespace oscillator_bank_node_test

TEST_F(OscillatorBankNode, BankAndFilterSynthNodesOfOneSubtypeEachGetTheirOwnUnitClass) {
    using oscillator_bank_node_test::expectOwnUnitClasses;
    expectOwnUnitClasses<TWOscillatorBank, TWOscillatorBankAudioUnit, TWOscillatorFilterSynth,
                         TWOscillatorFilterSynthAudioUnit>();
    expectOwnUnitClasses<TWPWMOscillatorBank, TWPWMOscillatorBankAudioUnit, TWPWMOscillatorFilterSynth,
                         TWPWMOscillatorFilterSynthAudioUnit>();
    expectOwnUnitClasses<TWFMOscillatorBank, TWFMOscillatorBankAudioUnit, TWFMOscillatorFilterSynth,
                         TWFMOscillatorFilterSynthAudioUnit>();
    expectOwnUnitClasses<TWMorphingOscillatorBank, TWMorphingOscillatorBankAudioUnit, TWMorphingOscillatorFilterSynth,
                         TWMorphingOscillatorFilterSynthAudioUnit>();
    expectOwnUnitClasses<TWPhaseDistortionOscillatorBank, TWPhaseDistortionOscillatorBankAudioUnit,
                         TWPhaseDistortionOscillatorFilterSynth, TWPhaseDistortionOscillatorFilterSynthAudioUnit>();
}

// Feeds NaN, infinity and huge values through the properties and the note arguments, then requires
// finite samples and audible output once usable values are back.
TEST_F(OscillatorBankNode, HostileValuesNeverReachTheAudioAsNaN) {
    const auto node = TWFMOscillatorBank::make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096),
                                               {.attackDuration = 0.001});
    node->setPitchBend(std::nan(""));
    EXPECT_EQ(node->pitchBend(), 0.0) << "NaN is refused";
    run(node);
    // These values arrive while the engine runs, unlike the NaN above, which the node turned away
    // before its unit was set up for rendering.
    node->setPitchBend(1e300);
    node->setVibratoDepth(1e30);
    node->setVibratoRate(-1e30);
    node->setModulationIndex(std::numeric_limits<double>::infinity());
    node->setRampDuration(-1);
    // The velocities 255 and 200 exceed the usual maximum of 127, and the three frequencies are
    // NaN, enormous and negative.
    node->play(60, 255, std::nan(""), 0);
    node->play(61, 127, 1e30, 0);
    node->play(62, 200, -1e300, 0);
    // Counts bad samples over 8 * 1024 = 8192 frames and reports once, since a check on each
    // sample could print thousands of failures.
    std::size_t nonFinite = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
        for (float x : filter_synth_node_support::renderEngine(1024)) nonFinite += std::isfinite(x) ? 0 : 1;
    }
    EXPECT_EQ(nonFinite, 0u);
    node->setPitchBend(0);
    node->setVibratoDepth(0);
    node->setModulationIndex(1);
    node->play(64, 127, 330, 0);
    // A NaN sample would make the sum NaN, and NaN > 0 is false, so this line also fails if bad
    // state outlived the reset of the values.
    EXPECT_GT(filter_synth_node_support::sumOfSquares(filter_synth_node_support::renderEngine(4096)), 0.0);
    TWManager::stop();
}
