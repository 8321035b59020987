// The built-in distortion unit: its parameters, and each section's sound measured against the
// section's law computed here.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/BuiltIn/DistortionUnit.hpp"
#include "tests/platform/builtin/EffectUnitRenderSupport.hpp"
#include "tests/support/Spectrum.hpp"

namespace distortion_unit_test {

using namespace platform;
using namespace effect_unit_render;
namespace P = DistortionParameter;

constexpr double kRate = 44100;

std::shared_ptr<DistortionUnit> makeUnit() {
    return AudioUnit::make<DistortionUnit>(BuiltInEffects::description(BuiltInEffects::Distortion), 0);
}

// Every section but the one under test out of the way: mixes at 0, the soft clip at 0 dB, the
// final mix fully wet.
void isolate(AudioUnit& unit) {
    set(unit, P::DelayMix, 0);
    set(unit, P::DecimationMix, 0);
    set(unit, P::PolynomialMix, 0);
    set(unit, P::RingModMix, 0);
    set(unit, P::SoftClipGain, 0);
    set(unit, P::FinalMix, 100);
}

struct Range {
    AudioUnitParameterID id;
    float minimum, maximum, initial;
};

// The distortion wrappers' clamp ranges and initial values (percentages for the fractions); the
// ring-modulator frequencies go down to the ring-modulator wrapper's 0.1 Hz.
const Range kRanges[] = {
    {P::Delay, 0.1f, 500, 0.1f},       {P::Decay, 0.1f, 50, 1},         {P::DelayMix, 0, 100, 50},
    {P::Decimation, 0, 100, 50},       {P::Rounding, 0, 100, 0},        {P::DecimationMix, 0, 100, 50},
    {P::LinearTerm, 0, 100, 50},       {P::SquaredTerm, 0, 100, 50},    {P::CubicTerm, 0, 100, 50},
    {P::PolynomialMix, 0, 100, 50},    {P::RingModFreq1, 0.1f, 8000, 100}, {P::RingModFreq2, 0.1f, 8000, 100},
    {P::RingModBalance, 0, 100, 50},   {P::RingModMix, 0, 100, 0},      {P::SoftClipGain, -80, 20, -6},
    {P::FinalMix, 0, 100, 50},
};

TEST(DistortionUnitParameters, DefaultsAndRangesAreTheWrappers) {
    const auto unit = makeUnit();
    for (const Range& range : kRanges) {
        SCOPED_TRACE(testing::Message() << "parameter " << range.id);
        EXPECT_FLOAT_EQ(get(*unit, range.id), range.initial);
        set(*unit, range.id, range.minimum - 1000);
        EXPECT_FLOAT_EQ(get(*unit, range.id), range.minimum);
        set(*unit, range.id, range.maximum + 1000);
        EXPECT_FLOAT_EQ(get(*unit, range.id), range.maximum);
        set(*unit, range.id, std::numeric_limits<float>::quiet_NaN());
        EXPECT_FLOAT_EQ(get(*unit, range.id), range.maximum);
    }
    // The two wrappers' frequency edge cases: 0.2 Hz is kept for the ring modulator, 9000 clamps.
    set(*unit, P::RingModFreq1, 0.2f);
    EXPECT_FLOAT_EQ(get(*unit, P::RingModFreq1), 0.2f);
    set(*unit, P::RingModFreq2, 9000);
    EXPECT_FLOAT_EQ(get(*unit, P::RingModFreq2), 8000);
}

TEST(DistortionUnitParameters, StatusCodes) {
    const auto unit = makeUnit();
    float value = 0;
    EXPECT_EQ(AudioUnitParameters::set(*unit, 16, AudioUnitScopeID::Global, 0, 1, 0), AudioUnitStatus::InvalidParameter);
    EXPECT_EQ(AudioUnitParameters::get(*unit, 16, AudioUnitScopeID::Global, 0, value), AudioUnitStatus::InvalidParameter);
    EXPECT_EQ(AudioUnitParameters::set(*unit, P::FinalMix, AudioUnitScopeID::Input, 0, 1, 0),
              AudioUnitStatus::InvalidScope);
    EXPECT_EQ(AudioUnitParameters::set(*unit, P::FinalMix, AudioUnitScopeID::Global, 1, 1, 0),
              AudioUnitStatus::InvalidElement);
    EXPECT_EQ(AudioUnitParameters::get(*unit, P::FinalMix, AudioUnitScopeID::Output, 0, value),
              AudioUnitStatus::InvalidScope);
    EXPECT_FLOAT_EQ(get(*unit, P::FinalMix), 50);
}

TEST(DistortionUnitParameters, RegisteredUnderItsDescription) {
    const auto effect = AudioUnitEffect::make(BuiltInEffects::description(BuiltInEffects::Distortion));
    EXPECT_NE(dynamic_cast<DistortionUnit*>(&effect->audioUnit()), nullptr);
}

// The ring modulator as the ring-modulator wrapper leaves it: fully in at 100 Hz, final mix 100,
// the other sections at the unit's own defaults.
TEST(DistortionUnitSound, RingModulatorTurnsOneKilohertzIntoSidebands) {
    const auto unit = makeUnit();
    set(*unit, P::RingModMix, 100);
    set(*unit, P::RingModFreq1, 100);
    set(*unit, P::RingModFreq2, 100);
    set(*unit, P::RingModBalance, 50);
    set(*unit, P::FinalMix, 100);
    const auto out = render(*unit, stereo(sine(1000, 0.5, 44100)));
    for (const auto& channel : out) {
        const double lower = toneAmplitudeOf(channel, 900);
        const double upper = toneAmplitudeOf(channel, 1100);
        const double carrier = toneAmplitudeOf(channel, 1000);
        EXPECT_GT(kxtest::decibels(lower, 0.5), -20.0);
        EXPECT_NEAR(kxtest::decibels(lower, upper), 0.0, 1.0);
        EXPECT_LE(kxtest::decibels(carrier, lower), -30.0);
        EXPECT_LE(kxtest::decibels(carrier, upper), -30.0);
    }
}

// With the other sections out, x·((1 − b)·sin ω1 + b·sin ω2) puts A(1 − b)/2 at 1000 ± f1 and
// A·b/2 at 1000 ± f2.
TEST(DistortionUnitSound, RingModulatorBalanceSharesTheTwoCarriers) {
    struct Case {
        float balance;
    };
    const double amplitude = 0.05;
    for (const Case c : {Case{0}, Case{25}, Case{100}}) {
        SCOPED_TRACE(testing::Message() << "balance " << c.balance);
        const auto unit = makeUnit();
        isolate(*unit);
        set(*unit, P::RingModMix, 100);
        set(*unit, P::RingModFreq1, 100);
        set(*unit, P::RingModFreq2, 300);
        set(*unit, P::RingModBalance, c.balance);
        const auto out = render(*unit, stereo(sine(1000, amplitude, 44100)));
        const double b = c.balance / 100.0;
        const struct {
            double frequency, expected;
        } lines[] = {{900, amplitude * (1 - b) / 2}, {1100, amplitude * (1 - b) / 2},
                     {700, amplitude * b / 2},       {1300, amplitude * b / 2},
                     {1000, 0}};
        for (const auto& line : lines) {
            const double measured = toneAmplitudeOf(out[0], line.frequency);
            if (line.expected > 0) {
                EXPECT_NEAR(kxtest::decibels(measured, line.expected), 0.0, 0.2) << line.frequency << " Hz";
            } else {
                EXPECT_LT(kxtest::decibels(measured, amplitude), -60.0) << line.frequency << " Hz";
            }
        }
    }
}

// The comb feeds back 10^(−3 / decay): `decay` echoes fall 60 dB. With the delay mix at 100 only
// the echoes are heard, at multiples of the delay.
TEST(DistortionUnitSound, DelayCombEchoesFallByTheDecay) {
    struct Case {
        float delayMs, decay;
    };
    for (const Case c : {Case{10, 3}, Case{20, 12}, Case{100, 1}}) {
        SCOPED_TRACE(testing::Message() << c.delayMs << " ms, decay " << c.decay);
        const auto unit = makeUnit();
        isolate(*unit);
        set(*unit, P::DelayMix, 100);
        set(*unit, P::Delay, c.delayMs);
        set(*unit, P::Decay, c.decay);
        const float height = 0.01f;
        const auto out = render(*unit, stereo(impulse(22050, height)));
        const auto period = static_cast<std::size_t>(std::lround(c.delayMs * kRate / 1000.0));
        const double feedback = std::pow(10.0, -3.0 / c.decay);
        for (std::size_t i = 0; i < period; ++i) ASSERT_EQ(out[0][i], 0.0f) << "frame " << i;
        for (int echo = 1; echo <= 3 && echo * period < out[0].size(); ++echo) {
            const double expected = height * std::pow(feedback, echo - 1);
            EXPECT_NEAR(out[0][echo * period], expected, expected * 1e-3 + 1e-9) << "echo " << echo;
        }
    }
}

// Decimation 100 % holds each sample for 64 frames; rounding 100 % leaves two bits (steps of
// 0.5). The soft clip at −80 dB is linear to within 1e-8, so output / 1e-4 is the section's.
TEST(DistortionUnitSound, DecimatorHoldsAndRounds) {
    const auto unit = makeUnit();
    isolate(*unit);
    set(*unit, P::SoftClipGain, -80);
    set(*unit, P::DecimationMix, 100);
    set(*unit, P::Decimation, 100);
    set(*unit, P::Rounding, 100);
    std::vector<float> ramp(2048);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = -1.0f + 2.0f * static_cast<float>(i) / 2048.0f;
    const auto out = render(*unit, stereo(ramp));
    std::size_t changes = 0;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        const double section = out[0][i] / 1e-4;
        EXPECT_NEAR(section, 0.5 * std::round(section / 0.5), 1e-3) << "frame " << i;
        if (i % 64 != 0) {
            EXPECT_EQ(out[0][i], out[0][i - 1]) << "frame " << i;
        } else if (i > 0 && out[0][i] != out[0][i - 1]) {
            ++changes;
        }
        // The held value is the ramp at the last multiple of 64, rounded to a step of 0.5.
        const double held = ramp[i - i % 64];
        EXPECT_NEAR(section, 0.5 * std::nearbyint(held / 0.5), 1e-3) << "frame " << i;
    }
    EXPECT_GE(changes, 3u);
}

// The polynomial's terms: linear a·x, squared b·x² (its DC removed), cubic c·x³. A sine of
// amplitude A gives c·A³/4 at 3f and b·A²/2 at 2f.
TEST(DistortionUnitSound, PolynomialTermsMakeTheirHarmonics) {
    const auto unit = makeUnit();
    isolate(*unit);
    set(*unit, P::SoftClipGain, -80);
    set(*unit, P::PolynomialMix, 100);
    set(*unit, P::LinearTerm, 50);
    set(*unit, P::SquaredTerm, 40);
    set(*unit, P::CubicTerm, 80);
    const double a = 0.8;
    const auto out = render(*unit, stereo(sine(500, a, 44100)));
    std::vector<float> section(out[0].begin() + 22050, out[0].end());
    for (auto& sample : section) sample /= 1e-4f;
    const double fundamental = 0.5 * a + 0.8 * 3 * a * a * a / 4;
    EXPECT_NEAR(kxtest::decibels(toneAmplitudeOf(section, 500), fundamental), 0.0, 0.1);
    EXPECT_NEAR(kxtest::decibels(toneAmplitudeOf(section, 1000), 0.4 * a * a / 2), 0.0, 0.1);
    EXPECT_NEAR(kxtest::decibels(toneAmplitudeOf(section, 1500), 0.8 * a * a * a / 4), 0.0, 0.1);
}

// The soft clip never passes ±1 and keeps a small signal's level: slope 1 at 0 dB.
TEST(DistortionUnitSound, SoftClipBoundsTheOutput) {
    const auto unit = makeUnit();
    isolate(*unit);
    set(*unit, P::SoftClipGain, 20);
    const auto loud = render(*unit, stereo(sine(200, 4.0, 8820)));
    EXPECT_LE(peak(loud[0]), 1.0 + 1e-6);
    EXPECT_GT(peak(loud[0]), 0.99);

    const auto quiet = makeUnit();
    isolate(*quiet);
    const auto small = render(*quiet, stereo(sine(200, 0.01, 8820)));
    EXPECT_NEAR(toneAmplitudeOf(small[0], 200), 0.01, 1e-5);
}

TEST(DistortionUnitSound, FinalMixZeroPassesTheInput) {
    const auto unit = makeUnit();
    set(*unit, P::FinalMix, 0);
    const auto input = stereo(noise(4096, 0.9));
    const auto out = render(*unit, input);
    EXPECT_EQ(out, input);
}

// Values from outside: the initializers' unclamped ones, NaN, infinities and huge numbers on
// every parameter, with a loud input, render finite output no louder than the input or full scale.
TEST(DistortionUnitRobustness, HostileValuesRenderFiniteOutput) {
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f, -100.0f, 150.0f};
    for (const float value : hostile) {
        SCOPED_TRACE(testing::Message() << "value " << value);
        const auto unit = makeUnit();
        set(*unit, P::RingModMix, 100);
        for (AudioUnitParameterID id = 0; id < 16; ++id) set(*unit, id, value);
        const auto input = stereo(noise(22050, 8.0));
        const auto out = render(*unit, input, 64);
        ASSERT_TRUE(allFinite(out));
        EXPECT_LE(peak(out[0]), 8.0 + 1e-5);
    }
}

} // namespace distortion_unit_test
