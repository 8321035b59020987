// The oscillator-bank kernels rendered directly: note states, MIDI, the release, the mix, bend,
// vibrato, ramps and each member's oscillator, checked against the formulas computed here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "BankTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_osc.h"

using bank_test_support::BankKernelRig;
using bank_test_support::kExactFrequency;
using OscillatorBankKernelBase = TWBankDSPKernel;

namespace {

// Renders single bank kernels and compares their samples, note lists and parameter values with
// formulas. A test usually fills the tables, sets parameters at once, starts notes and then
// renders, since a started note is applied by the next render. Sample checks skip the first few
// thousand frames so that the attack is over and the envelope rests at 1, where one full-velocity
// note peaks at 0.5. Exact waveforms are compared at frequencies whose period is a whole number of
// samples, or against a running phase.
class OscillatorBankKernel : public kxtest::SynthTest {};

constexpr double kBankTwoPi = 2 * std::numbers::pi;

// Walks the linked list from its head, so the order of the result is the list's own and a note
// linked twice would show up twice. With no notes the result is empty.
std::vector<int> bankListedNotes(const OscillatorBankKernelBase& kernel) {
    std::vector<int> notes;
    for (auto* note = kernel.playingNotes(); note; note = note->next) notes.push_back(static_cast<int>(note->number));
    return notes;
}

} // namespace

TEST_F(OscillatorBankKernel, ANoteOnForASoundingNoteChangesOnlyItsFrequencyAndAmplitude) {
    BankKernelRig<TWOscillatorBankDSPKernel> rig;
    rig.sineTable();
    rig.kernel.startNote(60, 127);
    rig.render(300);
    // The base state has no oscillator, so it is cast to this kernel's own type. The reference is
    // kept through the whole test: the same state object serves the note through restart, release
    // and return.
    auto& note = static_cast<TWOscillatorBankDSPKernel::NoteState&>(*rig.kernel.noteState(60));
    const std::int32_t phase = note.osc->phase;
    ASSERT_NE(phase, 0);

    rig.kernel.startNote(60, 64, 500);
    // One frame is enough to apply the queued start. Velocity 64 then gives (64 / 127)² ≈ 0.254 as
    // the amplitude, and the given 500 Hz replaces the note's own frequency.
    rig.render(1);
    EXPECT_EQ(note.osc->freq, 500.0f);
    EXPECT_FLOAT_EQ(note.osc->amp, static_cast<float>((64.0 / 127) * (64.0 / 127)));
    EXPECT_NE(note.osc->phase, 0) << "not set up again";
    EXPECT_EQ(bankListedNotes(rig.kernel), std::vector<int>{60});

    // From release back to on: gate 1, one entry, the envelope goes on from where it was.
    rig.kernel.stopNote(60);
    // 64 frames are short enough to leave the note inside its release, neither on nor already off.
    rig.render(64);
    ASSERT_EQ(note.stage, OscillatorBankKernelBase::NoteState::stageRelease);
    const float released = note.amplitude;
    rig.kernel.startNote(60, 127);
    rig.render(1);
    EXPECT_EQ(note.stage, OscillatorBankKernelBase::NoteState::stageOn);
    EXPECT_EQ(note.gate, 1.0f);
    EXPECT_EQ(bankListedNotes(rig.kernel), std::vector<int>{60});
    EXPECT_EQ(rig.kernel.playingNotesCount(), 1);
    // A fresh attack would begin near 0. The one percent allows for the small change within the
    // single rendered frame.
    EXPECT_GT(note.amplitude, released * 0.99f) << "the envelope was not started afresh";
}

TEST_F(OscillatorBankKernel, MIDINotesStartReleaseAndAllNotesOffSilencesAtOnce) {
    BankKernelRig<TWOscillatorBankDSPKernel> rig;
    rig.sineTable();
    // The low half of a status byte is the channel, and it does not matter here: 0x93 and 0x90
    // both start notes, and 0x85 and 0xB4 below work the same way.
    rig.midi(0x93, 60, 100);
    rig.midi(0x90, 61, 127);
    // MIDI data bytes end at 127, so this message and the two after it must add nothing to the
    // list.
    rig.midi(0x90, 62, 128);    // velocity out of range
    rig.midi(0x90, 63, 127, 2); // two bytes
    rig.midi(0xA0, 64, 127);    // another status
    // Nothing has been rendered yet, so MIDI notes enter the list without waiting for a render.
    EXPECT_EQ(bankListedNotes(rig.kernel), (std::vector<int>{61, 60})) << "newest first";
    rig.render(256);
    rig.midi(0x85, 60, 99);
    // A note-on with velocity 0 counts as a release.
    rig.midi(0x90, 61, 0);
    EXPECT_EQ(rig.kernel.noteState(60)->stage, OscillatorBankKernelBase::NoteState::stageRelease);
    EXPECT_EQ(rig.kernel.noteState(61)->stage, OscillatorBankKernelBase::NoteState::stageRelease);
    // A third, freshly started note makes the next message meet both released and held notes.
    // Released notes still count as playing until their envelope has run out, hence the count of
    // 3.
    rig.midi(0x90, 62, 127);
    rig.render(256);
    ASSERT_EQ(rig.kernel.playingNotesCount(), 3);
    // Controller 123 is all notes off. It unlinks the notes at once instead of releasing them, so
    // the list is empty before the next render.
    rig.midi(0xB4, 123, 0);
    EXPECT_EQ(rig.kernel.playingNotesCount(), 0);
    EXPECT_EQ(rig.kernel.playingNotes(), nullptr);
    for (int n : {60, 61, 62}) EXPECT_EQ(rig.kernel.noteState(n)->stage, OscillatorBankKernelBase::NoteState::stageOff);
    const auto after = rig.render(256);
    EXPECT_EQ(kxtest::peak(after), 0.0f) << "no release tail";
}

TEST_F(OscillatorBankKernel, AReleasedNoteLeavesAtTheEndOfTheFirstCycleEndingBelowTheThreshold) {
    BankKernelRig<TWOscillatorBankDSPKernel> rig;
    rig.sineTable();
    constexpr float release = 0.01f;
    rig.kernel.setParameterImmediately(OscillatorBankKernelBase::releaseDuration, release);
    rig.kernel.startNote(69, 127);
    // Long enough for attack and decay to settle, so that the release starts from a known level
    // close to 1.
    rig.render(8192);
    const double y0 = rig.kernel.noteState(69)->amplitude;
    ASSERT_NEAR(y0, 1.0, 1e-4) << "the sustain level";
    rig.kernel.stopNote(69);

    // The release segment: y(n) = y0 · a^n with a = exp(−1 / (release · rate)).
    const double a = static_cast<float>(std::exp(-1.0 / (static_cast<double>(release * 44100.0f))));
    // At 44100 Hz the release constant is 441 samples, so a cycle of 97 frames lowers the envelope
    // by exp(−97 / 441) ≈ 0.80.
    constexpr std::uint32_t kSegment = 97;
    std::uint32_t expectedCall = 0;
    // Finds the first cycle whose end lies below the threshold. A crossing inside a cycle takes
    // effect at that cycle's end, so only multiples of 97 are tried. The loop ends because a is
    // below 1.
    for (std::uint32_t call = 1; expectedCall == 0; ++call) {
        if (y0 * std::pow(a, call * kSegment) < OscillatorBankKernelBase::kReleaseEnd) expectedCall = call;
    }
    std::uint32_t leftAt = 0;
    // Two calls beyond the prediction let a late note report the call at which it left, rather
    // than 0 for not having left.
    for (std::uint32_t call = 1; call <= expectedCall + 2 && leftAt == 0; ++call) {
        rig.render(kSegment, kSegment);
        if (rig.kernel.playingNotesCount() == 0) leftAt = call;
    }
    EXPECT_EQ(leftAt, expectedCall);
    EXPECT_EQ(rig.kernel.noteState(69)->stage, OscillatorBankKernelBase::NoteState::stageOff);
    EXPECT_EQ(kxtest::peak(rig.render(256)), 0.0f);
}

TEST_F(OscillatorBankKernel, OneNoteAtFullEnvelopeIsHalfItsAmplitudeTimesTheOscillatorInBothChannels) {
    BankKernelRig<TWOscillatorBankDSPKernel> rig;
    rig.sineTable();
    rig.kernel.startNote(60, 127, kExactFrequency);
    const auto out = rig.render(16384);
    // Past the attack the envelope rests at the sustain level 1; the phase steps 1/128 of a turn.
    double worst = 0;
    int offset = -1;
    // The first sample may lie at phase 0 or one step further; both are tried and the better fit
    // counts.
    for (int candidate : {0, 1}) {
        double error = 0;
        for (std::size_t n = 8192; n < out.size(); ++n) {
            const double expected = 0.5 * std::sin(kBankTwoPi * static_cast<double>(n + candidate) / 128.0);
            error = std::max(error, std::fabs(out[n] - expected));
        }
        // The first candidate is taken whatever its error, because worst starts at 0 and no error
        // could be below that.
        if (offset < 0 || error < worst) {
            worst = error;
            offset = candidate;
        }
    }
    EXPECT_LT(worst, 1e-4) << "best phase offset " << offset;
}

TEST_F(OscillatorBankKernel, VelocityWeighsTheNoteByItsSquare) {
    BankKernelRig<TWOscillatorBankDSPKernel> loud, soft;
    loud.sineTable();
    soft.sineTable();
    loud.kernel.startNote(60, 127, kExactFrequency);
    soft.kernel.startNote(60, 64, kExactFrequency);
    const auto a = loud.render(4096);
    const auto b = soft.render(4096);
    const double weight = (64.0 / 127) * (64.0 / 127);
    // Both rigs render the same phase and envelope, so the ratio of about 0.254 must hold sample
    // by sample, through the attack as well.
    for (std::size_t n = 0; n < a.size(); n += 7) EXPECT_NEAR(b[n], a[n] * weight, 1e-6) << n;
}

TEST_F(OscillatorBankKernel, APitchBendAboveTheCeilingStaysAtTheCeiling) {
    // At 88200 Hz a note at 22050 Hz steps a quarter of its table per sample: period 4.
    BankKernelRig<TWPhaseDistortionOscillatorBankDSPKernel> rig;
    // Sets the rig's kernel up again for the higher rate, at which 22050 Hz is exactly a quarter
    // of the sample rate.
    rig.kernel.init(2, 88200);
    rig.sineTable();
    // 24 semitones multiply the frequency by 4. Note 127, about 12544 Hz in standard tuning, would
    // reach about 50175 Hz, far above the ceiling.
    rig.kernel.setParameterImmediately(OscillatorBankKernelBase::pitchBend, 24);
    rig.kernel.startNote(127, 127);
    const auto out = rig.render(16384);
    for (std::size_t n = 12000; n + 4 < out.size(); ++n) {
        // A period of 4 samples repeats after four and is inverted after two. A different
        // frequency would drift out of both relations.
        EXPECT_NEAR(out[n + 4], out[n], 2e-4) << n;
        EXPECT_NEAR(out[n + 2], -out[n], 2e-4) << n;
    }
    // Silence would satisfy both comparisons above, so the level is checked too.
    EXPECT_GT(kxtest::peak(out, 12000), 0.4f);
}

TEST_F(OscillatorBankKernel, ResetSilencesEveryNoteAndSetsUp) {
    TWOscillatorBankDSPKernel kernel;
    kernel.init(2, kxtest::kSynthRate);
    // Setting up alone does not raise the flag; the reset below does.
    EXPECT_FALSE(kernel.resetted());
    BankKernelRig<TWOscillatorBankDSPKernel> rig;
    rig.sineTable();
    for (int n : {40, 50, 60}) rig.kernel.startNote(n, 100);
    rig.render(256);
    ASSERT_EQ(rig.kernel.playingNotesCount(), 3);
    // Works directly on the kernel: the notes are gone before another frame is rendered.
    rig.kernel.reset();
    EXPECT_TRUE(rig.kernel.resetted());
    EXPECT_EQ(rig.kernel.playingNotesCount(), 0);
    EXPECT_EQ(kxtest::peak(rig.render(512)), 0.0f);
}

TEST_F(OscillatorBankKernel, ARampOfEightFramesTakesEightProcessCalls) {
    BankKernelRig<TWFMOscillatorBankDSPKernel> rig;
    struct Case {
        std::uint64_t address;
        float start, target;
    };
    // Nothing in this test sets the start values, so 0 and 1 are what the kernel begins with. Both
    // ramps run on one kernel, the second after the first has arrived.
    for (const Case c :
         {Case{OscillatorBankKernelBase::vibratoRate, 0, 80}, Case{TWFMOscillatorBankDSPKernel::modulationIndexAddress, 1, 9}}) {
        SCOPED_TRACE(c.address);
        rig.kernel.startRamp(c.address, c.target, 8);
        std::vector<float> seen;
        // Each call renders one frame and then reads the value. The first reading is still the
        // start value and the ninth is the target, so eight calls carry the ramp. In between only
        // a strict rise below the target is required, not a straight line.
        for (int call = 0; call < 9; ++call) {
            rig.render(1, 1);
            seen.push_back(rig.kernel.parameterValue(c.address));
        }
        EXPECT_EQ(seen[0], c.start);
        for (int call = 1; call < 8; ++call) {
            EXPECT_GT(seen[call], seen[call - 1]) << call;
            EXPECT_LT(seen[call], c.target) << call;
        }
        EXPECT_EQ(seen[8], c.target);
        EXPECT_EQ(rig.kernel.getParameter(c.address), c.target);
    }
}

TEST_F(OscillatorBankKernel, OwnValuesSetBeforeInitAreInForceAfterIt) {
    // A tree value before allocation is the smoother's target; init makes it current in every
    // member, so the first render hears it and a later ramp starts from it.
    TWFMOscillatorBankDSPKernel fm;
    TWMorphingOscillatorBankDSPKernel morphing;
    TWPhaseDistortionOscillatorBankDSPKernel distortion;
    fm.setParameter(TWFMOscillatorBankDSPKernel::modulationIndexAddress, 5);
    morphing.setParameter(TWMorphingOscillatorBankDSPKernel::indexAddress, 2);
    distortion.setParameter(TWPhaseDistortionOscillatorBankDSPKernel::phaseDistortionAddress, -0.5f);
    fm.init(2, 44100);
    morphing.init(2, 44100);
    distortion.init(2, 44100);
    // The values are read without a render, so a smoother still gliding towards its target would
    // give something other than exactly 5, 2 and −0.5.
    EXPECT_EQ(fm.modulationIndex(), 5.0f);
    EXPECT_EQ(morphing.index(), 2.0f);
    EXPECT_EQ(distortion.phaseDistortion(), -0.5f);
}

TEST_F(OscillatorBankKernel, TheVibratoDependsOnTimeAloneNotOnHowTheBufferIsCut) {
    // One render call, calls of 64 frames and calls of 37 (odd): the same samples.
    const auto renderWith = [](std::uint32_t segment) {
        // A new rig for each cut starts the oscillator and the vibrato from the same point; a
        // shared one would carry its phase over.
        BankKernelRig<TWOscillatorBankDSPKernel> rig;
        rig.sineTable();
        rig.kernel.setParameterImmediately(OscillatorBankKernelBase::vibratoDepth, 2);
        rig.kernel.setParameterImmediately(OscillatorBankKernelBase::vibratoRate, 7);
        rig.kernel.startNote(60, 127, kExactFrequency);
        return rig.render(8192, segment);
    };
    const auto whole = renderWith(8192);
    // 64 divides 8192 evenly, while 37 leaves 15 frames over, so the cuts fall at different places
    // in the vibrato's course.
    for (std::uint32_t segment : {64u, 37u}) {
        const auto cut = renderWith(segment);
        double worst = 0;
        for (std::size_t n = 0; n < whole.size(); ++n) worst = std::max(worst, double{std::fabs(cut[n] - whole[n])});
        EXPECT_LT(worst, 1e-6) << segment;
    }

    // Against the formula: the phase is the running sum of f · 2^((d / 12) · sin(2π · r · t / sr)) / sr.
    double phase = 0;
    double worst = 0;
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // A depth of 2 moves the pitch by two semitones either way: the factor runs between about
        // 0.891 and 1.122, which takes 344.53 Hz from about 307 to 387 Hz.
        const double vibrato = std::exp2((2.0 / 12.0) * std::sin(kBankTwoPi * 7.0 * static_cast<double>(n) / 44100.0));
        const double step = kExactFrequency * vibrato / 44100.0;
        // The comparison waits for frame 4096, but the phase is summed from frame 0, since each
        // sample's phase depends on all steps before it. The step is added after the comparison,
        // so frame 0 has phase 0.
        if (n >= 4096) worst = std::max(worst, std::fabs(whole[n] - 0.5 * std::sin(kBankTwoPi * phase)));
        phase += step;
    }
    EXPECT_LT(worst, 5e-3);
}

TEST_F(OscillatorBankKernel, APulseWidthOfOneHalfIsASquare) {
    // Half a period on, the wave is its own negative; a narrower pulse is not.
    const auto halfWaveError = [](float width) {
        BankKernelRig<TWPWMOscillatorBankDSPKernel> rig;
        rig.kernel.setParameterImmediately(TWPWMOscillatorBankDSPKernel::pulseWidthAddress, width);
        // 441 Hz at 44100 Hz gives a period of 100 samples, so half a period is the 50 used below.
        rig.kernel.startNote(60, 127, 441);
        const auto out = rig.render(8192);
        double worst = 0;
        for (std::size_t n = 4096; n + 50 < out.size(); ++n)
            worst = std::max(worst, double{std::fabs(out[n] + out[n + 50])});
        return worst;
    };
    EXPECT_LT(halfWaveError(0.5f), 1e-3);
    // At a width of a quarter the wave stays on one side for 75 of 100 samples, so some pairs 50
    // apart have the same sign and do not cancel.
    EXPECT_GT(halfWaveError(0.25f), 0.1);
}

TEST_F(OscillatorBankKernel, TheMorphIndexSweepsTheFourTables) {
    // Four constant tables: the output is half the blend of their values.
    constexpr float values[] = {0.1f, 0.2f, 0.4f, 0.8f};
    struct Case {
        float index, expected;
    };
    // Whole indices pick one table and 1.5 lies halfway between the second and third: (0.2 + 0.4)
    // / 2 = 0.3, heard as 0.15.
    for (const Case c : {Case{0, 0.1f}, Case{1, 0.2f}, Case{1.5f, 0.3f}, Case{3, 0.8f}}) {
        SCOPED_TRACE(c.index);
        BankKernelRig<TWMorphingOscillatorBankDSPKernel> rig;
        // Constant tables make the output independent of phase and pitch, so the last sample alone
        // is enough to judge the blend.
        for (std::uint32_t t = 0; t < 4; ++t) {
            rig.kernel.setupWaveform(t, 256);
            for (std::uint32_t i = 0; i < 256; ++i) rig.kernel.setWaveform(t, values[t], i);
        }
        rig.kernel.setParameterImmediately(TWMorphingOscillatorBankDSPKernel::indexAddress, c.index);
        rig.kernel.startNote(60, 127);
        const auto out = rig.render(8192);
        EXPECT_NEAR(out.back(), 0.5f * c.expected, 1e-4);
    }
}

TEST_F(OscillatorBankKernel, AnFMIndexOfZeroLeavesTheCarrierAlone) {
    BankKernelRig<TWFMOscillatorBankDSPKernel> rig;
    rig.sineTable();
    // The index begins at 1, so it has to be set to 0 here. The multiplier of 3.5 is not a whole
    // number, so any modulation left over would disturb the carrier's period of 128 samples.
    rig.kernel.setParameterImmediately(TWFMOscillatorBankDSPKernel::modulationIndexAddress, 0);
    rig.kernel.setParameterImmediately(TWFMOscillatorBankDSPKernel::modulatingMultiplierAddress, 3.5f);
    rig.kernel.startNote(60, 127, kExactFrequency);
    const auto out = rig.render(16384);
    double worst = 1;
    for (int offset : {0, 1}) {
        double error = 0;
        for (std::size_t n = 8192; n < out.size(); ++n) {
            error =
                std::max(error, std::fabs(out[n] - 0.5 * std::sin(kBankTwoPi * static_cast<double>(n + offset) / 128.0)));
        }
        // Keeps the smaller error of the two phase offsets; starting from 1 leaves the check
        // failing unless one of them fits.
        worst = std::min(worst, error);
    }
    EXPECT_LT(worst, 1e-4);
}

TEST_F(OscillatorBankKernel, NoPhaseDistortionReadsTheTableEvenly) {
    BankKernelRig<TWPhaseDistortionOscillatorBankDSPKernel> rig;
    rig.sineTable();
    // No distortion is set, so this relies on the value the kernel begins with. The period is 100
    // samples.
    rig.kernel.startNote(60, 127, 441);
    const auto out = rig.render(16384);
    // The phase ramp steps f / sr each sample from 0.
    double worst = 1;
    for (int offset : {0, 1}) {
        double error = 0;
        for (std::size_t n = 8192; n < out.size(); ++n) {
            // Wraps the phase into one turn, from 0 up to but not including 1.
            const double phase = std::fmod(static_cast<double>(n + offset) * 441.0 / 44100.0, 1.0);
            error = std::max(error, std::fabs(out[n] - 0.5 * std::sin(kBankTwoPi * phase)));
        }
        worst = std::min(worst, error);
    }
    EXPECT_LT(worst, 2e-3);
}

TEST_F(OscillatorBankKernel, MorphingTablesKeepOneSizeAndAReplacedTableLivesWhileANoteReadsIt) {
    BankKernelRig<TWMorphingOscillatorBankDSPKernel> rig;
    for (std::uint32_t t = 0; t < 4; ++t) {
        rig.kernel.setupWaveform(t, 512);
        for (std::uint32_t i = 0; i < 512; ++i) rig.kernel.setWaveform(t, 0.5f, i);
    }
    EXPECT_FALSE(rig.kernel.setupWaveform(2, 1024)) << "another size is refused";
    // The refused call leaves the existing table as it was.
    EXPECT_EQ(rig.kernel.waveform(2)->size, 512u);
    // Tables are numbered 0 to 3, so 4 is refused, and so is an empty table.
    EXPECT_FALSE(rig.kernel.setupWaveform(4, 512));
    EXPECT_FALSE(rig.kernel.setupWaveform(1, 0));

    rig.kernel.startNote(60, 127);
    // Rendering lets the note take hold of the tables before one of them is replaced.
    rig.render(4096);
    const sp_ftbl* read = rig.kernel.waveform(0);
    ASSERT_TRUE(rig.kernel.setupWaveform(0, 512)) << "the same size again";
    // The old table is still held by the note, so the new one cannot have been given its address.
    EXPECT_NE(rig.kernel.waveform(0), read);
    // The sounding note still reads the old table (0.5); AddressSanitizer would see a freed one.
    const auto out = rig.render(4096);
    // Half of the old table's 0.5 is 0.25. This test never fills the new table with 0.5.
    EXPECT_NEAR(out.back(), 0.25f, 1e-4);
}
