// The morphing filter-synth unit: its tree, table position, velocity and the four wave-table
// slots, heard in offline renders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "FilterSynthNoteStateTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"
#include "tests/support/Spectrum.hpp"

namespace morphing_filter_synth_unit_test {

using filter_synth_note_state_test::harmonicTable;
using Kernel = TWFilterSynthDSPKernel;
using MorphingKernel = TWMorphingOscillatorFilterSynthDSPKernel;
using Synth = filter_synth_note_state_test::TableSynth<TWMorphingOscillatorFilterSynthAudioUnit>;

// Renders the morphing unit offline and judges it by spectra, level ratios and peaks instead of
// stored reference audio. Most tests give each slot a sine of a known harmonic, so the bins that
// light up tell which slot a note is reading. The order matters: allocate, fill the tables, start
// the note, then render, because a note keeps the tables it started with. Tests that compare
// settings build a new synth per case, so no earlier note sounds in the result.
constexpr std::size_t kBins = 8192;
/// Bin 80 of an 8192-point transform at 44100 Hz: harmonic h lies on bin 80 · h.
constexpr double kFundamental = 80.0 * kxtest::kSynthRate / kBins;

class MorphingFilterSynthUnit : public kxtest::SynthTest {};

/// Slot t holds harmonic harmonics[t] alone.
void loadHarmonics(TWMorphingOscillatorFilterSynthAudioUnit& unit, const int (&harmonics)[4], std::size_t size = 4096) {
    // A slot needs its setup call before its points, since writes to an empty slot are dropped.
    // With harmonics {1, 2, 3, 4}, slot 2 ends up holding harmonic 3.
    for (std::uint32_t t = 0; t < 4; ++t) {
        unit.setupWaveform(t, static_cast<std::int32_t>(size));
        const std::vector<float> points = harmonicTable(harmonics[t], size);
        for (std::uint32_t i = 0; i < points.size(); ++i) unit.setWaveform(t, points[i], i);
    }
}

/// Levels of harmonics 1 … 4 of a held note (after its attack).
std::vector<double> harmonicLevels(Synth& synth) {
    // The explicit frequency replaces the pitch of note 60. At 80 · 44100 / 8192 ≈ 430.66 Hz each
    // harmonic completes whole cycles in the transform, so its level stays in one bin.
    synth.unit->startNote(60, 127, static_cast<float>(kFundamental));
    // The first 4096 frames cover the attack and are cut off below; the remaining 8192 fill
    // exactly one transform.
    const kxtest::Stereo out = synth.render(4096 + kBins);
    const std::vector<float> held(out.left.begin() + 4096, out.left.end());
    const std::vector<double> spectrum = kxtest::magnitudeSpectrum(held, kBins);
    return {spectrum[80], spectrum[160], spectrum[240], spectrum[320]};
}

TEST_F(MorphingFilterSynthUnit, IsSetUpFromConstructionAndPublishesItsIndex) {
    Synth synth;
    EXPECT_TRUE(synth.unit->isSetUp());
    auto tree = synth.unit->parameterTree();
    EXPECT_EQ(tree->allParameters().size(), 26u);
    auto index = tree->parameterWithAddress(MorphingKernel::indexAddress);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->identifier(), "index");
    EXPECT_EQ(index->displayName(), "Index");
    EXPECT_EQ(index->minValue(), 0);
    EXPECT_EQ(index->maxValue(), 1);
    EXPECT_EQ(index->value(), 0);

    // The kernel takes 0 … 3; NaN and hostile values are clamped.
    const struct {
        float given, kept;
    } cases[] = {{1.5f, 1.5f}, {-2, 0}, {7, 3}, {1e30f, 3}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    // One synth takes all the cases in turn, so each result also shows that the previous value was
    // replaced: NaN follows a kept 3 and must give 0, not leave 3 standing.
    for (const auto& c : cases) {
        synth.unit->setIndex(c.given);
        EXPECT_EQ(synth.unit->index(), c.kept) << c.given;
        EXPECT_EQ(synth.kernel().parameterValue(MorphingKernel::indexAddress), c.kept) << c.given;
    }
}

// Slot t holds harmonic t + 1, so index 1.5 lies halfway between slots 1 and 2 and must give
// harmonics 2 and 3 half the total each.
TEST_F(MorphingFilterSynthUnit, IndexPlaysEachTableAloneAndBlendsNeighbours) {
    const struct {
        float index;
        std::vector<double> expected;  // relative levels of harmonics 1 … 4
    } cases[] = {
        {0, {1, 0, 0, 0}}, {1, {0, 1, 0, 0}}, {2, {0, 0, 1, 0}}, {3, {0, 0, 0, 1}}, {1.5f, {0, 0.5, 0.5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Synth synth;
        synth.allocate();
        synth.openFilter();
        loadHarmonics(*synth.unit, {1, 2, 3, 4});
        synth.unit->setIndex(c.index);
        const std::vector<double> levels = harmonicLevels(synth);
        double total = 0;
        for (double level : levels) total += level;
        // The levels are divided by their sum to remove the overall gain, which means nothing for
        // a silent render; this stops such a case first.
        ASSERT_GT(total, 0.05);
        for (std::size_t h = 0; h < 4; ++h) EXPECT_NEAR(levels[h] / total, c.expected[h], 0.01) << "harmonic " << h + 1;
    }
}

TEST_F(MorphingFilterSynthUnit, VelocityAmplitudeIsSquaredAndFilterVelocityChangesNothing) {
    auto render = [](std::uint8_t velocity, float filterVelocity) {
        Synth synth;
        synth.allocate();
        synth.openFilter();
        // A low cutoff with an active filter envelope makes the output depend on the filter, so a
        // filter velocity that had an effect would change the samples.
        synth.unit->setFilterCutoffFrequency(300);
        synth.unit->setFilterEnvelopeStrength(0.7f);
        synth.unit->setFilterAttackDuration(0.05f);
        synth.unit->setFilterVelocity(filterVelocity);
        loadHarmonics(*synth.unit, {1, 1, 1, 1});
        synth.unit->startNote(60, velocity, 441);
        return synth.render(20000).left;
    };
    const std::vector<float> full = render(127, 0);
    const std::vector<float> half = render(64, 0);
    // At 441 Hz a period is 100 frames; a step of 97 shares no factor with it, so the checked
    // samples wander over the whole cycle. Those near zero are left out because their ratio would
    // be mostly rounding error.
    for (std::size_t i = 0; i < full.size(); i += 97) {
        if (std::fabs(full[i]) > 1e-3f) {
            // Velocity 64 gives (64 / 127)² ≈ 0.254 of the full level, where a linear law would
            // give about 0.504.
            EXPECT_NEAR(half[i] / full[i], (64.0 / 127) * (64.0 / 127), 1e-4) << i;
        }
    }
    // Both renders start from a new synth with the same calls, so even exact equality of the
    // samples can be asked for.
    EXPECT_EQ(render(64, 2), half);
    EXPECT_EQ(render(64, 1), half);
}

TEST_F(MorphingFilterSynthUnit, KeyTrackingAndPitchEnvelopeAct) {
    auto render = [](float keyTracking, float semitones) {
        Synth synth;
        synth.allocate();
        synth.openFilter();
        // The cutoff sits just below the 523.25 Hz of note 72, where a shift of the cutoff changes
        // the level of the fundamental clearly.
        synth.unit->setFilterCutoffFrequency(500);
        synth.unit->setFilterKeyTracking(keyTracking);
        synth.unit->setPitchADSRSemitones(semitones);
        synth.unit->setPitchAttackDuration(0.05f);
        loadHarmonics(*synth.unit, {1, 2, 3, 4});
        synth.unit->startNote(72, 127);
        return synth.render(8192).left;
    };
    const std::vector<float> plain = render(0, 0);
    // Key tracking above C3 raises the cutoff: more of the fundamental passes.
    EXPECT_GT(kxtest::rms(render(1, 0)), kxtest::rms(plain) * 1.2);
    // The pitch envelope bends the note up by up to 12 semitones.
    const std::vector<float> bent = render(0, 12);
    EXPECT_NE(bent, plain);
    // Twelve semitones lift 523.25 Hz to 1046.5 Hz. The index is still 0, so only slot 0 with
    // harmonic 1 sounds and the unbent note has next to nothing at that frequency.
    EXPECT_GT(kxtest::toneAmplitude(bent, kxtest::kSynthRate, 2 * 523.25, 1000, 2500),
              10 * kxtest::toneAmplitude(plain, kxtest::kSynthRate, 2 * 523.25, 1000, 2500));
}

TEST_F(MorphingFilterSynthUnit, TableWritesOutsideTheSlotsDoNothing) {
    Synth synth;
    auto& unit = *synth.unit;
    // Slot 4 is the first index past the end and 0xFFFFFFFF the largest; neither may wrap round to
    // a real slot, so all four must still be null.
    unit.setupWaveform(4, 16);
    unit.setupWaveform(0xFFFFFFFFu, 16);
    for (std::uint32_t t = 0; t < 4; ++t) EXPECT_EQ(synth.kernel().waveform(t), nullptr);
    unit.setWaveform(1, 0.5f, 0);  // empty slot
    unit.setWaveform(7, 0.5f, 0);  // no slot

    // Hostile sizes make nothing.
    for (std::int32_t size : {0, -1, -4096, std::numeric_limits<std::int32_t>::max()}) {
        unit.setupWaveform(0, size);
        EXPECT_EQ(synth.kernel().waveform(0), nullptr) << size;
    }

    unit.setupWaveform(0, 8);
    sp_ftbl* table = synth.kernel().waveform(0);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->size, 8u);
    unit.setWaveform(0, 0.25f, 7);
    unit.setWaveform(0, 0.75f, 8);  // one past the end
    unit.setWaveform(0, 0.75f, 0xFFFFFFFFu);
    unit.setWaveform(0, std::numeric_limits<float>::quiet_NaN(), 3);
    unit.setWaveform(0, std::numeric_limits<float>::infinity(), 4);
    // Nine floats are compared although the size is 8: the last is the extra point behind the
    // table, which the write to index 8 must leave at 0. Only index 7 was validly written; the NaN
    // and the infinity leave 0 at 3 and 4.
    EXPECT_EQ(std::vector<float>(table->table, table->table + 9), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0.25f, 0}));
}

// The odd slot out is tried at the front, in the middle and at the end, so checking just one slot
// or one pair of neighbours would not pass.
TEST_F(MorphingFilterSynthUnit, NoteWithoutFourTablesOfOneSizeIsSilent) {
    const struct {
        const char* name;
        std::vector<std::int32_t> sizes;  // per slot; 0 leaves it empty
    } cases[] = {
        {"no table", {0, 0, 0, 0}},
        {"one slot empty", {4096, 4096, 0, 4096}},
        {"sizes differ", {4096, 4096, 4096, 64}},
        {"first smaller", {64, 4096, 4096, 4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Synth synth;
        synth.allocate();
        synth.openFilter();
        for (std::uint32_t t = 0; t < 4; ++t) {
            if (c.sizes[t] == 0) continue;
            synth.unit->setupWaveform(t, c.sizes[t]);
            const std::vector<float> points = harmonicTable(1, static_cast<std::size_t>(c.sizes[t]));
            for (std::uint32_t i = 0; i < points.size(); ++i) synth.unit->setWaveform(t, points[i], i);
        }
        synth.unit->setIndex(3);  // reads the last slots
        synth.unit->startNote(60, 127);
        const kxtest::Stereo out = synth.render(4096);
        EXPECT_EQ(kxtest::peak(out.left), 0.0f);
        // The note is still taken and counted as playing; it is silent because its state holds no
        // tables, not because the request was refused.
        EXPECT_EQ(synth.kernel().playingNotesCount(), 1);
        EXPECT_FALSE(static_cast<MorphingKernel::NoteState*>(synth.kernel().noteState(60))->hasTables());
    }
}

TEST_F(MorphingFilterSynthUnit, ReplacedTablesKeepPlayingForEarlierNotes) {
    Synth synth;
    synth.allocate();
    synth.openFilter();
    loadHarmonics(*synth.unit, {1, 1, 1, 1});
    synth.unit->startNote(60, 127, static_cast<float>(kFundamental));
    // This render lets note 60 start on the first tables before they are replaced.
    synth.render(4096);

    // New tables of another size and harmonic in every slot; the old ones stay alive.
    loadHarmonics(*synth.unit, {3, 3, 3, 3}, 2048);
    synth.unit->startNote(72, 127, static_cast<float>(2 * kFundamental));
    const kxtest::Stereo out = synth.render(4096 + kBins);
    const std::vector<float> held(out.left.begin() + 4096, out.left.end());
    const std::vector<double> spectrum = kxtest::magnitudeSpectrum(held, kBins);
    // Note 60 still plays harmonic 1 of its fundamental, note 72 harmonic 3 of its own.
    EXPECT_GT(spectrum[80], 0.05);
    // Note 72 runs at twice the fundamental, so harmonic 3 falls on bin 80 · 2 · 3 = 480.
    EXPECT_GT(spectrum[480], 0.05);
    EXPECT_NEAR(spectrum[80] / spectrum[480], 1.0, 0.2);
    // Bin 160 would fill if note 72 had read the old tables, and bin 240 if note 60 had moved to
    // the new ones.
    EXPECT_LT(spectrum[160], spectrum[80] * 0.01);
    EXPECT_LT(spectrum[240], spectrum[80] * 0.01);
}

TEST_F(MorphingFilterSynthUnit, ResetSilencesEveryNoteBeforeTheNextRender) {
    Synth synth;
    synth.allocate();
    synth.openFilter();
    // With a release of one second, 44100 frames, a note that was merely released would still be
    // heard in the 2048 frames rendered after the reset.
    synth.unit->setReleaseDuration(1);
    loadHarmonics(*synth.unit, {1, 2, 3, 4});
    for (std::uint8_t note : {48, 52, 55, 60, 64}) synth.unit->startNote(note, 127);
    EXPECT_GT(kxtest::peak(synth.render(2048).left), 0.05f);
    synth.unit->reset();
    synth.unit->startNote(72, 127);  // after the reset: it sounds
    synth.render(256);
    // The reset and the later start are both pending when the render begins. A count of 1 shows
    // that they act in call order: the five earlier notes go, note 72 stays.
    EXPECT_EQ(synth.kernel().playingNotesCount(), 1);
    synth.unit->reset();
    EXPECT_EQ(kxtest::peak(synth.render(2048).left), 0.0f) << "no release tail";
    EXPECT_EQ(synth.kernel().playingNotesCount(), 0);
}

TEST_F(MorphingFilterSynthUnit, HostileValuesNeverReachTheAudioAsNaN) {
    Synth synth;
    synth.allocate();
    auto& unit = *synth.unit;
    for (std::uint32_t t = 0; t < 4; ++t) {
        unit.setupWaveform(t, 64);
        // These points are huge but finite, so they test a different path from the NaN and
        // infinite points of the table test.
        for (std::uint32_t i = 0; i < 64; ++i) unit.setWaveform(t, i % 2 ? 1e30f : -1e30f, i);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    unit.setIndex(nan);
    unit.setPitchBend(1e30f);
    unit.setFilterKeyTracking(1e30f);
    unit.setPitchADSRSemitones(1e30f);
    unit.setFilterCutoffFrequency(nan);
    // Addresses 0 … 31 are more than the 26 published parameters, so the kernel also has to cope
    // with addresses that belong to none.
    for (std::uint64_t address = 0; address < 32; ++address) synth.kernel().setParameter(address, nan);
    // The ramps come after the NaN writes, so they start from whatever the kernel kept of those,
    // and head for extreme targets during the render.
    synth.kernel().startRamp(MorphingKernel::indexAddress, 1e30f, 1000);
    synth.kernel().startRamp(Kernel::pitchADSRSemitones, -1e30f, 1000);
    unit.startNote(127, 127, 1e30f);
    unit.startNote(0, 127, nan);
    unit.startNote(64, 127, -1e30f);
    const kxtest::Stereo out = synth.render(8192);
    EXPECT_TRUE(filter_synth_note_state_test::allFinite(out.left));
    EXPECT_TRUE(filter_synth_note_state_test::allFinite(out.right));
}

} // namespace morphing_filter_synth_unit_test
