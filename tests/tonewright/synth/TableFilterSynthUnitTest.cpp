// The three one-table filter-synth units (table oscillator, phase distortion, FM): what they share,
// heard in offline renders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "FilterSynthNoteStateTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"
#include "tests/support/Spectrum.hpp"

namespace table_filter_synth_unit_test {

using filter_synth_note_state_test::harmonicTable;
using filter_synth_note_state_test::TableSynth;

template <class Unit>
class TableFilterSynthUnit : public kxtest::SynthTest {};

using Units = ::testing::Types<TWOscillatorFilterSynthAudioUnit, TWPhaseDistortionOscillatorFilterSynthAudioUnit,
                               TWFMOscillatorFilterSynthAudioUnit>;
TYPED_TEST_SUITE(TableFilterSynthUnit, Units);

template <class Unit>
void loadTable(Unit& unit, const std::vector<float>& points) {
    unit.setupWaveform(static_cast<std::int32_t>(points.size()));
    for (std::uint32_t i = 0; i < points.size(); ++i) unit.setWaveformValue(points[i], i);
}

/// A held note through a low, enveloped filter, with the given settings applied first.
template <class Unit, class Settings>
std::vector<float> renderNote(std::uint8_t velocity, Settings settings, std::uint32_t frames = 12000) {
    TableSynth<Unit> synth;
    synth.allocate();
    synth.openFilter();
    synth.unit->setFilterCutoffFrequency(400);
    synth.unit->setFilterEnvelopeStrength(0.6f);
    synth.unit->setFilterAttackDuration(0.05f);
    loadTable(*synth.unit, harmonicTable(1));
    settings(*synth.unit);
    synth.unit->startNote(67, velocity);
    return synth.render(frames).left;
}

TYPED_TEST(TableFilterSynthUnit, IsSetUpAfterAllocation) {
    TableSynth<TypeParam> synth;
    EXPECT_FALSE(synth.unit->isSetUp());
    synth.allocate();
    EXPECT_TRUE(synth.unit->isSetUp());
}

TYPED_TEST(TableFilterSynthUnit, VelocityAmplitudeIsSquared) {
    auto none = [](TypeParam&) {};
    const std::vector<float> full = renderNote<TypeParam>(127, none);
    const std::vector<float> half = renderNote<TypeParam>(64, none);
    ASSERT_GT(kxtest::peak(full), 0.05f);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < full.size(); i += 37) {
        if (std::fabs(full[i]) < 1e-3f) continue;
        EXPECT_NEAR(half[i] / full[i], (64.0 / 127) * (64.0 / 127), 1e-4) << i;
        ++compared;
    }
    EXPECT_GT(compared, 100u);
}

TYPED_TEST(TableFilterSynthUnit, KeyTrackingFilterVelocityAndPitchEnvelopeChangeNothing) {
    const std::vector<float> plain = renderNote<TypeParam>(90, [](TypeParam&) {});
    const struct {
        const char* name;
        void (*apply)(TypeParam&);
    } cases[] = {
        {"filterKeyTracking", [](TypeParam& u) { u.setFilterKeyTracking(1); }},
        {"filterVelocity", [](TypeParam& u) { u.setFilterVelocity(2); }},
        {"pitchADSRSemitones", [](TypeParam& u) {
             u.setPitchADSRSemitones(24);
             u.setPitchAttackDuration(0.05f);
         }},
        {"pitch envelope by the tree", [](TypeParam& u) {
             u.parameterTree()->parameterWithAddress(TWFilterSynthDSPKernel::pitchADSRSemitones)->setValue(-50);
             u.parameterTree()->parameterWithAddress(TWFilterSynthDSPKernel::pitchAttackDuration)->setValue(0.3f);
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(renderNote<TypeParam>(90, c.apply), plain) << c.name;
}

TYPED_TEST(TableFilterSynthUnit, TableWritesOutsideTheTableDoNothing) {
    TableSynth<TypeParam> synth;
    auto& unit = *synth.unit;
    unit.setWaveformValue(0.5f, 0);  // no table yet
    EXPECT_EQ(synth.kernel().waveform(), nullptr);
    for (std::int32_t size : {0, -1, std::numeric_limits<std::int32_t>::max()}) {
        unit.setupWaveform(size);
        EXPECT_EQ(synth.kernel().waveform(), nullptr) << size;
    }
    unit.setupWaveform(4);
    sp_ftbl* table = synth.kernel().waveform();
    ASSERT_NE(table, nullptr);
    unit.setWaveformValue(0.5f, 3);
    unit.setWaveformValue(0.5f, 4);
    unit.setWaveformValue(0.5f, 0xFFFFFFFFu);
    unit.setWaveformValue(std::numeric_limits<float>::quiet_NaN(), 0);
    EXPECT_EQ(std::vector<float>(table->table, table->table + 5), (std::vector<float>{0, 0, 0, 0.5f, 0}));
    EXPECT_EQ(synth.kernel().waveformSize(), 4);
}

TYPED_TEST(TableFilterSynthUnit, ReplacedTablesAreFreedOnceNoNoteReadsThemAndTheNewestSounds) {
    // Every replaced table was once kept for the kernel's life: 4096 points per set-up. The
    // points are counted where the tables are made and freed, not on the process heap, whose
    // count under glibc leaves out the blocks it maps alone (the large table's among them).
    TableSynth<TypeParam> synth;
    synth.allocate();
    synth.openFilter();
    if constexpr (std::is_same_v<TypeParam, TWFMOscillatorFilterSynthAudioUnit>) synth.unit->setModulationIndex(0);
    auto& unit = *synth.unit;
    // A held note reads a table of 4 MiB through all the replacements.
    constexpr std::int64_t kLarge = std::int64_t{1} << 20;
    unit.setupWaveform(static_cast<std::int32_t>(kLarge));
    unit.startNote(60, 127);
    synth.render(512);
    for (std::uint32_t made = 0; made < 2000; ++made) {
        unit.setupWaveform(4096);
        unit.setWaveformValue(0.5f, made % 4096);
        if (made % 100 == 0) synth.render(64);
        // The note's table and the newest: the one replaced before is freed already.
        ASSERT_EQ(synth.kernel().keptTablePoints(), kLarge + 4096) << made;
    }
    EXPECT_EQ(synth.kernel().playingNotesCount(), 1);

    // Released and faded, the note holds its table no more: the next set-up frees it.
    unit.stopNote(60);
    synth.render(8192);
    ASSERT_EQ(synth.kernel().playingNotesCount(), 0);
    EXPECT_EQ(synth.kernel().keptTablePoints(), kLarge + 4096);
    unit.setupWaveform(4096);
    EXPECT_EQ(synth.kernel().keptTablePoints(), 4096);

    // The newest table is the one a note plays: harmonic 2 of a fundamental on bin 80 of 8192.
    constexpr std::size_t kBins = 8192;
    loadTable(unit, harmonicTable(2, 1024));
    unit.startNote(72, 127, static_cast<float>(80.0 * kxtest::kSynthRate / kBins));
    const kxtest::Stereo out = synth.render(4096 + kBins);
    const std::vector<double> spectrum =
        kxtest::magnitudeSpectrum(std::vector<float>(out.left.begin() + 4096, out.left.end()), kBins);
    EXPECT_GT(spectrum[160], 0.05);
    EXPECT_LT(spectrum[80], 0.01 * spectrum[160]);
}

class TableFilterSynthHeldTables : public kxtest::SynthTest {};

TEST_F(TableFilterSynthHeldTables, TablesNotesHoldStopAtTheKeptPointCountUntilTheNotesFade) {
    // Each note holds the table it started with, so what notes hold is bounded: past the kept
    // points a set-up is refused and the slot keeps its table.
    TableSynth<TWOscillatorFilterSynthAudioUnit> synth;
    synth.allocate();
    synth.openFilter();
    constexpr std::int64_t kLarge = TWFilterSynthTables::kMaximumSize;
    constexpr auto kNotes = static_cast<std::uint8_t>(TWFilterSynthTables::kMaximumKeptPoints / kLarge);
    for (std::uint8_t n = 0; n < kNotes; ++n) {
        synth.unit->setupWaveform(static_cast<std::int32_t>(kLarge));
        synth.unit->startNote(static_cast<std::uint8_t>(40 + n), 100);
        synth.render(64);
    }
    sp_ftbl* const last = synth.kernel().waveform();
    synth.unit->setupWaveform(static_cast<std::int32_t>(kLarge));
    synth.unit->setupWaveform(4096);
    EXPECT_EQ(synth.kernel().waveform(), last);

    for (std::uint8_t n = 0; n < kNotes; ++n) synth.unit->stopNote(static_cast<std::uint8_t>(40 + n));
    synth.render(8192);
    ASSERT_EQ(synth.kernel().playingNotesCount(), 0);
    synth.unit->setupWaveform(static_cast<std::int32_t>(kLarge));
    ASSERT_NE(synth.kernel().waveform(), last);
    EXPECT_EQ(synth.kernel().waveform()->size, static_cast<std::uint64_t>(kLarge));
}

TYPED_TEST(TableFilterSynthUnit, NoteBeforeTheTableIsSilentAndEarlierNotesKeepTheirTable) {
    TableSynth<TypeParam> synth;
    synth.allocate();
    synth.openFilter();
    // FM without modulation plays the table as it is.
    if constexpr (std::is_same_v<TypeParam, TWFMOscillatorFilterSynthAudioUnit>) synth.unit->setModulationIndex(0);
    synth.unit->startNote(48, 127);
    EXPECT_EQ(kxtest::peak(synth.render(2048).left), 0.0f);

    // Bin 80 of 8192 points: note 60 on bin 80 with the first table, note 72 on bin 160 with its
    // replacement, which holds harmonic 2 (bin 320).
    constexpr std::size_t kBins = 8192;
    const float fundamental = static_cast<float>(80.0 * kxtest::kSynthRate / kBins);
    loadTable(*synth.unit, harmonicTable(1));
    synth.unit->startNote(60, 127, fundamental);
    synth.render(2048);
    loadTable(*synth.unit, harmonicTable(2, 1024));
    synth.unit->startNote(72, 127, 2 * fundamental);
    const kxtest::Stereo out = synth.render(4096 + kBins);
    const std::vector<float> held(out.left.begin() + 4096, out.left.end());
    const std::vector<double> spectrum = kxtest::magnitudeSpectrum(held, kBins);
    EXPECT_GT(spectrum[80], 0.05);
    EXPECT_GT(spectrum[320], 0.05);
    EXPECT_LT(spectrum[160], 0.05 * spectrum[80]);
}

TYPED_TEST(TableFilterSynthUnit, HostileValuesNeverReachTheAudioAsNaN) {
    TableSynth<TypeParam> synth;
    synth.allocate();
    loadTable(*synth.unit, std::vector<float>(64, 1e30f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    synth.unit->setPitchBend(1e30f);
    synth.unit->setVibratoDepth(nan);
    synth.unit->setFilterCutoffFrequency(nan);
    synth.unit->setFilterResonance(1e30f);
    for (std::uint64_t address = 0; address < 32; ++address) synth.kernel().setParameter(address, nan);
    synth.unit->startNote(127, 127, 1e30f);
    synth.unit->startNote(0, 127, nan);
    const kxtest::Stereo out = synth.render(8192);
    EXPECT_TRUE(filter_synth_note_state_test::allFinite(out.left));
}

} // namespace table_filter_synth_unit_test
