// The auto-wah: declared controls and defaults, the dry and wet weights, the envelope sweep of
// the resonance measured on offline renders, and the sample-rate ceiling.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_autowah.h"

namespace {

FX_SP_MODULE(Autowah, sp_autowah);

/// Gain in dB of a small probe tone at `probe` riding on a loud or quiet carrier that sets the
/// envelope.
double probeGainDb(double carrierAmplitude, double probe) {
    Autowah w;
    *w->wah = 1;
    *w->level = 1;
    const std::size_t frames = 44100;
    auto input = fxtest::sine(60, frames, carrierAmplitude);
    const auto tone = fxtest::sine(probe, frames, 0.001);
    for (std::size_t i = 0; i < frames; ++i) input[i] += tone[i];
    const auto out = fxtest::render(w, input);
    return kxtest::decibels(kxtest::toneAmplitude(out, 44100, probe, frames / 2), 0.001);
}

} // namespace

TEST(Autowah, InitDeclaresThreeControlsAtTheirDefaults) {
    Autowah w;
    EXPECT_EQ(w->arg_count, 3);
    EXPECT_EQ(w->level, w->args[0]);
    EXPECT_EQ(w->wah, w->args[1]);
    EXPECT_EQ(w->mix, w->args[2]);
    EXPECT_FLOAT_EQ(*w->level, 0.1f);
    EXPECT_EQ(*w->wah, 0.0f);
    EXPECT_EQ(*w->mix, 100.0f);
}

TEST(Autowah, DefaultsPassTheInputUnchanged) {
    Autowah w;
    for (float x : fxtest::whiteNoise(5000, 4)) ASSERT_EQ(w(x), x);
}

TEST(Autowah, DryWeightIsTheSumOfBothComplements) {
    struct Case {
        float wah, wetDry, level, expectedGain;
    };
    // With no drive the filter stays silent and only the dry part remains.
    const Case cases[] = {{1, 100, 0, 0.0f}, {0.5f, 0, 1, 1.5f}, {0, 0, 1, 2.0f}, {0.25f, 50, 0, 1.25f}};
    for (const Case& c : cases) {
        Autowah w;
        *w->wah = c.wah;
        *w->mix = c.wetDry;
        *w->level = c.level;
        for (float x : fxtest::whiteNoise(2000, 7)) ASSERT_FLOAT_EQ(w(x), c.expectedGain * x) << c.wah << " " << c.wetDry;
    }
}

TEST(Autowah, FullWahIsTheFilteredSignalAlone) {
    Autowah w;
    *w->wah = 1;
    *w->level = 1;
    const auto out = fxtest::render(w, fxtest::sine(450, 44100, 0.5));
    // The dry sine would read 0.5; the resonant filter's output is far from it and not silent.
    const double amplitude = kxtest::toneAmplitude(out, 44100, 450, 22050);
    EXPECT_GT(amplitude, 0.01);
    EXPECT_GT(std::fabs(kxtest::decibels(amplitude, 0.5)), 1.0);
}

// A quiet input keeps the resonance near 450 Hz; a loud one sweeps it up to about 2.2 kHz.
TEST(Autowah, EnvelopeSweepsTheResonanceUpwards) {
    const double quietLow = probeGainDb(0.002, 450);
    const double quietHigh = probeGainDb(0.002, 2200);
    const double loudLow = probeGainDb(1.0, 450);
    const double loudHigh = probeGainDb(1.0, 2200);
    EXPECT_GT(quietLow, quietHigh + 6.0);
    EXPECT_GT(loudHigh, loudLow + 6.0);
}

TEST(Autowah, ConstantInputOutputStaysFinite) {
    Autowah w;
    *w->wah = 1;
    *w->level = 1;
    for (int i = 0; i < 44100; ++i) ASSERT_TRUE(std::isfinite(w(1.0f)));
}

TEST(Autowah, SampleRatesAbove192000ActAs192000) {
    Autowah high(384000);
    Autowah ceiling(192000);
    *high->wah = *ceiling->wah = 0.7f;
    *high->level = *ceiling->level = 0.8f;
    for (float x : fxtest::whiteNoise(20000, 3)) ASSERT_EQ(high(x), ceiling(x));
}
