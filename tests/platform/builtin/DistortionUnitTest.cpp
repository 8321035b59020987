// The built-in distortion unit: its parameters, and each section's sound measured against the
// section's law computed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/BuiltIn/DistortionUnit.hpp"
#include "Platform/AudioUnit/BuiltIn/EffectLineLimits.hpp"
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

// The five sections as one loop over frames and channels, each setting moving linearly over the
// cycle from its last value (the first cycle starts on the targets), the comb's delay gliding at
// 20 ms: the unit's output frame by frame, to the bit.
struct FrameByFrameDistortion {
    struct Settings {
        float feedback = 0, delayMix = 0, decimationMix = 0, linear = 0, squared = 0, cubic = 0;
        float polynomialMix = 0, ringMix = 0, clipGain = 0, finalMix = 0, balance = 0;
    };
    struct Ramp {
        float current, step;
        float next() { return current += step; }
    };
    struct Channel {
        std::vector<float> comb;
        std::size_t write = 0;
        float held = 0, phase = 1, dcIn = 0, dcOut = 0;
    };

    explicit FrameByFrameDistortion(double sampleRate) : rate(sampleRate) {
        std::size_t size = 1;
        while (size < static_cast<std::size_t>(std::ceil(0.5 * sampleRate)) + 4) size <<= 1;
        for (auto& ch : channels) ch.comb.assign(size, 0.0f);
    }

    static float flush(float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; }
    static float clip(float x) {
        if (x >= 3.0f) return 1.0f;
        if (x <= -3.0f) return -1.0f;
        return x * (27.0f + x * x) / (27.0f + 9.0f * (x * x));
    }

    // `value` holds the sixteen parameters as the unit keeps them.
    void cycle(const std::array<float, 16>& value, const Signal& input, Signal& output, std::size_t at,
               std::uint32_t frames) {
        const auto percent = [&](AudioUnitParameterID id) { return value[id] * 0.01f; };
        const float targetDelay = std::max(1.0f, static_cast<float>(value[P::Delay] * 0.001 * rate));
        if (snap) smoothed = targetDelay;
        const float glide = 1.0f - static_cast<float>(std::exp(-1.0 / (0.02 * rate)));
        std::vector<float> delay(frames), carrier(frames);
        for (auto& d : delay) d = smoothed += glide * (targetDelay - smoothed);
        Settings t;
        t.feedback = std::pow(10.0f, -3.0f / value[P::Decay]);
        t.delayMix = percent(P::DelayMix);
        t.decimationMix = percent(P::DecimationMix);
        t.linear = percent(P::LinearTerm);
        t.squared = percent(P::SquaredTerm);
        t.cubic = percent(P::CubicTerm);
        t.polynomialMix = percent(P::PolynomialMix);
        t.ringMix = percent(P::RingModMix);
        t.clipGain = std::pow(10.0f, value[P::SoftClipGain] / 20.0f);
        t.finalMix = percent(P::FinalMix);
        t.balance = percent(P::RingModBalance);
        if (snap) last = t;
        snap = false;
        const auto ramp = [frames](float from, float to) { return Ramp{from, (to - from) / static_cast<float>(frames)}; };
        const bool ringActive = last.ringMix > 0.0f || t.ringMix > 0.0f;
        // A comb or polynomial section whose mix stays 0 over the cycle is skipped and starts from
        // silence when it returns (unless `alwaysRun`, the law before that rule).
        const bool combActive = alwaysRun || last.delayMix != 0.0f || t.delayMix != 0.0f;
        const bool polynomialActive = alwaysRun || last.polynomialMix != 0.0f || t.polynomialMix != 0.0f;
        for (auto& ch : channels) {
            if (combActive && combIdle) std::fill(ch.comb.begin(), ch.comb.end(), 0.0f), ch.write = 0;
            if (polynomialActive && polynomialIdle) ch.dcIn = ch.dcOut = 0;
        }
        combIdle = !combActive;
        polynomialIdle = !polynomialActive;
        const double inc1 = value[P::RingModFreq1] / rate, inc2 = value[P::RingModFreq2] / rate;
        if (ringActive) {
            const double twoPi = 2.0 * std::numbers::pi;
            double re1 = std::cos(twoPi * phase1), im1 = std::sin(twoPi * phase1);
            double re2 = std::cos(twoPi * phase2), im2 = std::sin(twoPi * phase2);
            const double rr1 = std::cos(twoPi * inc1), ri1 = std::sin(twoPi * inc1);
            const double rr2 = std::cos(twoPi * inc2), ri2 = std::sin(twoPi * inc2);
            Ramp b = ramp(last.balance, t.balance);
            for (auto& c : carrier) {
                const float w = b.next();
                c = static_cast<float>((1.0f - w) * im1 + w * im2);
                const double n1 = re1 * rr1 - im1 * ri1, m1 = re1 * ri1 + im1 * rr1;
                const double n2 = re2 * rr2 - im2 * ri2, m2 = re2 * ri2 + im2 * rr2;
                re1 = n1, im1 = m1, re2 = n2, im2 = m2;
            }
        }
        phase1 = std::fmod(phase1 + inc1 * frames, 1.0);
        phase2 = std::fmod(phase2 + inc2 * frames, 1.0);
        const float holdStep = std::exp2(-6.0f * percent(P::Decimation));
        const float rounding = percent(P::Rounding);
        const float quantum = std::exp2(1.0f - (24.0f - 22.0f * rounding));
        for (std::size_t c = 0; c < 2; ++c) {
            Channel& ch = channels[c];
            const std::size_t mask = ch.comb.size() - 1;
            Ramp fb = ramp(last.feedback, t.feedback), dm = ramp(last.delayMix, t.delayMix),
                 decm = ramp(last.decimationMix, t.decimationMix), lin = ramp(last.linear, t.linear),
                 sq = ramp(last.squared, t.squared), cub = ramp(last.cubic, t.cubic),
                 pm = ramp(last.polynomialMix, t.polynomialMix), rm = ramp(last.ringMix, t.ringMix),
                 gain = ramp(last.clipGain, t.clipGain), fm = ramp(last.finalMix, t.finalMix);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float in = input[c][at + i];
                const float x = std::isfinite(in) ? std::clamp(in, -EffectLineLimits::kLoudestInput, EffectLineLimits::kLoudestInput) : 0.0f;
                float a = x;
                if (combActive) {
                    const auto whole = static_cast<std::size_t>(delay[i]);
                    const float fraction = delay[i] - static_cast<float>(whole);
                    const float older = ch.comb[(ch.write - whole - 1) & mask];
                    const float newer = ch.comb[(ch.write - whole) & mask];
                    const float echo = newer + fraction * (older - newer);
                    ch.comb[ch.write] = flush(x + fb.next() * echo);
                    ch.write = (ch.write + 1) & mask;
                    a = x + dm.next() * (echo - x);
                }
                if (ch.phase >= 1.0f) {
                    ch.phase -= std::floor(ch.phase);
                    ch.held = rounding > 0.0f ? quantum * std::nearbyint(a / quantum) : a;
                }
                ch.phase += holdStep;
                const float b = a + decm.next() * (ch.held - a);
                float p = b;
                if (polynomialActive) {
                    const float square = b * b;
                    ch.dcOut = flush(square - ch.dcIn + 0.9995f * ch.dcOut);
                    ch.dcIn = square;
                    const float shaped = lin.next() * b + sq.next() * ch.dcOut + cub.next() * square * b;
                    p = b + pm.next() * (shaped - b);
                }
                const float ringed = ringActive ? p + rm.next() * (p * carrier[i] - p) : p;
                output[c][at + i] = x + fm.next() * (clip(gain.next() * ringed) - x);
            }
        }
        last = t;
    }

    double rate;
    Channel channels[2];
    double phase1 = 0, phase2 = 0;
    float smoothed = 0;
    bool snap = true;
    bool alwaysRun = false;
    bool combIdle = false, polynomialIdle = false;
    Settings last;
};

// The unit beside its law: settings applied to both, the input rendered cycle by cycle.
struct UnitBesideLaw {
    std::shared_ptr<DistortionUnit> unit = makeUnit();
    FrameByFrameDistortion law{kRate};
    std::array<float, 16> value{};

    UnitBesideLaw() {
        for (const Range& r : kRanges) value[r.id] = r.initial;
    }
    void apply(AudioUnitParameterID id, float v) {
        set(*unit, id, v);
        value[id] = v;
    }
    /// The unit's output of the cycle at `at`; the law's goes into `expected`.
    Signal cycle(const Signal& input, Signal& expected, std::size_t at, std::uint32_t frames) {
        const Signal slice{std::vector<float>(input[0].begin() + at, input[0].begin() + at + frames),
                           std::vector<float>(input[1].begin() + at, input[1].begin() + at + frames)};
        law.cycle(value, input, expected, at, frames);
        return render(*unit, slice, frames, &silentCycles);
    }

    std::size_t silentCycles = 0; // cycles the unit flagged as silence
};

// Settings changed between cycles (each then ramps over the next), every section in, rounding and
// the ring modulator on in turn; cycles of 250 frames, so that a cycle ends between groups of four.
TEST(DistortionUnitSound, OutputIsTheFrameByFrameLawToTheBit) {
    UnitBesideLaw fixture;
    const auto apply = [&](AudioUnitParameterID id, float v) { fixture.apply(id, v); };
    apply(P::DelayMix, 40);
    apply(P::Delay, 3);
    apply(P::Decay, 8);
    apply(P::FinalMix, 80);
    constexpr std::uint32_t cycle = 250;
    const Signal input{noise(cycle * 12, 1.2, 3), noise(cycle * 12, 0.7, 4)};
    Signal expected(2, std::vector<float>(input[0].size()));
    for (std::size_t at = 0, k = 0; at < input[0].size(); at += cycle, ++k) {
        if (k == 2) apply(P::Rounding, 60), apply(P::Decimation, 30);
        if (k == 4) apply(P::RingModMix, 70), apply(P::RingModFreq2, 330), apply(P::RingModBalance, 30);
        if (k == 6) apply(P::SoftClipGain, 12), apply(P::PolynomialMix, 90), apply(P::SquaredTerm, 80);
        if (k == 8) apply(P::Delay, 40), apply(P::FinalMix, 35), apply(P::DecimationMix, 100);
        if (k == 10) apply(P::RingModMix, 0), apply(P::Rounding, 0), apply(P::LinearTerm, 10);
        const Signal out = fixture.cycle(input, expected, at, cycle);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::uint32_t i = 0; i < cycle; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[c][i]), std::bit_cast<std::uint32_t>(expected[c][at + i]))
                    << "cycle " << k << ", channel " << c << ", frame " << i << ": " << out[c][i] << " against "
                    << expected[c][at + i];
            }
        }
    }
}

// The crusher's settings: the comb and polynomial sections at a mix of 0. While a section's mix
// stays 0 it is skipped: the output is what running it gave (a −0 input may come out as +0, as the
// skipped sum with 0 · echo no longer decides the sign). When the mix returns the section starts
// from silence (its mix ramps up from 0 over the cycle), so no echo of what came before the return.
TEST(DistortionUnitSound, SectionsAtZeroMixAreSkippedAndReturnFromSilence) {
    UnitBesideLaw fixture;
    FrameByFrameDistortion running(kRate);
    running.alwaysRun = true;
    const auto apply = [&](AudioUnitParameterID id, float v) { fixture.apply(id, v); };
    apply(P::DelayMix, 0);
    apply(P::PolynomialMix, 0);
    apply(P::Delay, 2);
    apply(P::Decay, 20);
    apply(P::FinalMix, 100);
    constexpr std::uint32_t cycle = 250;
    constexpr std::size_t cycles = 14;
    Signal input{noise(cycle * cycles, 0.8, 5), noise(cycle * cycles, 0.6, 6)};
    for (std::size_t i = 3; i < input[0].size(); i += 37) input[0][i] = input[1][i + 1] = -0.0f;
    Signal expected(2, std::vector<float>(input[0].size())), ran = expected;
    bool differed = false;
    for (std::size_t at = 0, k = 0; k < cycles; at += cycle, ++k) {
        if (k == 5) apply(P::DelayMix, 60), apply(P::PolynomialMix, 50);
        if (k == 8) apply(P::DelayMix, 0);
        if (k == 10) apply(P::PolynomialMix, 0);
        if (k == 12) apply(P::DelayMix, 30), apply(P::PolynomialMix, 70);
        const Signal out = fixture.cycle(input, expected, at, cycle);
        running.cycle(fixture.value, input, ran, at, cycle);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::uint32_t i = 0; i < cycle; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[c][i]), std::bit_cast<std::uint32_t>(expected[c][at + i]))
                    << "cycle " << k << ", channel " << c << ", frame " << i << ": " << out[c][i] << " against "
                    << expected[c][at + i];
                // Before the first return the skipped sections change nothing but the sign of a zero.
                if (k < 5) {
                    ASSERT_EQ(out[c][i], ran[c][at + i]) << "cycle " << k << ", channel " << c << ", frame " << i;
                }
                if (k == 12 && out[c][i] != ran[c][at + i]) differed = true;
            }
        }
    }
    // The comb returning at cycle 12 starts empty where the running one held the cycles before.
    EXPECT_TRUE(differed);
}

// Silence after sound, every section in (a comb that forgets at once, so that it empties within
// its own length; the squared term's DC filter decays in about two seconds): once nothing is left
// in the sections, the unit rests, flagging its silent cycles, and the sound after the silence is
// the law's to the bit (but for the sign of a zero): the decimator's phase and the comb's place
// moved on through the rest. At cycles of 1, 64, 512 and 2048 frames, with two hold steps.
TEST(DistortionUnitSound, SilenceRestsAndTheSoundAfterItIsTheLaws) {
    constexpr std::size_t burst = 8820, quiet = 3 * 44100;
    Signal input{noise(2 * burst + quiet, 0.8, 11), noise(2 * burst + quiet, 0.6, 12)};
    for (auto& channel : input) std::fill_n(channel.begin() + burst, quiet, 0.0f);
    // A sample every 1.8 frames, and one nearly every frame (a hold step below and above 1/2).
    for (const auto& [decimation, cycle] : std::initializer_list<std::pair<float, std::uint32_t>>{
             {30, 1}, {30, 64}, {30, 512}, {30, 2048}, {5, 1}, {5, 64}, {5, 512}, {5, 2048}}) {
        SCOPED_TRACE(testing::Message() << "decimation " << decimation << ", cycles of " << cycle);
        UnitBesideLaw fixture;
        for (const auto& [id, v] : std::initializer_list<std::pair<AudioUnitParameterID, float>>{
                 {P::DelayMix, 40}, {P::Delay, 3}, {P::Decay, 0.1f}, {P::PolynomialMix, 50}, {P::RingModMix, 50},
                 {P::Decimation, decimation}, {P::Rounding, 40}, {P::FinalMix, 80}}) {
            fixture.apply(id, v);
        }
        Signal expected(2, std::vector<float>(input[0].size()));
        std::size_t silentFrames = 0;
        for (std::size_t at = 0; at < input[0].size(); at += cycle) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(cycle, input[0].size() - at));
            const std::size_t before = fixture.silentCycles;
            const Signal out = fixture.cycle(input, expected, at, frames);
            if (fixture.silentCycles > before) silentFrames += frames;
            for (std::size_t c = 0; c < 2; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) {
                    ASSERT_EQ(out[c][i], expected[c][at + i]) << "channel " << c << ", frame " << at + i;
                }
            }
        }
        // Rested for most of the silence's last second, and never while sound came in.
        EXPECT_GT(silentFrames, 3u * 44100u / 4u);
        EXPECT_LT(silentFrames, quiet);
        EXPECT_GT(peak(expected[0]), 0.1);
    }
}

// Held at a final mix of 0, each frame is the input as the sections would take it: −0 kept,
// what is not finite as 0, the rest held within the loudest input; in cycles that end between
// groups of four frames.
TEST(DistortionUnitSound, FinalMixZeroBoundsWhatComesIn) {
    const auto unit = makeUnit();
    set(*unit, P::FinalMix, 0);
    const float inf = std::numeric_limits<float>::infinity();
    const float loudest = EffectLineLimits::kLoudestInput;
    const std::vector<float> row{0.5f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f,
                                 loudest, -2e6f, 1e-42f, -0.25f};
    const std::vector<float> bounded{0.5f, -0.0f, 0, 0, 0, loudest, -loudest, loudest, -loudest, 1e-42f, -0.25f};
    std::vector<float> in, expected;
    for (int k = 0; k < 30; ++k) {
        in.insert(in.end(), row.begin(), row.end());
        expected.insert(expected.end(), bounded.begin(), bounded.end());
    }
    const auto out = render(*unit, stereo(in), 45);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[c][i]), std::bit_cast<std::uint32_t>(expected[i])) << c << " " << i;
        }
    }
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
