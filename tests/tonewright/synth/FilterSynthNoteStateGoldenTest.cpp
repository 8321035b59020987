// The pulse-width synth's render with every voice step in use, held to a digest of its samples
// (taken with the pulse band-limited by steps and the ladder's state in its saturators' units):
// moves of the shared voice steps must keep every sample bit for bit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SynthTestSupport.hpp"

namespace filter_synth_golden_test {

/// FNV-1a over the samples' bit patterns.
std::uint64_t digest(const std::vector<float>& samples, std::uint64_t hash = 14695981039346656037ull) {
    for (float sample : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

/// Seven notes (one group of four and three more), bend, vibrato, filter LFO, velocity-scaled
/// filter envelope, resonance, key tracking, pitch envelope, releases to their end; render calls
/// of 300 frames (segments of 256 and 44) and a note started inside a call. The unit's render
/// marks the render thread.
kxtest::Stereo render(bool lfosPerNote) {
    kxtest::SynthUnit synth;
    auto& unit = *synth.unit;
    synth.kernel().setLFOsPerNote(lfosPerNote);
    synth.allocate(512);
    unit.setAttackDuration(0.01f);
    unit.setDecayDuration(0.05f);
    unit.setSustainLevel(0.6f);
    unit.setReleaseDuration(0.03f);
    unit.setPitchBend(0.7f);
    unit.setVibratoDepth(0.5f);
    unit.setVibratoRate(6);
    unit.setFilterCutoffFrequency(900);
    unit.setFilterResonance(0.4f);
    unit.setFilterAttackDuration(0.02f);
    unit.setFilterDecayDuration(0.1f);
    unit.setFilterSustainLevel(0.3f);
    unit.setFilterReleaseDuration(0.05f);
    unit.setFilterEnvelopeStrength(0.8f);
    unit.setFilterKeyTracking(0.7f);
    unit.setFilterVelocity(0.5f);
    unit.setFilterLFODepth(0.6f);
    unit.setFilterLFORate(3);
    unit.setPitchADSRSemitones(2);
    unit.setPitchAttackDuration(0.01f);
    unit.setPitchDecayDuration(0.02f);
    unit.setPitchSustainLevel(0.2f);
    unit.setPitchReleaseDuration(0.02f);
    unit.setPulseWidth(0.3f);

    kxtest::Stereo out;
    for (std::uint8_t note : {40, 48, 55, 60, 64, 67, 72}) unit.startNote(note, static_cast<std::uint8_t>(30 + note));
    out.append(synth.render(6000, 300));
    synth.midi(0x90, 79, 100, 120);
    out.append(synth.render(3000, 300));
    for (std::uint8_t note : {40, 55, 64, 72}) unit.stopNote(note);
    out.append(synth.render(6000, 300));
    for (std::uint8_t note : {48, 60, 67, 79}) unit.stopNote(note);
    out.append(synth.render(30000, 300));
    EXPECT_EQ(synth.kernel().playingNotesCount(), 0);
    return out;
}

class FilterSynthNoteStateGolden : public kxtest::SynthTest {};

TEST_F(FilterSynthNoteStateGolden, PulseWidthRenderKeepsItsSamples) {
    for (bool lfosPerNote : {false, true}) {
        SCOPED_TRACE(lfosPerNote);
        const kxtest::Stereo out = render(lfosPerNote);
        EXPECT_GT(kxtest::peak(out.left), 0.01f);
        EXPECT_EQ(out.left, out.right);
        EXPECT_EQ(digest(out.left), 0x7007b6432dd3ae4aull) << std::hex << digest(out.left);
    }
}

} // namespace filter_synth_golden_test
