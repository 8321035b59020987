// The oscillator-bank units: their trees, property clamps, table hand-over and set-up state.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BankTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"

using bank_test_support::BankUnit;
using platform::ParameterUnit;

namespace {

// Drives the bank units directly, with no node and no engine in between. A BankUnit wraps one
// unit: tests write its properties or tree parameters, then read the result from the unit, its
// kernel or a rendered buffer. Properties and table calls work straight after construction, while
// rendering follows allocate(). A value can differ between these places, because the property and
// the kernel each apply their own range.
class OscillatorBankUnit : public kxtest::SynthTest {};

// The flags expected on the four envelope rows; the other standard rows and each bank's own rows
// carry 0.
constexpr std::uint32_t kBankRWL = 0xC0400000;

// One expected parameter. A row's position in the list is also its expected address, so rows
// cannot be reordered freely.
struct BankTreeRow {
    const char* identifier;
    float minimum, maximum;
    ParameterUnit unit;
    std::uint32_t flags;
    float value;
};

// Eight rows at addresses 0 to 7, which puts a bank's own first parameter at address 8.
const std::vector<BankTreeRow> kBankStandardRows = {
    {"attackDuration", 0, 1, ParameterUnit::Seconds, kBankRWL, 0.1f},
    {"decayDuration", 0, 1, ParameterUnit::Seconds, kBankRWL, 0.1f},
    {"sustainLevel", 0, 1, ParameterUnit::Generic, kBankRWL, 1},
    {"releaseDuration", 0, 1, ParameterUnit::Seconds, kBankRWL, 0.1f},
    {"pitchBend", -48, 48, ParameterUnit::RelativeSemiTones, 0, 0},
    {"vibratoDepth", 0, 24, ParameterUnit::RelativeSemiTones, 0, 0},
    {"vibratoRate", 0, 600, ParameterUnit::Hertz, 0, 0},
    {"detuningOffset", -100, 100, ParameterUnit::Cents, 0, 0},
};

template <typename Unit>
void expectBankTree(std::vector<BankTreeRow> own) {
    SCOPED_TRACE(typeid(Unit).name());
    BankUnit<Unit> bank;
    // Works on a copy, so the shared rows stay as they are for the next unit type.
    auto rows = kBankStandardRows;
    rows.insert(rows.end(), own.begin(), own.end());
    const auto parameters = bank.unit->parameterTree()->allParameters();
    // Fatal because the loop indexes both lists. The pulse-width bank must have 8 + 1 = 9
    // parameters and the FM bank 8 + 3 = 11.
    ASSERT_EQ(parameters.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].identifier);
        EXPECT_EQ(parameters[i]->identifier(), rows[i].identifier);
        EXPECT_EQ(parameters[i]->address(), i);
        EXPECT_EQ(parameters[i]->minValue(), rows[i].minimum);
        EXPECT_EQ(parameters[i]->maxValue(), rows[i].maximum);
        EXPECT_EQ(parameters[i]->unit(), rows[i].unit);
        EXPECT_EQ(parameters[i]->flags(), rows[i].flags);
        EXPECT_FLOAT_EQ(parameters[i]->value(), rows[i].value);
    }
}

} // namespace

TEST_F(OscillatorBankUnit, TreesHoldTheStandardRowsThenTheBanksOwn) {
    expectBankTree<TWOscillatorBankAudioUnit>({});
    expectBankTree<TWPWMOscillatorBankAudioUnit>({{"pulseWidth", 0, 1, ParameterUnit::Generic, 0, 0.5f}});
    expectBankTree<TWMorphingOscillatorBankAudioUnit>({{"index", 0, 1, ParameterUnit::Generic, 0, 0}});
    expectBankTree<TWPhaseDistortionOscillatorBankAudioUnit>({{"phaseDistortion", 0, 1, ParameterUnit::Generic, 0, 0}});
    expectBankTree<TWFMOscillatorBankAudioUnit>({{"carrierMultiplier", 0, 1000, ParameterUnit::Generic, 0, 1},
                                             {"modulatingMultiplier", 0, 1000, ParameterUnit::Generic, 0, 1},
                                             {"modulationIndex", 0, 1000, ParameterUnit::Generic, 0, 1}});
}

// Allocation is what sets up the pulse-width unit, whereas the morphing unit reports it at once.
// Code that picks between setter and tree by this state therefore treats the two differently
// before rendering.
TEST_F(OscillatorBankUnit, SetUpByAllocationTheMorphingUnitFromConstruction) {
    BankUnit<TWPWMOscillatorBankAudioUnit> pulse;
    BankUnit<TWMorphingOscillatorBankAudioUnit> morphing;
    EXPECT_FALSE(pulse.unit->isSetUp());
    EXPECT_TRUE(morphing.unit->isSetUp());
    pulse.allocate();
    EXPECT_TRUE(pulse.unit->isSetUp());
    EXPECT_EQ(kxtest::peak(pulse.render(512).left), 0.0f) << "no note, zeros";
}

TEST_F(OscillatorBankUnit, PropertiesClampToTheirSetterRangeAndTheTreeToTheKernels) {
    BankUnit<TWOscillatorBankAudioUnit> bank;
    // 40 fits the property's ±48 but not the kernel's limit of 24, so the same write reads back as
    // 40 from the unit and 24 from the kernel.
    bank.unit->setPitchBend(40);
    EXPECT_EQ(bank.unit->pitchBend(), 40.0f) << "the property's range is ±48";
    EXPECT_EQ(bank.unit->kernel().parameterValue(TWBankDSPKernel::pitchBend), 24.0f);
    // The property stops at 99, well above the maximum of 1 that the tree states for
    // attackDuration.
    bank.unit->setAttackDuration(150);
    EXPECT_EQ(bank.unit->attackDuration(), 99.0f);
    bank.unit->setSustainLevel(std::nanf(""));
    EXPECT_EQ(bank.unit->sustainLevel(), 0.0f) << "NaN is held to the range";

    bank.allocate();
    // Returns the kernel to 0 first, so that the 24 read below can only come from the tree write.
    bank.unit->setPitchBend(0);
    bank.parameter(TWBankDSPKernel::pitchBend)->setValue(40);
    bank.render(8192);
    EXPECT_EQ(bank.unit->kernel().parameterValue(TWBankDSPKernel::pitchBend), 24.0f) << "ramped to the kernel clamp";
    // The parameter reports the 24 in effect, not the 40 that was written.
    EXPECT_EQ(bank.parameter(TWBankDSPKernel::pitchBend)->value(), 24.0f);
}

TEST_F(OscillatorBankUnit, TableValuesOutsideTheirTableAreIgnored) {
    BankUnit<TWOscillatorBankAudioUnit> bank;
    bank.unit->setupWaveform(0);
    EXPECT_EQ(bank.unit->kernel().waveform(), nullptr) << "size 0";
    // No table exists after a set-up of size 0, so this write has nowhere to go and must simply be
    // dropped.
    bank.unit->setWaveformValue(1, 0);
    bank.unit->setupWaveform(8);
    ASSERT_NE(bank.unit->kernel().waveform(), nullptr);
    // A table of 8 takes indices 0 to 7. Index 8 is the extra point stored behind them, and a
    // write let through would leave 0.9 there.
    bank.unit->setWaveformValue(0.5f, 7);
    bank.unit->setWaveformValue(0.9f, 8);
    const sp_ftbl* table = bank.unit->kernel().waveform();
    EXPECT_EQ(table->table[7], 0.5f);
    EXPECT_EQ(table->table[8], 0.0f) << "the guard point is left alone";

    BankUnit<TWMorphingOscillatorBankAudioUnit> morphing;
    // The slots are 0 to 3, so both calls for slot 4 must be ignored, while slot 3 is the last one
    // that works.
    morphing.unit->setupWaveform(4, 16);
    morphing.unit->setWaveform(4, 1, 0);
    morphing.unit->setupWaveform(3, 16);
    morphing.unit->setWaveform(3, 0.25f, 15);
    morphing.unit->setWaveform(3, 0.75f, 16);
    EXPECT_EQ(morphing.unit->kernel().waveform(3)->table[15], 0.25f);
    EXPECT_EQ(morphing.unit->kernel().waveform(3)->table[16], 0.0f);
}

TEST_F(OscillatorBankUnit, NotesAboveTheRangeAreIgnoredAndVelocityZeroReleases) {
    BankUnit<TWPWMOscillatorBankAudioUnit> bank;
    bank.allocate();
    bank.unit->startNote(200, 100, 440);
    bank.unit->stopNote(200);
    EXPECT_EQ(kxtest::peak(bank.render(512).left), 0.0f);
    bank.unit->startNote(60, 100);
    bank.render(512);
    EXPECT_EQ(bank.unit->kernel().playingNotesCount(), 1);
    // A start with velocity 0 acts as a note-off for the sounding note.
    bank.unit->startNote(60, 0, 440);
    // One frame is enough to apply the event, and far too short for the 0.1 s release to finish,
    // so the note is caught in its release stage.
    bank.render(1);
    EXPECT_EQ(bank.unit->kernel().noteState(60)->stage, TWBankDSPKernel::NoteState::stageRelease);
}
