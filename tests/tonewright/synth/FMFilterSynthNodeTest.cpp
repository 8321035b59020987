// The FM filter-synth node: its table and 19 values at construction.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFMOscillatorFilterSynth.hpp"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"
#include "FilterSynthNodeFamilySupport.hpp"

namespace fm_filter_synth_node_test {

using filter_synth_node_support::expectValueCalls;
using filter_synth_node_support::SetterLog;
using Node = TWFMOscillatorFilterSynth;

// Builds one FM filter-synth node and checks what its construction leaves behind: the component
// description, a registry entry, a run of setter calls and the values readable from its unit. The
// log is created before the node, because the calls it checks are made during construction.
class FMFilterSynthNode : public kxtest::ManagerTest {};


TEST_F(FMFilterSynthNode, InitHandsOverASineTableThenNineteenValues) {
    SetterLog<Node> log;
    const auto node = Node::make();
    EXPECT_EQ(Node::ComponentDescription.componentType, 0x61756D75u);
    EXPECT_EQ(Node::ComponentDescription.componentSubType, 0x666D6F62u);
    EXPECT_EQ(Node::ComponentDescription.componentManufacturer, 0x546E5772u);
    EXPECT_EQ(Node::ComponentDescription.componentFlags, 2u);
    const auto found = platform::ComponentRegistry::shared().components(Node::ComponentDescription);
    // Stops the test on an empty result, because back() below needs at least one element.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name, "Local TWFMOscillatorFilterSynth");
    ASSERT_NE(node->internalAU(), nullptr);

    // One table setup, 4096 table values and 19 parameters make 4116 calls, so an extra or
    // repeated setter call fails here. The assertion also guards the indexing of entries below.
    ASSERT_EQ(log.entries.size(), 1u + 4096u + 19u);
    EXPECT_EQ(log.entries[0].setter, "setupWaveform");
    EXPECT_EQ(log.entries[0].value, 4096.0f);
    EXPECT_EQ(log.of("setWaveformValue").size(), 4096u);
    // The filter release is 1.0, while the other five durations are 0.1, so the filter envelope's
    // values are not a copy of the amplitude envelope's.
    expectValueCalls(log, {{"setCarrierMultiplier", 1.0},
                           {"setModulatingMultiplier", 1.0},
                           {"setModulationIndex", 1.0},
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
                           {"setFilterLFODepth", 0},
                           {"setFilterLFORate", 0}});
    // Reads the values back from the unit, which shows that the calls took effect and were not
    // merely logged.
    const auto& unit = *node->internalAU();
    EXPECT_EQ(unit.carrierMultiplier(), 1.0f);
    EXPECT_EQ(unit.modulatingMultiplier(), 1.0f);
    EXPECT_EQ(unit.modulationIndex(), 1.0f);
}

} // namespace fm_filter_synth_node_test
