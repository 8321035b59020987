// The table-oscillator filter-synth node: its table and 16 values at construction, table
// rewrites in place, notes and reset.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWOscillatorFilterSynth.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"
#include "FilterSynthNodeFamilySupport.hpp"

namespace oscillator_filter_synth_node_test {

using filter_synth_node_support::expectValueCalls;
using filter_synth_node_support::renderEngine;
using filter_synth_node_support::SetterLog;
using filter_synth_node_support::sumOfSquares;
using Node = TWOscillatorFilterSynth;

// Follows the waveform from the node into its unit: a log records each set-up and point write, and
// the kernel's table is read back to confirm where the points landed. The table is created once
// during construction and then only overwritten, so a pointer to it can be compared before and
// after. The playing test hands the node to the manager and keeps it in output_ as well, so it
// lives on past the test body.
class OscillatorFilterSynthNode : public kxtest::ManagerTest {
protected:
    // Dereferences both the unit and its table unchecked, so the node must have been built with
    // its unit and handed a waveform.
    static const sp_ftbl& table(const Node& node) { return *node.internalAU()->kernel().waveform(); }

    std::shared_ptr<Node> output_;
};


TEST_F(OscillatorFilterSynthNode, InitHandsOverASineTableThenSixteenValues) {
    // Must come before make(), because the calls it records are made during construction.
    SetterLog<Node> log;
    const auto node = Node::make();
    EXPECT_EQ(Node::ComponentDescription.componentType, 0x61756D75u);
    EXPECT_EQ(Node::ComponentDescription.componentSubType, 0x6F736362u);
    EXPECT_EQ(Node::ComponentDescription.componentManufacturer, 0x546E5772u);
    EXPECT_EQ(Node::ComponentDescription.componentFlags, 2u);
    const auto found = platform::ComponentRegistry::shared().components(Node::ComponentDescription);
    ASSERT_FALSE(found.empty());
    // Looks at the last match, since more than one component can be registered under the same
    // description.
    EXPECT_EQ(found.back().name, "Local TWOscillatorFilterSynth");
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_FALSE(node->internalAU()->isSetUp());

    // One set-up, 4096 points and 16 values make 4113 entries. The check is fatal because the loop
    // below indexes the log directly.
    ASSERT_EQ(log.entries.size(), 1u + 4096u + 16u);
    EXPECT_EQ(log.entries[0].setter, "setupWaveform");
    EXPECT_EQ(log.entries[0].value, 4096.0f);
    // Counts the entries that are not the right setter or are off by 1e-6 or more, so a wrong
    // table gives one failure, not thousands. Entry 1 + j belongs to point j; point 1024 is a
    // quarter period, where the sine reaches 1.
    int offSine = 0;
    for (int j = 0; j < 4096; ++j) {
        const auto& e = log.entries[1 + j];
        offSine += e.setter == "setWaveformValue" && std::fabs(e.value - std::sin(2 * std::numbers::pi * j / 4096)) < 1e-6
                       ? 0
                       : 1;
    }
    EXPECT_EQ(offSine, 0);
    ASSERT_EQ(table(*node).size, 4096u);
    EXPECT_NEAR(table(*node).table[1024], 1.0, 1e-6);

    // Filter key tracking, filter velocity and the pitch envelope are absent from this list, so
    // this node's construction sends nothing for them. The filter release is 1.0 where the other
    // durations are 0.1.
    expectValueCalls(log, {{"setAttackDuration", 0.1},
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
                           {"setFilterLFODepth", 0},
                           {"setFilterLFORate", 0}});
    EXPECT_EQ(node->filterCutoffFrequency(), 22050);
    EXPECT_EQ(node->filterReleaseDuration(), 1.0);
}

TEST_F(OscillatorFilterSynthNode, WritingTheWaveformRewritesPointsInPlace) {
    const auto node = Node::make();
    const sp_ftbl* before = node->internalAU()->kernel().waveform();
    // Point 3000 lies beyond the 1024 points of the replacement, so it shows whether the rest of
    // the table is left alone.
    const float oldTail = table(*node).table[3000];
    SetterLog<Node> log;
    // A sawtooth differs from the sine already in place, so matching points prove that they were
    // rewritten.
    const auto shorter = std::make_shared<TWTable>(TWTableType::sawtooth, 0.0f, 1024);
    node->setWaveform(shorter);
    EXPECT_EQ(node->waveform(), shorter);
    EXPECT_TRUE(log.of("setupWaveform").empty());
    EXPECT_EQ(log.of("setWaveformValue").size(), 1024u);
    EXPECT_EQ(node->internalAU()->kernel().waveform(), before) << "the unit keeps its table";
    int mismatches = 0;
    for (std::int64_t j = 0; j < 1024; ++j) mismatches += table(*node).table[j] == (*shorter)[j] ? 0 : 1;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(table(*node).table[3000], oldTail) << "points past a shorter table keep their values";

    log.entries.clear();
    node->setWaveform(nullptr);
    EXPECT_TRUE(log.entries.empty()) << "an empty value only stores";
    EXPECT_EQ(node->waveform(), nullptr);
    // The unit goes on holding the sawtooth even though the node now reports no waveform.
    EXPECT_EQ(table(*node).table[10], (*shorter)[10]);
}

TEST_F(OscillatorFilterSynthNode, PlaysNotesAndResetSilencesThemAtOnce) {
    // The release of a full second matters for the reset check: a note that was merely released
    // would still be sounding throughout the 2048 frames rendered afterwards.
    const auto node = Node::make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096),
                                 {.attackDuration = 0.001, .releaseDuration = 1.0});
    output_ = node;
    TWManager::setOutput(node);
    TWManager::start();
    node->play(200, 127, 440.0, 0);
    EXPECT_EQ(sumOfSquares(renderEngine(2048)), 0.0) << "note 200 starts nothing";
    node->play(60, 127, 261.63, 0);
    EXPECT_GT(sumOfSquares(renderEngine(4096)), 1.0);
    // Called while note 60 is held, with no stop() before it, so the silence can only come from
    // the reset.
    node->reset();
    EXPECT_EQ(sumOfSquares(renderEngine(2048)), 0.0) << "no release tail after reset";
    TWManager::stop();
}

} // namespace oscillator_filter_synth_node_test
