// Function tables, the table oscillator, wave stacks and the drawbar and ensemble oscillators:
// generated shapes, band limits measured by transform, level choice, and muting of harmonics
// and copies too high for any level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "SamplerTestSupport.hpp"
#include "Tonewright/Native/Core/FunctionTable.hpp"
#include "Tonewright/Native/Core/WaveStack.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/Spectrum.hpp"

using namespace TonewrightCore;
using coretest::kRate;

namespace {

/// Magnitude of harmonic h of one stored cycle.
double harmonicOf(const float* cycle, int length, int h) {
    return kxtest::cycleHarmonic(cycle, static_cast<std::size_t>(length), h);
}

// init has to come before sawtooth, because a table without a size would get the generator's
// default of 256 entries. The samples are copied into the returned vector before the local table
// is destroyed.
std::vector<float> sawtoothCycle() {
    FunctionTable t;
    t.init(1024);
    t.sawtooth(0.5f);
    return {t.pWaveTable, t.pWaveTable + 1024};
}

/// A full-band sawtooth stack.
struct SawStack : WaveStack {
    // The temporary vector lives only until initStack returns, so this depends on the stack
    // keeping its own copy of the samples.
    SawStack() { initStack(sawtoothCycle().data(), 512); }
};

} // namespace

TEST(FunctionTableTest, GeneratedShapes) {
    FunctionTable square;
    square.square(0.4f, 0.01f);
    ASSERT_EQ(square.size, 256);
    // The high part covers 0.01 of 256 entries, or 2.56, which fills entries 0 to 2. The 0.8 swing
    // is shifted by the duty: 0.8 * 0.99 = 0.792 above and 0.8 * 0.01 = 0.008 below, which centres
    // an ideal pulse of that width on zero.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(square.pWaveTable[i], 0.792f, 1e-6) << i;
    for (int i = 3; i < 256; ++i) EXPECT_NEAR(square.pWaveTable[i], -0.008f, 1e-6) << i;

    FunctionTable triangle;
    triangle.triangle(0.5f);
    // Without a prior init the triangle uses just two entries, its two extremes, and leaves the
    // slopes to interpolation.
    ASSERT_EQ(triangle.size, 2);
    EXPECT_EQ(triangle.pWaveTable[0], -0.5f);
    EXPECT_EQ(triangle.pWaveTable[1], 0.5f);

    FunctionTable wide;
    wide.init(1024);
    wide.triangle(0.5f);
    // In a longer table the same argument of 0.5 spans -0.25 to 0.25, from the start of the cycle
    // to its middle.
    EXPECT_EQ(wide.pWaveTable[0], -0.25f);
    EXPECT_EQ(wide.pWaveTable[512], 0.25f);
    EXPECT_EQ(*std::min_element(wide.pWaveTable, wide.pWaveTable + 1024), -0.25f);

    FunctionTable saw;
    saw.sawtooth(1.0f);
    EXPECT_EQ(saw.pWaveTable[0], -1.0f);
    // The ramp rises by 2/256 per entry and stops one step short of 1, because the next entry is
    // the wrap back to -1.
    EXPECT_NEAR(saw.pWaveTable[255], 1.0f - 2.0f / 256, 1e-6);

    FunctionTable sine;
    sine.sinusoid(2.0f);
    EXPECT_NEAR(sine.pWaveTable[64], 2.0f, 1e-6);
    EXPECT_NEAR(sine.pWaveTable[192], -2.0f, 1e-6);
}

// Calling init again with an equal size keeps both the buffer and its samples, so a shape may be
// generated before an oscillator is initialised. A different size gives a cleared table, and
// pointers taken earlier must no longer be used.
TEST(FunctionTableTest, InitKeepsTheContentsAtTheSameSizeOnly) {
    FunctionTable t;
    t.init(256);
    t.sinusoid(1.0f);
    const float* before = t.pWaveTable;
    const float value = t.pWaveTable[10];
    t.init(256);
    EXPECT_EQ(t.pWaveTable, before);
    EXPECT_EQ(t.pWaveTable[10], value);
    t.init(512);
    EXPECT_EQ(t.size, 512);
    EXPECT_EQ(t.pWaveTable[10], 0.0f);
    t.deinit();
    EXPECT_EQ(t.pWaveTable, nullptr);
    EXPECT_EQ(t.size, 0);
}

TEST(FunctionTableOscillatorTest, ControlRateSineAtItsFrequency) {
    FunctionTableOscillator lfo;
    lfo.waveTable.sinusoid(1.0f);
    // The sine generated above already has 256 entries, so asking for that size keeps it. Any
    // other size here would clear the waveform and leave the oscillator silent.
    lfo.init(kRate / 16, 5.0f, 256);
    EXPECT_NEAR(lfo.phaseDelta, 5.0 / (kRate / 16), 1e-9);
    EXPECT_EQ(lfo.waveTable.size, 256);
    std::vector<float> out(static_cast<std::size_t>(kRate / 16 * 4));
    for (float& x : out) x = lfo.getSample();
    // The sample is read before the phase advances, so output starts at phase 0.
    EXPECT_EQ(out[0], 0.0f);
    const auto measured = kxtest::measureSine(out, kRate / 16);
    EXPECT_NEAR(measured.frequency, 5.0, 0.01);
    EXPECT_NEAR(measured.rms, std::sqrt(0.5), 0.001);
    EXPECT_GE(lfo.phase, 0.0f);
    EXPECT_LT(lfo.phase, 1.0f);

    lfo.setFrequency(-3.0f); // a negative rate runs backwards and stays within a cycle
    for (int i = 0; i < 5000; ++i) lfo.getSample();
    EXPECT_GE(lfo.phase, 0.0f);
    EXPECT_LT(lfo.phase, 1.0f);
}

TEST(WaveStackTest, LevelsKeepOnlyTheHarmonicsBelowTheirLimit) {
    const std::vector<float> saw = sawtoothCycle();
    WaveStack stack;
    stack.initStack(saw.data(), 512);
    EXPECT_TRUE(std::equal(saw.begin(), saw.end(), stack.pData[0]));
    for (int k = 1; k < WaveStack::kLevels; ++k) {
        // Each level halves both the cycle length and the harmonic limit: level 3 has 128 entries
        // and a limit of 64.
        const int length = 1024 >> k;
        const int limit = 512 >> k;
        // The highest harmonic kept is strong, the first removed one is gone.
        EXPECT_GT(harmonicOf(stack.pData[k], length, limit - 1), 1e-3) << "level " << k;
        if (limit < length / 2) {
            EXPECT_LT(harmonicOf(stack.pData[k], length, limit), 1e-5) << "level " << k;
        }
    }

    WaveStack limited;
    // The limit is exclusive: with 20, harmonic 19 survives and harmonic 20 is removed, even in
    // level 0.
    limited.initStack(saw.data(), 20);
    EXPECT_GT(harmonicOf(limited.pData[0], 1024, 19), 1e-3);
    EXPECT_LT(harmonicOf(limited.pData[0], 1024, 20), 1e-5);
    EXPECT_LT(harmonicOf(limited.pData[0], 1024, 100), 1e-5);
}

TEST(WaveStackTest, InterpolatesWithWrapAroundAndChoosesLevelsByIncrement) {
    SawStack stack;
    // A phase of exactly 1 must wrap to the first entry; otherwise the lookup would read past the
    // end of the cycle.
    for (int k = 0; k < WaveStack::kLevels; ++k) EXPECT_EQ(stack.interp(k, 1.0f), stack.interp(k, 0.0f)) << k;
    // Halfway between the last entry and the first.
    const float last = stack.pData[3][127];
    const float first = stack.pData[3][0];
    EXPECT_NEAR(stack.interp(3, (127.5f) / 128.0f), 0.5f * (last + first), 1e-6);

    struct Case {
        float delta;
        int level;
    };
    const Case cases[] = {{0.0f, 0}, {0.5f / 1024, 0}, {1.0f / 1024, 1}, {3000.0f / 44100 * 7, 9},
                          {0.49f, 9}, {0.5f, 10}, {0.9f, 10}};
    // The level chosen is the first at which the increment is less than one table entry per
    // sample. For 0.476 cycles, 1024 entries would mean 487.6 per sample, and level 9 with two
    // entries brings that to 0.95. From 0.5 upwards the answer is 10, past the stored levels, so
    // oscillators have to mute instead of reading it.
    for (const Case& c : cases) EXPECT_EQ(WaveStack::levelFor(c.delta), c.level) << c.delta;
}

TEST(DrawbarsOscillatorTest, HarmonicsTooHighAreMutedPerOscillatorNotInTheSharedLevels) {
    SawStack stack;
    float shared[16];
    std::fill(std::begin(shared), std::end(shared), 1.0f);

    DrawbarsOscillator high;
    high.init(kRate, &stack);
    EXPECT_EQ(high.drawbars, high.safeDrawbars);
    // The oscillator reads its levels through this pointer, so later edits to the array reach each
    // voice that shares it, and the array must outlive them.
    high.drawbars = shared;
    high.setFrequency(3000);
    EXPECT_EQ(high.octave[6], 9); // the 7th harmonic plays from level 9
    // Bit i stands for harmonic i + 1. At 3000 Hz the 8th harmonic would be at 24000 Hz, more than
    // half the rate, so bits 7 to 15 are set.
    for (int i = 0; i < 16; ++i) EXPECT_EQ((high.mutedHarmonics >> i) & 1u, i >= 7 ? 1u : 0u) << i;
    for (float level : shared) EXPECT_EQ(level, 1.0f); // the user's settings stay

    // Another voice on the same settings keeps its 8th harmonic at a low note.
    DrawbarsOscillator low;
    low.init(kRate, &stack);
    low.drawbars = shared;
    std::fill(std::begin(shared), std::end(shared), 0.0f);
    // Only the 8th harmonic stays up, for both voices. The low one plays it at 800 Hz, while the
    // high one has nothing left but a harmonic it mutes, so its output must be exactly zero.
    shared[7] = 1.0f;
    low.setFrequency(100);
    std::vector<float> out(8192);
    for (float& x : out) x = low.getSample();
    EXPECT_GT(kxtest::toneAmplitude(out, kRate, 800), 0.1);

    // The high voice renders nothing of its muted 8th harmonic, and unmutes at a lower note.
    std::vector<float> silent(4096);
    for (float& x : silent) x = high.getSample();
    EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);
    // setFrequency rebuilds the mute mask from scratch. At 1000 Hz even the 16th harmonic is at
    // 16000 Hz, so no bit remains set.
    high.setFrequency(1000);
    EXPECT_EQ(high.mutedHarmonics, 0u);
    for (float& x : silent) x = high.getSample();
    EXPECT_GT(*std::max_element(silent.begin(), silent.end()), 0.1f);
}

TEST(DrawbarsOscillatorTest, SumsTheHarmonicsAtTheirLevels) {
    std::vector<float> sine(1024);
    // The stored cycle is a pure sine, so each drawbar adds a single partial and the levels can be
    // measured separately.
    for (int i = 0; i < 1024; ++i) sine[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(2 * std::numbers::pi * i / 1024));
    WaveStack stack;
    stack.initStack(sine.data(), 512);
    DrawbarsOscillator osc;
    osc.init(kRate, &stack);
    osc.safeDrawbars[0] = 0.5f;
    osc.safeDrawbars[2] = 0.25f;
    osc.setFrequency(441);
    std::vector<float> left(16384, 0.0f), right(16384, 0.0f);
    for (std::size_t i = 0; i < left.size(); ++i) osc.getSamples(&left[i], &right[i], 2.0f);
    EXPECT_EQ(left, right);
    const double fundamental = kxtest::toneAmplitude(left, kRate, 441);
    const double third = kxtest::toneAmplitude(left, kRate, 1323);
    // Drawbars 0 and 2 give 441 Hz and 1323 Hz at 0.5 and 0.25. The common gain of 2 cancels in
    // the ratio, and 882 Hz stays empty because drawbar 1 is zero.
    EXPECT_NEAR(third / fundamental, 0.5, 0.01);
    EXPECT_LT(kxtest::toneAmplitude(left, kRate, 882), 0.01 * fundamental);
}

TEST(EnsembleOscillatorTest, GainsSpreadAcrossTheFieldAndOnePhaseSitsInTheMiddle) {
    SawStack stack;
    EnsembleOscillator osc;
    osc.init(kRate, &stack);
    for (int i = 0; i < EnsembleOscillator::kMaxPhases; ++i) {
        EXPECT_GE(osc.phase[i], 0.0f);
        EXPECT_LT(osc.phase[i], 1.0f);
    }
    for (float spread : {0.0f, 0.5f, 1.0f}) {
        osc.setPhases(1);
        osc.setPanSpread(spread);
        // A single copy has no width to spread, so it is split evenly whatever the setting.
        EXPECT_EQ(osc.leftGain[0], 0.5f);
        EXPECT_EQ(osc.rightGain[0], 0.5f);
    }
    osc.setPhases(3);
    osc.setPanSpread(2.0f); // clamped to 1: hard left, centre, hard right
    // Each of three copies has a total gain of 1/3. An outer copy puts all of it on one side, and
    // the centre copy puts 1/6 on each.
    EXPECT_NEAR(osc.leftGain[0], 1.0f / 3, 1e-6);
    EXPECT_NEAR(osc.rightGain[0], 0.0f, 1e-6);
    EXPECT_NEAR(osc.leftGain[1], 1.0f / 6, 1e-6);
    EXPECT_NEAR(osc.rightGain[2], 1.0f / 3, 1e-6);
    osc.setPhases(12);
    EXPECT_EQ(osc.phaseCount, 10);
}

TEST(EnsembleOscillatorTest, CopiesSpanTheSpreadAndACopyAboveTheLastLevelIsSilent) {
    SawStack stack;
    EnsembleOscillator osc;
    osc.init(kRate, &stack);
    osc.setPhases(3);
    // The spread is in cents and centred on the played note, giving copies near 707, 1000 and 1414
    // Hz. It is set before setFrequency, which works out the increments from it.
    osc.frequencySpread = 1200; // an octave from the lowest copy to the highest
    osc.setFrequency(1000);
    EXPECT_NEAR(osc.phaseDelta[2] / osc.phaseDelta[0], 2.0, 1e-5);
    EXPECT_NEAR(osc.phaseDelta[1], 1000 / kRate, 1e-7);
    EXPECT_EQ(osc.mutedPhases, 0u);

    // Centre at 0.45 of the rate: the top copy is above half the rate and needs an 11th level.
    osc.setFrequency(static_cast<float>(0.45 * kRate));
    // The top copy runs at 0.45 * 1.414, about 0.64 cycles per sample, for which levelFor gives
    // 10. The centre copy at 0.45 still fits level 9.
    EXPECT_EQ(osc.mutedPhases, 1u << 2);
    // The muted copy's level is put back to 0, so the stored index stays within the stack even
    // though that copy is not heard.
    EXPECT_EQ(osc.octave[2], 0);
    float left = 0, right = 0;
    for (int i = 0; i < 1000; ++i) osc.getSamples(&left, &right, 1.0f);
    EXPECT_TRUE(std::isfinite(left));
    EXPECT_TRUE(std::isfinite(right));
}
