// The phase-distortion filter-synth unit: its own parameter and its table read.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "FilterSynthNoteStateTestSupport.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"
#include "tests/support/Spectrum.hpp"

namespace phase_distortion_filter_synth_unit_test {

using filter_synth_note_state_test::harmonicTable;
using filter_synth_note_state_test::TableSynth;
using PDKernel = TWPhaseDistortionOscillatorFilterSynthDSPKernel;

// Drives the unit directly, without a node, to check the range of its distortion parameter and the
// effect of that parameter on sound. The audio tests load a one-harmonic table, set the
// distortion, start a note and render. Sound is judged against the plain table oscillator at zero
// distortion, and by the strength of the second harmonic otherwise.
class PhaseDistortionFilterSynthUnit : public kxtest::SynthTest {};

// Plays one note on either unit type with the same table, so the two outputs can be compared
// sample by sample. The settings callback runs after the table is loaded and before the note
// starts, so its values hold from the first frame. Note 69 is A at 440 Hz; the left channel is
// returned.
template <class Unit>
std::vector<float> renderSine(void (*settings)(Unit&)) {
    TableSynth<Unit> synth;
    synth.allocate();
    synth.openFilter();
    const std::vector<float> sine = harmonicTable(1);
    synth.unit->setupWaveform(4096);
    for (std::uint32_t i = 0; i < sine.size(); ++i) synth.unit->setWaveformValue(sine[i], i);
    settings(*synth.unit);
    synth.unit->startNote(69, 127);
    return synth.render(8192).left;
}

TEST_F(PhaseDistortionFilterSynthUnit, TreePublishesZeroToOneWhileTheKernelKeepsMinusOneToOne) {
    TableSynth<TWPhaseDistortionOscillatorFilterSynthAudioUnit> synth;
    auto parameter = synth.unit->parameterTree()->parameterWithAddress(PDKernel::phaseDistortionAddress);
    ASSERT_TRUE(parameter);
    EXPECT_EQ(parameter->identifier(), "phaseDistortion");
    EXPECT_EQ(parameter->displayName(), "Phase Distortion");
    EXPECT_EQ(parameter->minValue(), 0);
    EXPECT_EQ(parameter->maxValue(), 1);
    EXPECT_EQ(parameter->value(), 0);
    EXPECT_EQ(synth.unit->parameterTree()->allParameters().size(), 26u);

    // -0.5 lies outside the published range of 0 to 1 but inside the kernel's -1 to 1, so it is
    // kept. -3 and 1e30 go to the nearer limit, and NaN ends at -1.
    const struct {
        float given, kept;
    } cases[] = {{-0.5f, -0.5f}, {0.25f, 0.25f}, {-3, -1}, {1e30f, 1}, {std::numeric_limits<float>::quiet_NaN(), -1}};
    for (const auto& c : cases) {
        synth.unit->setPhaseDistortion(c.given);
        // Plain equality works for the NaN row too, because the value kept is -1; a stored NaN
        // would equal nothing and fail here.
        EXPECT_EQ(synth.unit->phaseDistortion(), c.kept) << c.given;
        EXPECT_EQ(synth.kernel().parameterValue(PDKernel::phaseDistortionAddress), c.kept) << c.given;
    }
}

TEST_F(PhaseDistortionFilterSynthUnit, NoDistortionOnASineMatchesTheTableOscillator) {
    const std::vector<float> straight =
        renderSine<TWPhaseDistortionOscillatorFilterSynthAudioUnit>([](auto& u) { u.setPhaseDistortion(0); });
    const std::vector<float> oscillator = renderSine<TWOscillatorFilterSynthAudioUnit>([](auto&) {});
    // Guards the comparison below: two silent renders would also match.
    ASSERT_GT(kxtest::peak(oscillator), 0.3f);
    float worst = 0;
    // Keeps the largest difference at any single frame, so a short glitch counts as much as a
    // steady error.
    for (std::size_t i = 0; i < straight.size(); ++i) worst = std::max(worst, std::fabs(straight[i] - oscillator[i]));
    EXPECT_LT(worst, 2e-3f);
}

TEST_F(PhaseDistortionFilterSynthUnit, DistortionAddsHarmonicsToASine) {
    // 440 Hz near bin 81.7 of 8192 points; harmonic 2 near 163.5.
    auto secondHarmonic = [](float amount) {
        TableSynth<TWPhaseDistortionOscillatorFilterSynthAudioUnit> synth;
        synth.allocate();
        synth.openFilter();
        const std::vector<float> sine = harmonicTable(1);
        synth.unit->setupWaveform(4096);
        for (std::uint32_t i = 0; i < sine.size(); ++i) synth.unit->setWaveformValue(sine[i], i);
        synth.unit->setPhaseDistortion(amount);
        synth.unit->startNote(69, 127);
        const kxtest::Stereo out = synth.render(4096 + 8192);
        // Drops the first 4096 frames, the note's onset, and measures the 8192 that follow.
        const std::vector<float> held(out.left.begin() + 4096, out.left.end());
        // The ratio of 880 Hz to 440 Hz cancels the overall level, so the results for different
        // amounts can be compared.
        return kxtest::toneAmplitude(held, kxtest::kSynthRate, 880) / kxtest::toneAmplitude(held, kxtest::kSynthRate, 440);
    };
    // A sine has no second harmonic of its own, so what appears at 0.5 comes from the distortion.
    // The negative amount must add it as well, which shows that the kernel's lower half is in use.
    EXPECT_LT(secondHarmonic(0), 0.01);
    EXPECT_GT(secondHarmonic(0.5f), 0.1);
    EXPECT_GT(secondHarmonic(-0.5f), 0.1);
}

} // namespace phase_distortion_filter_synth_unit_test
