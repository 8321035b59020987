// The morphing-oscillator filter-synth node: its four tables and 25 values at construction, the
// tree path of its writes from construction on, table rewrites in place, notes and reset.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWMorphingOscillatorFilterSynth.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"
#include "FilterSynthNodeFamilySupport.hpp"

namespace morphing_filter_synth_node_test {

using filter_synth_node_support::ExpectedCall;
using filter_synth_node_support::expectValueCalls;
using filter_synth_node_support::renderEngine;
using filter_synth_node_support::SetterLog;
using filter_synth_node_support::sumOfSquares;
using Node = TWMorphingOscillatorFilterSynth;

// Checks the node at three levels: the setter calls a SetterLog records, the values its properties
// and audio unit hold, and the sound the engine renders. During construction the tables and values
// pass through named setters, which the log sees; afterwards parameter writes go through the
// parameter tree and leave the log empty, while table points still show up in it. Where a log is
// created relative to Node::make() therefore decides what a test can observe.
class MorphingFilterSynthNode : public kxtest::ManagerTest {
protected:
    // The kernel returns a null pointer for a slot without a table, so this may be called only for
    // slots known to be filled.
    static const sp_ftbl& slot(const Node& node, std::uint32_t k) { return *node.internalAU()->kernel().waveform(k); }

    // Keeps the node that is set as output alive past the end of the test body, until after
    // TearDown has run.
    std::shared_ptr<Node> output_;
};


TEST_F(MorphingFilterSynthNode, InitHandsOverFourTablesThenTheValuesInArgumentOrder) {
    // The log has to exist before make(), because the calls under test happen during construction.
    SetterLog<Node> log;
    const auto node = Node::make();
    const auto& d = Node::ComponentDescription;
    EXPECT_EQ(d.componentType, 0x61756D75u);
    EXPECT_EQ(d.componentSubType, 0x6D6F7262u);
    EXPECT_EQ(d.componentManufacturer, 0x546E5772u);
    EXPECT_EQ(d.componentFlags, 2u);
    const auto found = platform::ComponentRegistry::shared().components(d);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name, "Local TWMorphingOscillatorFilterSynth");
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_NE(node->midiInstrument(), nullptr);
    EXPECT_TRUE(node->internalAU()->isSetUp());

    // Four set-ups of 4096 points come first, then 16,384 point writes, then the 25 values.
    ASSERT_EQ(log.entries.size(), 4u + 4 * 4096u + 25u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(log.entries[k].setter, "setupWaveform");
        EXPECT_EQ(log.entries[k].value, 4096.0f);
    }
    EXPECT_EQ(log.of("setWaveform").size(), 4 * 4096u);

    const TWTableType kinds[] = {TWTableType::triangle, TWTableType::square, TWTableType::sine, TWTableType::sawtooth};
    ASSERT_EQ(node->waveformArray().size(), 4u);
    for (std::uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const TWTable& table = *node->waveformArray()[k];
        EXPECT_TRUE(table.type() == kinds[k]);
        // The size is asserted first, since the loop below reads 4096 points straight from the
        // slot's memory.
        ASSERT_EQ(slot(*node, k).size, 4096u);
        int mismatches = 0;
        // Mismatches are added up and checked once, so a wrong table gives one failure instead of
        // thousands.
        for (std::int64_t j = 0; j < 4096; ++j) mismatches += slot(*node, k).table[j] == table[j] ? 0 : 1;
        EXPECT_EQ(mismatches, 0);
    }
    // Compares the sine with the formula itself, not just with the node's own copy: point 1024 is
    // a quarter turn, so 1, and point 3072 is three quarters, so -1.
    for (int j : {0, 512, 1024, 1500, 3072}) {
        EXPECT_NEAR(slot(*node, 2).table[j], std::sin(2 * std::numbers::pi * j / 4096), 1e-6);
    }

    // The order counts as well as the values. The filter's release default is 1.0, unlike the 0.1
    // of the amplitude release, and the two flags travel as numbers like the rest.
    expectValueCalls(log, {{"setIndex", 0},
                           {"setAttackDuration", 0.1},
                           {"setDecayDuration", 0.1},
                           {"setSustainLevel", 1.0},
                           {"setReleaseDuration", 0.1},
                           {"setPitchBend", 0},
                           {"setVibratoDepth", 0},
                           {"setVibratoRate", 0},
                           {"setFilterCutoffFrequency", 22050},
                           {"setFilterResonance", 0},
                           {"setFilterAttackDuration", 0.1},
                           {"setFilterDecayDuration", 0.1},
                           {"setFilterSustainLevel", 1.0},
                           {"setFilterReleaseDuration", 1.0},
                           {"setFilterEnvelopeStrength", 0},
                           {"setFilterKeyTracking", 0},
                           {"setFilterLFODepth", 0},
                           {"setFilterLFORate", 0},
                           {"setPitchAttackDuration", 0.001},
                           {"setPitchDecayDuration", 0.001},
                           {"setPitchSustainLevel", 0},
                           {"setPitchReleaseDuration", 0.01},
                           {"setPitchADSRSemitones", 0},
                           {"setIsMonophonic", 0},
                           {"setIsLegato", 0}});
    // Reads the values back from the unit, which shows that the logged calls took effect. 22050
    // and 1 are exact as floats; 0.001 and 0.01 are not, so those two are compared with a
    // tolerance.
    const auto& unit = *node->internalAU();
    EXPECT_EQ(unit.filterCutoffFrequency(), 22050.0f);
    EXPECT_EQ(unit.filterReleaseDuration(), 1.0f);
    EXPECT_FLOAT_EQ(unit.pitchAttackDuration(), 0.001f);
    EXPECT_FLOAT_EQ(unit.pitchReleaseDuration(), 0.01f);
}

TEST_F(MorphingFilterSynthNode, EachArgumentReachesItsOwnSetterAndProperty) {
    SetterLog<Node> log;
    // Apart from the two flags, which are both 1, no two values are equal, so an argument sent to
    // the wrong setter or property shows up as a mismatch.
    const Node::Arguments a{.index = 1.25, .attackDuration = 0.21, .decayDuration = 0.22, .sustainLevel = 0.23,
                            .releaseDuration = 0.24, .pitchBend = 2.5, .vibratoDepth = 0.26, .vibratoRate = 2.7,
                            .filterCutoffFrequency = 2800, .filterResonance = 0.29, .filterAttackDuration = 0.31,
                            .filterDecayDuration = 0.32, .filterSustainLevel = 0.33, .filterReleaseDuration = 0.34,
                            .filterEnvelopeStrength = 0.35, .filterKeyTracking = 0.36, .filterLFODepth = 0.37,
                            .filterLFORate = 3.8, .pitchAttackDuration = 0.39, .pitchDecayDuration = 0.41,
                            .pitchSustainLevel = 0.42, .pitchReleaseDuration = 0.43, .pitchADSRSemitones = -7,
                            .isMonophonic = 1, .isLegato = 1};
    const auto node = Node::make(Node::defaultWaveformArray(), a);
    const auto& unit = *node->internalAU();
    // Argument order, against what each property and the unit hold afterwards.
    const struct {
        const char* setter;
        double argument;
        double property;
        float unitValue;
    } rows[] = {
        {"setIndex", a.index, node->index(), unit.index()},
        {"setAttackDuration", a.attackDuration, node->attackDuration(), unit.attackDuration()},
        {"setDecayDuration", a.decayDuration, node->decayDuration(), unit.decayDuration()},
        {"setSustainLevel", a.sustainLevel, node->sustainLevel(), unit.sustainLevel()},
        {"setReleaseDuration", a.releaseDuration, node->releaseDuration(), unit.releaseDuration()},
        {"setPitchBend", a.pitchBend, node->pitchBend(), unit.pitchBend()},
        {"setVibratoDepth", a.vibratoDepth, node->vibratoDepth(), unit.vibratoDepth()},
        {"setVibratoRate", a.vibratoRate, node->vibratoRate(), unit.vibratoRate()},
        {"setFilterCutoffFrequency", a.filterCutoffFrequency, node->filterCutoffFrequency(),
         unit.filterCutoffFrequency()},
        {"setFilterResonance", a.filterResonance, node->filterResonance(), unit.filterResonance()},
        {"setFilterAttackDuration", a.filterAttackDuration, node->filterAttackDuration(), unit.filterAttackDuration()},
        {"setFilterDecayDuration", a.filterDecayDuration, node->filterDecayDuration(), unit.filterDecayDuration()},
        {"setFilterSustainLevel", a.filterSustainLevel, node->filterSustainLevel(), unit.filterSustainLevel()},
        {"setFilterReleaseDuration", a.filterReleaseDuration, node->filterReleaseDuration(),
         unit.filterReleaseDuration()},
        {"setFilterEnvelopeStrength", a.filterEnvelopeStrength, node->filterEnvelopeStrength(),
         unit.filterEnvelopeStrength()},
        {"setFilterKeyTracking", a.filterKeyTracking, node->filterKeyTracking(), unit.filterKeyTracking()},
        {"setFilterLFODepth", a.filterLFODepth, node->filterLFODepth(), unit.filterLFODepth()},
        {"setFilterLFORate", a.filterLFORate, node->filterLFORate(), unit.filterLFORate()},
        {"setPitchAttackDuration", a.pitchAttackDuration, node->pitchAttackDuration(), unit.pitchAttackDuration()},
        {"setPitchDecayDuration", a.pitchDecayDuration, node->pitchDecayDuration(), unit.pitchDecayDuration()},
        {"setPitchSustainLevel", a.pitchSustainLevel, node->pitchSustainLevel(), unit.pitchSustainLevel()},
        {"setPitchReleaseDuration", a.pitchReleaseDuration, node->pitchReleaseDuration(), unit.pitchReleaseDuration()},
        {"setPitchADSRSemitones", a.pitchADSRSemitones, node->pitchADSRSemitones(), unit.pitchADSRSemitones()},
        {"setIsMonophonic", a.isMonophonic, node->isMonophonic(), unit.isMonophonic()},
        {"setIsLegato", a.isLegato, node->isLegato(), unit.isLegato()},
    };
    // values() leaves out the table calls, so entry i lines up with row i. The sizes must agree
    // before the loop indexes both.
    const auto values = log.values();
    ASSERT_EQ(values.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].setter);
        EXPECT_EQ(values[i].setter, rows[i].setter);
        EXPECT_EQ(values[i].value, static_cast<float>(rows[i].argument));
        // The property is a double and must return the argument unchanged, while the setter and
        // the unit work in float. 0.21, for example, is compared with its float rounding there but
        // exactly here.
        EXPECT_EQ(rows[i].property, rows[i].argument);
        EXPECT_EQ(rows[i].unitValue, static_cast<float>(rows[i].argument));
    }
    EXPECT_EQ(unit.filterVelocity(), 0.0f) << "never sent";
}

TEST_F(MorphingFilterSynthNode, WritesGoThroughTheTreeFromConstruction) {
    const auto node = Node::make();
    // Created after make(), so the construction calls are not in it and an entry could come only
    // from the writes below.
    SetterLog<Node> log;
    ASSERT_NE(node->filterResonanceParameter(), nullptr);
    EXPECT_EQ(node->filterResonanceParameter()->identifier(), "filterResonance");
    node->setFilterResonance(0.5);
    node->setPitchADSRSemitones(12);
    EXPECT_TRUE(log.entries.empty()) << "no named setter once set up";
    EXPECT_FLOAT_EQ(node->filterResonanceParameter()->value(), 0.5f);
    EXPECT_FLOAT_EQ(node->pitchADSRSemitonesParameter()->value(), 12.0f);
    // Asks the kernel directly, so the write is shown to reach the DSP and not just the parameter
    // object.
    EXPECT_FLOAT_EQ(node->internalAU()->kernel().getParameter(TWFilterSynthDSPKernel::filterResonance), 0.5f);

    // An equal value sends nothing: the parameter keeps what was set on it meanwhile.
    node->filterResonanceParameter()->setValue(0.2f);
    node->setFilterResonance(0.5);
    EXPECT_FLOAT_EQ(node->filterResonanceParameter()->value(), 0.2f);
    // NaN is unequal to every number, so a check for equal values alone would let it through. It
    // must be dropped before it reaches either the property or the parameter.
    node->setFilterResonance(std::nan(""));
    EXPECT_EQ(node->filterResonance(), 0.5);
    EXPECT_FLOAT_EQ(node->filterResonanceParameter()->value(), 0.2f);
}

TEST_F(MorphingFilterSynthNode, WritingTheTablesRewritesTheSlotsInPlace) {
    const auto node = Node::make();
    // The addresses are kept to show that a rewrite fills the existing tables and does not
    // allocate new ones.
    const sp_ftbl* before[4];
    for (std::uint32_t k = 0; k < 4; ++k) before[k] = node->internalAU()->kernel().waveform(k);
    // Point 2000 lies beyond the 1024 points of the shorter table written below, so it should
    // survive the rewrite.
    const float oldTail = slot(*node, 0).table[2000];

    SetterLog<Node> log;
    // The first table is shorter than its slot and the fifth has no slot, so both size limits are
    // tried in one write. The four that land differ in shape from the defaults they replace, so a
    // skipped write would be noticed.
    Node::Tables tables{std::make_shared<TWTable>(TWTableType::sine, 0.0f, 1024),
                        std::make_shared<TWTable>(TWTableType::sawtooth, 0.0f, 4096),
                        std::make_shared<TWTable>(TWTableType::square, 0.0f, 4096),
                        std::make_shared<TWTable>(TWTableType::triangle, 0.0f, 4096),
                        std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096)};
    // The property stores all five tables as given, although only the first four reach the kernel.
    node->setWaveformArray(tables);
    EXPECT_TRUE(log.of("setupWaveform").empty());
    EXPECT_EQ(node->waveformArray().size(), 5u);
    for (std::uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(node->internalAU()->kernel().waveform(k), before[k]) << "the slot keeps its table";
        // Only as many points as the new table has are compared: 1024 in slot 0, where the rest
        // still belongs to the old table.
        const std::int64_t count = tables[k]->count();
        int mismatches = 0;
        for (std::int64_t j = 0; j < count; ++j) mismatches += slot(*node, k).table[j] == (*tables[k])[j] ? 0 : 1;
        EXPECT_EQ(mismatches, 0);
    }
    EXPECT_NEAR(slot(*node, 0).table[256], 1.0, 1e-6) << "a quarter of the shorter sine";
    EXPECT_EQ(slot(*node, 0).table[2000], oldTail) << "points past a shorter table keep their values";
    EXPECT_EQ(node->internalAU()->kernel().waveform(4), nullptr) << "a fifth table is ignored";
    // That is 1024 + 12,288 = 13,312 point writes; the fifth table would have added 4096 more.
    EXPECT_EQ(log.of("setWaveform").size(), 1024u + 3 * 4096u) << "and its points are not sent";

    // Emptied so that the next check sees the calls of the empty write alone.
    log.entries.clear();
    node->setWaveformArray({});
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(node->waveformArray().empty());
    EXPECT_EQ(slot(*node, 1).table[100], (*tables[1])[100]) << "an empty value only stores";
}

TEST_F(MorphingFilterSynthNode, PlaysNotesAndResetSilencesThemAtOnce) {
    // The short attack makes notes audible within the rendered frames. The 1 s release is much
    // longer than the 2048 frames rendered after reset(), so a note that was merely released would
    // still be heard there.
    const auto node = Node::make(Node::defaultWaveformArray(), {.attackDuration = 0.001, .releaseDuration = 1.0});
    output_ = node;
    TWManager::setOutput(node);
    TWManager::start();

    node->play(200, 127, 440.0, 0);
    // MIDI notes end at 127. The exact zero also shows that the output is silent before any valid
    // note, so the energy measured next comes from the two notes.
    EXPECT_EQ(sumOfSquares(renderEngine(2048)), 0.0) << "note 200 starts nothing";

    node->play(60, 127, 261.63, 0);
    node->play(64, 100, 329.63, 9);
    EXPECT_GT(sumOfSquares(renderEngine(4096)), 1.0);
    // Neither note has been stopped, so reset() has to cut voices that are still held.
    node->reset();
    EXPECT_EQ(sumOfSquares(renderEngine(2048)), 0.0) << "no release tail after reset";
    // Silence after reset() would also come from a synth that had stopped working, so a new note
    // has to sound.
    node->play(67, 127, 392.0, 0);
    EXPECT_GT(sumOfSquares(renderEngine(4096)), 1.0) << "plays again after reset";
    TWManager::stop();
}

TEST_F(MorphingFilterSynthNode, MissingTablesLeaveTheirSlotsEmptyAndTheNotesSilent) {
    // An array with an empty entry, and one of fewer than four tables: the slots without a table
    // stay empty, the others are handed over, and a note that cannot read all four is silent.
    const auto sine = [] { return std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096); };
    // The first array has a gap in the middle and fills three slots; the second simply ends early
    // and fills two.
    const Node::Tables arrays[] = {{sine(), nullptr, sine(), sine()}, {sine(), sine()}};
    for (const auto& tables : arrays) {
        SCOPED_TRACE(tables.size());
        SetterLog<Node> log;
        // With an attack of 1 ms, the silence checked at the end can't be put down to a slow
        // fade-in.
        const auto node = Node::make(tables, {.attackDuration = 0.001});
        ASSERT_NE(node->internalAU(), nullptr);
        std::size_t present = 0;
        for (std::uint32_t k = 0; k < 4; ++k) {
            // The size is tested first, so slots 2 and 3 of the two-table array are never looked
            // up in it.
            const bool given = k < tables.size() && tables[k] != nullptr;
            present += given ? 1 : 0;
            EXPECT_EQ(node->internalAU()->kernel().waveform(k) != nullptr, given) << k;
        }
        EXPECT_EQ(log.of("setupWaveform").size(), present);
        // Missing entries cost no calls: 3 * 4096 = 12,288 point writes for the first array and
        // 8192 for the second.
        EXPECT_EQ(log.of("setWaveform").size(), present * 4096);
        // A missing table doesn't cut the construction short: all 25 values are still sent after
        // the tables.
        EXPECT_EQ(log.values().size(), 25u);

        // Rewriting with the same gaps skips the empty entries.
        log.entries.clear();
        node->setWaveformArray(tables);
        EXPECT_EQ(log.of("setWaveform").size(), present * 4096);

        output_ = node;
        TWManager::setOutput(node);
        TWManager::start();
        // Note 60 is valid and sounds when the tables are complete, so the silence here comes from
        // the empty slots.
        node->play(60, 127, 261.63, 0);
        EXPECT_EQ(sumOfSquares(renderEngine(4096)), 0.0);
        TWManager::stop();
    }
}

} // namespace morphing_filter_synth_node_test
