// One-pole low- and high-pass, the DC blocker, the loop all-pass and comb, and the Hilbert pair:
// worked coefficients, complementary outputs, loop lengths (including loops shorter than one
// sample) and phase relations measured on offline renders.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_allpass.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_hilbert.h"
#include "Tonewright/Native/DSP/sp_tone.h"

namespace {

// The macro fits these three because their init takes only the context and the record, and their
// compute has one input and one output. The loop modules need a loop time and the Hilbert module
// has two outputs, so they get wrappers of their own.
FX_SP_MODULE(Tone, sp_tone);
FX_SP_MODULE(Atone, sp_atone);
FX_SP_MODULE(DcBlock, sp_dcblock);

/// The all-pass or the comb with its loop time.
template <int (*Create)(sp_allpass**), int (*Init)(sp_data*, sp_allpass*, float),
          int (*Compute)(sp_data*, sp_allpass*, float*, float*), int (*Destroy)(sp_allpass**)>
struct Loop {
    // Declared before p and therefore destroyed after the destructor body has released the module.
    fxtest::SpContext ctx;
    // The all-pass and the comb both work on an sp_allpass record, so the four functions passed as
    // template arguments are all that tells Allpass from Comb.
    sp_allpass* p = nullptr;
    explicit Loop(float loopTime, int rate = fxtest::kModuleRate) : ctx(rate) {
        Create(&p);
        // The loop time is given only here, at init. Tests that need another decay set reverb_time
        // afterwards, before the first sample.
        Init(ctx.get(), p, loopTime);
    }
    ~Loop() { Destroy(&p); }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    float operator()(float x) {
        float y = 0;
        Compute(ctx.get(), p, &x, &y);
        return y;
    }
    sp_allpass* operator->() { return p; }
};
using Allpass = Loop<sp_allpass_create, sp_allpass_init, sp_allpass_compute, sp_allpass_destroy>;
using Comb = Loop<sp_comb_create, sp_comb_init, sp_comb_compute, sp_comb_destroy>;

// Has no call operator because each sample yields two outputs; the test calls sp_hilbert_compute
// itself with ctx and p.
struct Hilbert {
    fxtest::SpContext ctx;
    sp_hilbert* p = nullptr;
    Hilbert() {
        sp_hilbert_create(&p);
        sp_hilbert_init(ctx.get(), p);
    }
    ~Hilbert() { sp_hilbert_destroy(&p); }
    Hilbert(const Hilbert&) = delete;
    Hilbert& operator=(const Hilbert&) = delete;
};

/// Complex amplitude of `frequency` in samples[begin, end) (rectangular window over whole cycles).
std::complex<double> phasor(const std::vector<float>& v, double frequency, std::size_t begin, std::size_t end) {
    std::complex<double> sum = 0;
    for (std::size_t i = begin; i < end; ++i)
        sum += double(v[i]) * std::polar(1.0, -2 * std::numbers::pi * frequency * double(i) / fxtest::kModuleRate);
    // A real sine of amplitude A puts A/2 at the positive frequency, hence the factor 2. The range
    // must hold whole cycles, otherwise the part at the negative frequency does not cancel and
    // falsifies amplitude and phase.
    return sum * (2.0 / double(end - begin));
}

} // namespace

TEST(FilterOnePole, WorkedCoefficientsAt1000Hz) {
    Tone t;
    Atone a;
    EXPECT_EQ(t->freq, 1000.0f);
    EXPECT_EQ(t->last_freq, 1000.0f);
    // No sample is computed first, since init already leaves the coefficients for 1000 Hz. With b
    // = 2 - cos(2 pi 1000 / 44100) = 1.010133, c2 = b - sqrt(b^2 - 1) = 0.867417 and c1 = 1 - c2.
    EXPECT_NEAR(t->c2, 0.867417, 1e-6);
    EXPECT_NEAR(t->c1, 0.132583, 1e-6);
    EXPECT_EQ(a->c2, t->c2);
}

TEST(FilterOnePole, ToneAndAtoneSumToTheInput) {
    for (float f : {1000.0f, 150.0f, 7000.0f}) {
        Tone t;
        Atone a;
        t->freq = a->freq = f;
        // The two filters run separately in float, so their sum matches the input only up to
        // rounding. Fresh modules for each frequency keep the state of one run out of the next.
        for (float x : fxtest::whiteNoise(4000, 21)) ASSERT_NEAR(t(x) + a(x), x, 2e-6) << f;
    }
}

TEST(FilterOnePole, HalfPowerPointsAtTheirFrequency) {
    auto tone = fxtest::maker<Tone>([](sp_tone& p) { p.freq = 2000; });
    auto atone = fxtest::maker<Atone>([](sp_atone& p) { p.freq = 2000; });
    EXPECT_NEAR(fxtest::responseDb(tone, 2000), -3.01, 0.05);
    EXPECT_NEAR(fxtest::responseDb(tone, 50), 0.0, 0.05);
    EXPECT_LT(fxtest::responseDb(tone, 15000), -12.0);
    EXPECT_LT(fxtest::responseDb(atone, 50), -30.0);
    // As both outputs add up to the input, what the low-pass still lets through at 15 kHz changes
    // the high-pass there, so the tolerance is 1.5 dB and not 0.05.
    EXPECT_NEAR(fxtest::responseDb(atone, 15000), 0.0, 1.5); // not the low-pass's mirror image
}

TEST(FilterOnePole, DcBlockRemovesConstantsAndIsTheIdentityAtGainOne) {
    DcBlock d;
    EXPECT_FLOAT_EQ(d->gain, 0.99f);
    float y = 1;
    // A constant fades as 0.99^n, which after 20000 samples is far below the tolerance.
    for (int i = 0; i < 20000; ++i) y = d(1.0f);
    EXPECT_NEAR(y, 0.0f, 1e-6);

    DcBlock identity;
    // At gain 1 the feedback undoes the differencing of the input. Nothing leaks away any more, so
    // rounding errors can add up, and the check allows 1e-5 where exact equality might fail.
    identity->gain = 1;
    for (float x : fxtest::whiteNoise(2000, 6)) ASSERT_NEAR(identity(x), x, 1e-5);

    auto make = fxtest::maker<DcBlock>([](sp_dcblock&) {});
    EXPECT_NEAR(fxtest::responseDb(make, 1000), 0.0, 0.05);
    // A gain of 0.99 puts the corner near 0.01 * 44100 / (2 pi) = 70 Hz, so 5 Hz lies well inside
    // the stop range.
    EXPECT_LT(fxtest::responseDb(make, 5), -6.0);
}

TEST(FilterLoop, WorkedCoefficientAndBufferLengths) {
    Allpass a(0.1f);
    Comb c(0.1f);
    EXPECT_EQ(a->buffer_length, 4410u);
    EXPECT_FLOAT_EQ(a->reverb_time, 3.5f);
    // Still 0 after init: the coefficient is worked out by the first compute call, which is why
    // both modules get one sample before it is checked.
    EXPECT_EQ(a->coef, 0.0f);
    a(0);
    c(0);
    // The loop gain falls to 0.001 over reverb_time: 0.001^(0.1 / 3.5) = exp(-6.9078 * 0.1 / 3.5)
    // = 0.820890.
    EXPECT_NEAR(a->coef, 0.820890, 1e-6);
    EXPECT_NEAR(c->coef, 0.820890, 1e-6);
    Allpass second(1.0f);
    Comb secondComb(1.0f);
    EXPECT_EQ(second->buffer_length, 44100u);
    EXPECT_EQ(secondComb->buffer_length, 44100u);
    // buffer.size counts bytes, whereas buffer_length counts samples.
    EXPECT_EQ(secondComb->buffer.size, 44100u * sizeof(float));
}

TEST(FilterLoop, CombWithZeroReverbTimeDelaysByTheLoop) {
    Comb c(0.001f); // 44 samples
    c->reverb_time = 0;
    const auto input = fxtest::whiteNoise(500, 13);
    const auto out = fxtest::render(c, input);
    EXPECT_EQ(c->coef, 0.0f);
    // With a coefficient of 0 nothing is fed back and the comb only hands stored samples on, so
    // the comparison can be exact. The first 44 outputs come from the cleared buffer.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 44 ? 0.0f : input[i - 44]);
}

TEST(FilterLoop, CombFloorsVeryShortDecaysToZero) {
    Comb c(0.1f);
    c->reverb_time = 0.01f; // exponent -69
    c(0);
    EXPECT_EQ(c->coef, 0.0f);
    Allpass a(0.1f);
    a->reverb_time = 0.01f;
    a(0);
    // The same exponent gives about 1e-30, which a float can hold. The all-pass keeps that value,
    // while the comb replaces it with 0.
    EXPECT_GT(a->coef, 0.0f);
}

TEST(FilterLoop, AllpassPassesEveryFrequencyAtUnitGain) {
    for (double f : {100.0, 997.0, 5000.0}) {
        Allpass a(0.0113f);
        a->reverb_time = 1.0f;
        // With a reverb time of 1 s the start-up transient has dropped by about 240 dB after four
        // seconds. The fifth second is measured, and it holds whole cycles of all three
        // frequencies.
        const auto out = fxtest::render(a, fxtest::sine(f, 5 * 44100, 0.5));
        EXPECT_NEAR(kxtest::decibels(kxtest::toneAmplitude(out, 44100, f, 4 * 44100), 0.5), 0.0, 0.1) << f;
    }
}

// A loop shorter than half a sample would index an empty buffer: it holds one sample instead.
TEST(FilterLoop, LoopsShorterThanOneSampleHoldOneSample) {
    // At 44100 Hz a loop of 1e-6 s is 0.044 samples, which rounds to none, just like 0.
    for (float loopTime : {0.0f, 1e-6f, -0.5f}) {
        Allpass a(loopTime);
        Comb c(loopTime);
        EXPECT_EQ(a->buffer_length, 1u) << loopTime;
        EXPECT_EQ(c->buffer_length, 1u) << loopTime;
        // For -0.5 s the gain would be 0.001^(-0.5 / 3.5) = 2.7 per pass, so the output would grow
        // without limit; only the buffer length is checked.
        if (loopTime < 0) continue; // a negative loop time gives a coefficient above 1
        for (float x : fxtest::whiteNoise(100, 1)) {
            ASSERT_TRUE(std::isfinite(a(x)));
            ASSERT_TRUE(std::isfinite(c(x)));
        }
    }
    Comb c(0.0f);
    c->reverb_time = 0;
    EXPECT_EQ(c(0.25f), 0.0f);
    EXPECT_EQ(c(0.5f), 0.25f); // a one-sample delay
}

TEST(FilterHilbert, WorkedFirstCoefficient) {
    Hilbert h;
    const double pole = 0.3609 * 15;
    EXPECT_NEAR(pole, 5.4135, 1e-9);
    const double alpha = 2 * std::numbers::pi * pole * 0.5 / 44100;
    EXPECT_NEAR(alpha, 0.00038565, 1e-8);
    // The coefficient follows from alpha as -(1 - alpha) / (1 + alpha) = -0.99961435 / 1.00038565
    // = -0.999229.
    EXPECT_NEAR(h.p->coef[0], -0.999229, 1e-6);
}

// The sections are first-order approximations: the quadrature is within 2 degrees from 60 Hz to
// 10 kHz at 44100 Hz and drifts towards half the sample rate.
TEST(FilterHilbert, OutputsAreInQuadratureAcrossTheAudioBand) {
    for (double f : {60.0, 1000.0, 5000.0, 10000.0}) {
        Hilbert h;
        const auto in = fxtest::sine(f, 44100, 0.5);
        std::vector<float> first(in.size()), second(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            float x = in[i];
            sp_hilbert_compute(h.ctx.get(), h.p, &x, &first[i], &second[i]);
        }
        // The first half second is left out so that the sections can settle. The remaining 22050
        // samples hold whole cycles of each frequency, for instance 30 at 60 Hz, as phasor
        // requires.
        const auto a = phasor(first, f, 22050, 44100);
        const auto b = phasor(second, f, 22050, 44100);
        // Each output must keep the input amplitude of 0.5 by itself, because the phase check
        // below would not notice a wrong gain.
        EXPECT_NEAR(std::abs(a), 0.5, 0.01) << f;
        EXPECT_NEAR(std::abs(b), 0.5, 0.01) << f;
        // The first output leads the second by a quarter period.
        const double degrees = std::arg(a / b) * 180 / std::numbers::pi;
        EXPECT_NEAR(degrees, 90.0, 2.0) << f;
    }
}
