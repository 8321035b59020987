// The resonators: modal (frequency and Q), two-pole (frequency and bandwidth), formant and string
// resonators. Worked coefficients, settling, the delay split of the string and peaks of offline
// renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_fofilt.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_streson.h"

namespace {

// Tests four resonators by comparing coefficients after a single compute with hand-worked numbers,
// and by measuring renders at and beside the resonant frequency. Each wrapper gives access to the
// record through -> and runs one sample through its call operator. Coefficients are worked out in
// compute, so a test sets the parameters, makes a call and only then reads the fields.
FX_SP_MODULE(Mode, sp_mode);
FX_SP_MODULE(Reson, sp_reson);
FX_SP_MODULE(Fofilt, sp_fofilt);
FX_SP_MODULE(Streson, sp_streson);

} // namespace

TEST(Resonator, ModeWorkedCoefficientsAtItsDefaults) {
    Mode m;
    EXPECT_EQ(m->freq, 500.0f);
    EXPECT_EQ(m->q, 50.0f);
    EXPECT_EQ(m->last_freq, -1.0f);
    m(0);
    // 44100 / (2 pi 500) is 14.0375, and d is half of that. With b = 14.0375^2 = 197.05 and d / q
    // = 0.1404, a0 is 1 / (b + d / q), a1 is a0 (1 - 2 b) and a2 is a0 (b - d / q).
    EXPECT_NEAR(m->d, 7.01873, 1e-5);
    EXPECT_NEAR(m->a0, 0.00507123, 1e-8);
    EXPECT_NEAR(m->a1, -1.99351, 1e-5);
    EXPECT_NEAR(m->a2, 0.998576, 1e-6);
}

TEST(Resonator, ModeDelaysItsInputAndSettlesToTheScaleFactorWhateverTheQ) {
    Mode impulse;
    EXPECT_EQ(impulse(1.0f), 0.0f);
    EXPECT_NE(impulse(0.0f), 0.0f);

    for (float q : {0.7f, 5.0f, 50.0f}) {
        Mode m;
        m->freq = 1000;
        m->q = q;
        float y = 0;
        // Three seconds of a constant 1 let even a Q of 50 settle. The limit, 3.509, is half of
        // 44100 / (2 pi 1000) and has no Q in it.
        for (int i = 0; i < 3 * 44100; ++i) y = m(1.0f);
        EXPECT_NEAR(y, 44100.0 / (4.0 * std::numbers::pi * 1000.0), 2e-3) << q;
        EXPECT_NEAR(y, 3.509, 1e-3) << q;
    }
}

TEST(Resonator, ModeRingsAtItsFrequency) {
    auto make = fxtest::maker<Mode>([](sp_mode& p) {
        p.freq = 1000;
        p.q = 20;
    });
    const double peak = fxtest::responseDb(make, 1000, 0.01);
    EXPECT_GT(peak, fxtest::responseDb(make, 800, 0.01) + 12.0);
    EXPECT_GT(peak, fxtest::responseDb(make, 1250, 0.01) + 12.0);
}

TEST(Resonator, ResonWorkedCoefficientsAndNegativeBandwidth) {
    Reson r;
    EXPECT_EQ(r->freq, 4000.0f);
    EXPECT_EQ(r->bw, 1000.0f);
    r(0);
    EXPECT_NEAR(r->c3, 0.867208, 1e-6);
    EXPECT_NEAR(r->c2, 1.56415, 1e-5);
    EXPECT_EQ(r->c1, 1.0f);

    Reson positive;
    Reson negative;
    negative->bw = -1000;
    for (float x : fxtest::whiteNoise(1000, 8)) ASSERT_EQ(positive(x), negative(x));
    // The sign is dropped in the calculation; the parameter itself stays as it was set.
    EXPECT_EQ(negative->bw, -1000.0f);
}

TEST(Resonator, ResonFirstComputeSetsEveryCoefficientEvenAtTheInitialLastFrequency) {
    Reson r;
    r->freq = -100; // equal to last_freq
    r(0);
    EXPECT_EQ(r->c1, 1.0f);
    // Bandwidth is handled apart from frequency, so it is worked out although the frequency counts
    // as unchanged.
    EXPECT_NEAR(r->c3, std::exp(-2 * std::numbers::pi * 1000 / 44100), 1e-6);
    EXPECT_EQ(r->cos_freq, 0.0f); // not recomputed
    EXPECT_EQ(r->c2, 0.0f);       // 4 c3 cos / (c3 + 1) with the cosine of init
}

TEST(Resonator, ResonPeaksAtItsCentre) {
    auto make = fxtest::maker<Reson>([](sp_reson& p) {
        p.freq = 2000;
        p.bw = 100;
    });
    const double centre = fxtest::responseDb(make, 2000, 0.01);
    EXPECT_GT(centre, fxtest::responseDb(make, 1000, 0.01) + 20.0);
    EXPECT_GT(centre, fxtest::responseDb(make, 4000, 0.01) + 20.0);
}

TEST(Resonator, FofiltImpulseStartsAtZeroAndRingsAtItsFrequency) {
    Fofilt f;
    EXPECT_EQ(f->freq, 1000.0f);
    EXPECT_FLOAT_EQ(f->attack, 0.007f);
    EXPECT_FLOAT_EQ(f->decay, 0.04f);
    std::vector<float> impulse(8192, 0.0f);
    impulse[0] = 1;
    const auto out = fxtest::render(f, impulse);
    EXPECT_EQ(out[0], 0.0f);
    const auto spectrum = kxtest::magnitudeSpectrum(out, 8192);
    const auto peak = std::max_element(spectrum.begin() + 1, spectrum.end()) - spectrum.begin();
    // Bins are 44100 / 8192 = 5.38 Hz apart, so the tolerance is two bins. The search skips bin 0,
    // but the index still counts from it.
    EXPECT_NEAR(double(peak) * 44100.0 / 8192.0, 1000.0, 2 * 44100.0 / 8192.0);
    // The grain decays: its last part is far below its loudest.
    float early = 0, late = 0;
    for (int i = 0; i < 2000; ++i) early = std::max(early, std::fabs(out[i]));
    for (int i = 7000; i < 8192; ++i) late = std::max(late, std::fabs(out[i]));
    EXPECT_LT(late, early * 1e-3f);
}

// From a cleared state the first output is 0.5 a (the all-pass coefficient), and the read
// position is the write position 0 minus itdel, wrapped.
TEST(Resonator, StresonWorkedDelaySplitAt440Hz) {
    Streson s;
    // 44100 / 20, one period of the lowest frequency.
    EXPECT_EQ(s->size, 2205);
    EXPECT_EQ(s->buffer.size, 2205u * sizeof(float));
    EXPECT_EQ(s->freq, 440.0f);
    EXPECT_FLOAT_EQ(s->feedback, 0.8f);
    const float y = s(1.0f);
    // The period is 100.227 samples; less 0.5 it splits into itdel = 99 and frac = 0.727273, and a
    // = (1 - frac) / (1 + frac) = 0.157895.
    EXPECT_EQ(s->read_pos, 2205 - 99);
    EXPECT_NEAR(2.0 * y, 0.157895, 1e-6);
    EXPECT_NEAR(44100.0 / 440.0 - 99.5, 0.727273, 1e-6); // frac
    EXPECT_EQ(s->write_pos, 1);
}

TEST(Resonator, StresonBelow20HzActsAs20Hz) {
    Streson low;
    Streson twenty;
    low->freq = 5;
    twenty->freq = 20;
    for (float x : fxtest::whiteNoise(6000, 12)) ASSERT_EQ(low(x), twenty(x));
}

TEST(Resonator, StresonLongestPeriodSpansTheWholeBufferAt22050Hz) {
    Streson s(22050);
    EXPECT_EQ(s->size, 1102);
    s->freq = 20;
    for (int i = 0; i < 3000; ++i) {
        // The delay 22050 / 20 - 0.5 = 1102 equals the buffer size, so the read position wraps
        // round onto the write position, noted here before the call moves it on.
        const int write = s->write_pos;
        s(0.1f);
        ASSERT_EQ(s->read_pos, write);
    }
}

TEST(Resonator, StresonResonatesAtItsHarmonics) {
    auto make = fxtest::maker<Streson>([](sp_streson& p) {
        p.freq = 441;
        p.feedback = 0.95f;
    });
    const double fundamental = fxtest::responseDb(make, 441, 0.01);
    // 661.5 and 1102.5 lie halfway between harmonics of 441.
    EXPECT_GT(fundamental, fxtest::responseDb(make, 661.5, 0.01) + 10.0);
    EXPECT_GT(fxtest::responseDb(make, 882, 0.01), fxtest::responseDb(make, 1102.5, 0.01) + 10.0);
}
