// The FM filter-synth unit: its three own parameters at addresses of their own, and their sound.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "FilterSynthNoteStateTestSupport.hpp"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"
#include "tests/support/Spectrum.hpp"

namespace fm_filter_synth_unit_test {

using filter_synth_note_state_test::harmonicTable;
using filter_synth_note_state_test::TableSynth;
using FMKernel = TWFMOscillatorFilterSynthDSPKernel;
using Kernel = TWFilterSynthDSPKernel;
using Synth = TableSynth<TWFMOscillatorFilterSynthAudioUnit>;

// Checks the FM unit from three sides, with a fresh synth for each test and each render. The
// parameter tree must list distinct addresses, writes through the tree must arrive at the matching
// kernel parameter, and the modulation index must change the rendered spectrum. Tree writes and
// named setters are checked separately, since the named setters are also tested for clamping.
class FMFilterSynthUnit : public kxtest::SynthTest {};

TEST_F(FMFilterSynthUnit, TwentyEightParametersNoneSharingAnAddress) {
    Synth synth;
    auto tree = synth.unit->parameterTree();
    const auto parameters = tree->allParameters();
    EXPECT_EQ(parameters.size(), 28u);
    std::set<std::uint64_t> addresses;
    // insert() reports false in second when the address is already in the set, so a shared address
    // fails and is printed.
    for (const auto& p : parameters) EXPECT_TRUE(addresses.insert(p->address()).second) << p->address();

    const struct {
        const char* identifier;
        const char* name;
        std::uint64_t address;
    } own[] = {{"carrierMultiplier", "Carrier Multiplier", 18},
               {"modulatingMultiplier", "Modulating Multiplier", 26},
               {"modulationIndex", "Modulation Index", 27}};
    for (const auto& o : own) {
        auto p = tree->parameterWithAddress(o.address);
        // Ends the test when no parameter has this address, before the pointer is dereferenced.
        ASSERT_TRUE(p) << o.identifier;
        EXPECT_EQ(p->identifier(), o.identifier);
        EXPECT_EQ(p->displayName(), o.name);
        EXPECT_EQ(p->minValue(), 0);
        EXPECT_EQ(p->maxValue(), 1000);
        EXPECT_EQ(p->value(), 1);
    }
    // Addresses 19 and 20 belong to the pitch envelope, so the FM parameters cannot run on from
    // 18; the other two sit at 26 and 27.
    EXPECT_EQ(tree->parameterWithAddress(19)->identifier(), "pitchADSRSemitones");
    EXPECT_EQ(tree->parameterWithAddress(20)->identifier(), "pitchAttackDuration");
}

TEST_F(FMFilterSynthUnit, EachAddressReachesItsOwnValue) {
    Synth synth;
    auto tree = synth.unit->parameterTree();
    // The four written values all differ, so a write that lands on another address shows up as a
    // wrong number below.
    tree->parameterWithAddress(19)->setValue(12);
    tree->parameterWithAddress(20)->setValue(0.5f);
    tree->parameterWithAddress(FMKernel::modulatingMultiplierAddress)->setValue(3);
    tree->parameterWithAddress(FMKernel::modulationIndexAddress)->setValue(7);
    auto& kernel = synth.kernel();
    EXPECT_EQ(kernel.getParameter(Kernel::pitchADSRSemitones), 12);
    EXPECT_EQ(kernel.getParameter(Kernel::pitchAttackDuration), 0.5f);
    EXPECT_EQ(kernel.getParameter(FMKernel::modulatingMultiplierAddress), 3);
    EXPECT_EQ(kernel.getParameter(FMKernel::modulationIndexAddress), 7);
    // Never written through the tree, so it must still hold 1 after the write to its neighbour at
    // 19.
    EXPECT_EQ(kernel.getParameter(FMKernel::carrierMultiplierAddress), 1);

    // The named setters clamp to 0 … 1000.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One input for each edge: 2000 comes down to 1000, -1 comes up to 0, and NaN also ends at 0.
    synth.unit->setCarrierMultiplier(2000);
    synth.unit->setModulatingMultiplier(-1);
    synth.unit->setModulationIndex(nan);
    EXPECT_EQ(synth.unit->carrierMultiplier(), 1000);
    EXPECT_EQ(synth.unit->modulatingMultiplier(), 0);
    EXPECT_EQ(synth.unit->modulationIndex(), 0);
    EXPECT_EQ(kernel.parameterValue(FMKernel::carrierMultiplierAddress), 1000);
    // The 12 written through the tree was read back by getParameter above, but parameterValue
    // still gives 0 because nothing has been rendered or initialised since. The carrier's named
    // setter, in contrast, already shows in parameterValue.
    EXPECT_EQ(kernel.parameterValue(Kernel::pitchADSRSemitones), 0);
}

TEST_F(FMFilterSynthUnit, ModulationSpreadsTheSpectrumWhilePitchEnvelopeDepthDoesNot) {
    // Carrier 441 Hz (an exact number of cycles in 4410 frames); with modulator ratio 1 and index
    // I the sidebands lie on its harmonics, harmonic 2 at J1(I)-like strength. Index 0 leaves a sine.
    auto render = [](float index, float semitones) {
        Synth synth;
        synth.allocate();
        synth.openFilter();
        const std::vector<float> sine = harmonicTable(1);
        // The table is set up with its size first and then filled value by value, the same order
        // the node uses at construction.
        synth.unit->setupWaveform(4096);
        for (std::uint32_t i = 0; i < sine.size(); ++i) synth.unit->setWaveformValue(sine[i], i);
        synth.unit->setModulationIndex(index);
        synth.unit->setPitchADSRSemitones(semitones);
        synth.unit->startNote(69, 127, 441);
        // Renders 12288 frames and drops the first 4096, so the start of the note stays out of the
        // 8192 frames that are measured.
        const kxtest::Stereo out = synth.render(4096 + 8192);
        return std::vector<float>(out.left.begin() + 4096, out.left.end());
    };
    auto secondOverFirst = [](const std::vector<float>& held) {
        // Dividing by the fundamental at 441 Hz makes the result independent of the overall level.
        return kxtest::toneAmplitude(held, kxtest::kSynthRate, 882) / kxtest::toneAmplitude(held, kxtest::kSynthRate, 441);
    };
    EXPECT_LT(secondOverFirst(render(0, 0)), 0.01);
    // For index 1, J1 is about 0.44 and J0 about 0.77, a ratio of roughly a half, so 0.2 leaves
    // plenty of room.
    EXPECT_GT(secondOverFirst(render(1, 0)), 0.2);
    // Compares sample for sample: a pitch envelope depth of 30 semitones must give exactly the
    // output of depth 0. It also relies on two fresh synths rendering identically.
    EXPECT_EQ(render(1, 30), render(1, 0));
}

} // namespace fm_filter_synth_unit_test
