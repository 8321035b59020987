// The voice steps the table-reading filter synths share with the pulse-width synth: pitch bend,
// the release end, and tables read at the rate the unit renders at.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "FilterSynthNoteStateTestSupport.hpp"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"
#include "tests/support/Spectrum.hpp"

namespace filter_synth_note_state_voice_test {

using filter_synth_note_state_test::harmonicTable;
using filter_synth_note_state_test::TableSynth;

// Plays a sine through four table-reading synth types and identifies the sounding pitch by
// comparing tone levels at a few candidate frequencies. Each typed test builds its own unit, loads
// the table through the one setter form that type offers, starts notes and renders before looking
// at the samples or the kernel's note states. The order of loading and allocating differs between
// tests on purpose, since one of them checks that tables loaded first still play in tune.
template <class Unit>
class FilterSynthNoteState : public kxtest::SynthTest {};

using Units = ::testing::Types<TWMorphingOscillatorFilterSynthAudioUnit, TWOscillatorFilterSynthAudioUnit,
                               TWPhaseDistortionOscillatorFilterSynthAudioUnit, TWFMOscillatorFilterSynthAudioUnit>;
TYPED_TEST_SUITE(FilterSynthNoteState, Units);

/// A sine in every slot; FM without modulation.
template <class Unit>
void loadSine(Unit& unit) {
    const std::vector<float> sine = harmonicTable(1);
    // This type takes a slot index with each table call, so it needs its own branch. With the same
    // sine in slots 0 to 3, the choice of slot cannot change the pitch.
    if constexpr (std::is_same_v<Unit, TWMorphingOscillatorFilterSynthAudioUnit>) {
        for (std::uint32_t t = 0; t < 4; ++t) {
            unit.setupWaveform(t, 4096);
            for (std::uint32_t i = 0; i < sine.size(); ++i) unit.setWaveform(t, sine[i], i);
        }
    } else {
        unit.setupWaveform(4096);
        for (std::uint32_t i = 0; i < sine.size(); ++i) unit.setWaveformValue(sine[i], i);
    }
    if constexpr (std::is_same_v<Unit, TWFMOscillatorFilterSynthAudioUnit>) unit.setModulationIndex(0);
}

/// The strongest of the candidate frequencies in a held note.
template <class Unit>
double strongest(TableSynth<Unit>& synth, double rate, const std::vector<double>& candidates) {
    // The first 4096 frames carry the 1 ms attack and decay and are dropped; the tone levels come
    // from the 8192 that follow.
    const kxtest::Stereo out = synth.render(4096 + 8192);
    const std::vector<float> held(out.left.begin() + 4096, out.left.end());
    double best = 0;
    // Starts below zero so that a level of 0 can still replace it. The comparison is strict, so on
    // a tie the earlier candidate stays.
    double bestLevel = -1;
    for (double f : candidates) {
        const double level = kxtest::toneAmplitude(held, rate, f);
        if (level > bestLevel) {
            best = f;
            bestLevel = level;
        }
    }
    return best;
}

TYPED_TEST(FilterSynthNoteState, PitchBendMovesTheNoteBySemitones) {
    const struct {
        float semitones;
        double frequency;  // 440 · 2^(semitones / 12)
    } cases[] = {{0, 440}, {12, 880}, {-12, 220}, {7, 440 * std::pow(2.0, 7 / 12.0)}, {-24, 110}};
    // Each bend competes against the pitches of the other four, so a bend of 7 heard as 0 would
    // return 440 instead of about 659.26.
    std::vector<double> candidates;
    for (const auto& c : cases) candidates.push_back(c.frequency);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.semitones);
        TableSynth<TypeParam> synth;
        synth.allocate();
        synth.openFilter();
        loadSine(*synth.unit);
        synth.unit->setPitchBend(c.semitones);
        synth.unit->startNote(69, 127);
        // Exact equality works here because strongest() hands back one of the candidates
        // unchanged, not a measured frequency.
        EXPECT_EQ(strongest(synth, kxtest::kSynthRate, candidates), c.frequency);
    }
}

TYPED_TEST(FilterSynthNoteState, TablesMadeBeforeAllocationPlayAtTheRenderedRate) {
    // Made at the settings' 44100 Hz, rendered at 48000 Hz: 440 Hz stays 440 Hz.
    TableSynth<TypeParam> synth;
    synth.openFilter();
    loadSine(*synth.unit);
    constexpr double kRate = 48000;
    (*synth.unit->outputBusses())[0].setFormat(platform::AudioFormat::standard(kRate, 2));
    // Must come after the table load and the format change, or the case under test disappears.
    synth.allocate();
    synth.unit->startNote(69, 127);
    // A step computed for 44100 Hz but run at 48000 Hz would sound at about 478.9 Hz, and the
    // opposite mix-up at 404.25 Hz.
    EXPECT_EQ(strongest(synth, kRate, {440, 440 * 48000.0 / 44100, 440 * 44100.0 / 48000}), 440);
}

TYPED_TEST(FilterSynthNoteState, ReleasedNoteLeavesAtTheReleaseEnd) {
    TableSynth<TypeParam> synth;
    synth.allocate();
    synth.openFilter();
    loadSine(*synth.unit);
    synth.unit->startNote(60, 127);
    // The second note stays held, which shows that the release removes only the note that was
    // stopped.
    synth.unit->startNote(64, 127);
    synth.render(2048);
    EXPECT_EQ(synth.kernel().playingNotesCount(), 2);
    synth.unit->stopNote(60);
    // One second, far beyond the 10 ms release set by openFilter().
    synth.render(44100);
    EXPECT_EQ(synth.kernel().playingNotesCount(), 1);
    EXPECT_EQ(synth.kernel().noteState(60)->stage, TWFilterSynthDSPKernel::NoteState::stageOff);
    EXPECT_EQ(synth.kernel().noteState(64)->stage, TWFilterSynthDSPKernel::NoteState::stageOn);
}

} // namespace filter_synth_note_state_voice_test
