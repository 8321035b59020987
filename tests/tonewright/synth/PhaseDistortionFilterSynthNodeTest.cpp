// The phase-distortion filter-synth node: its table and 17 values at construction.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPhaseDistortionOscillatorFilterSynth.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"
#include "FilterSynthNodeFamilySupport.hpp"

namespace phase_distortion_filter_synth_node_test {

using filter_synth_node_support::expectValueCalls;
using filter_synth_node_support::SetterLog;
using Node = TWPhaseDistortionOscillatorFilterSynth;

// Builds the node with its defaults while a setter log records the calls that reach the unit, then
// compares them with the expected table and values. The log has to exist before the node is made,
// because the calls happen during construction. What the log does not list is read back from the
// unit itself.
class PhaseDistortionFilterSynthNode : public kxtest::ManagerTest {};


TEST_F(PhaseDistortionFilterSynthNode, InitHandsOverASineTableThenSeventeenValues) {
    SetterLog<Node> log;
    const auto node = Node::make();
    EXPECT_EQ(Node::ComponentDescription.componentType, 0x61756D75u);
    EXPECT_EQ(Node::ComponentDescription.componentSubType, 0x70686462u);
    EXPECT_EQ(Node::ComponentDescription.componentManufacturer, 0x546E5772u);
    EXPECT_EQ(Node::ComponentDescription.componentFlags, 2u);
    // More than one component may match the description, so the name is checked on the last one
    // returned.
    const auto found = platform::ComponentRegistry::shared().components(Node::ComponentDescription);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name, "Local TWPhaseDistortionOscillatorFilterSynth");
    ASSERT_NE(node->internalAU(), nullptr);

    // One table setup, 4096 table points and 17 values make 4114 entries. The exact total also
    // rules out any extra logged call.
    ASSERT_EQ(log.entries.size(), 1u + 4096u + 17u);
    EXPECT_EQ(log.entries[0].setter, "setupWaveform");
    // The setup call is logged with the table's length as its value.
    EXPECT_EQ(log.entries[0].value, 4096.0f);
    EXPECT_EQ(log.of("setWaveformValue").size(), 4096u);
    // The filter's release is 1 s, while the other five attack, decay and release times are 0.1 s.
    expectValueCalls(log, {{"setPhaseDistortion", 0},
                           {"setAttackDuration", 0.1},
                           {"setDecayDuration", 0.1},
                           {"setSustainLevel", 1},
                           {"setReleaseDuration", 0.1},
                           {"setPitchBend", 0},
                           {"setVibratoDepth", 0},
                           {"setVibratoRate", 0},
                           {"setFilterCutoffFrequency", 22050},
                           {"setFilterResonance", 0},
                           {"setFilterAttackDuration", 0.1},
                           {"setFilterDecayDuration", 0.1},
                           {"setFilterSustainLevel", 1},
                           {"setFilterReleaseDuration", 1},
                           {"setFilterEnvelopeStrength", 0},
                           {"setFilterLFODepth", 0},
                           {"setFilterLFORate", 0}});
    // None of the unit's other standard values is touched.
    const auto& unit = *node->internalAU();
    // These four have no entry in the list above, so their values are read from the unit.
    EXPECT_EQ(unit.filterKeyTracking(), 0.0f);
    EXPECT_EQ(unit.filterVelocity(), 0.0f);
    EXPECT_EQ(unit.pitchADSRSemitones(), 0.0f);
    EXPECT_EQ(unit.isMonophonic(), 0.0f);
}

} // namespace phase_distortion_filter_synth_node_test
