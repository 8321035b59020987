// The four Butterworth sections: worked coefficients, settling of constant inputs, guards that
// pause the state, frequency responses of offline renders, and cutoffs at or above half the
// sample rate.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_butter.h"

namespace {

// Every wrapper generated here deletes its copy operations, so the tests below keep one as a local
// variable or hold it through shared_ptr or unique_ptr when it has to leave a function.
FX_SP_MODULE(ButLp, sp_butlp);
FX_SP_MODULE(ButHp, sp_buthp);
FX_SP_MODULE(ButBp, sp_butbp);
FX_SP_MODULE(ButBr, sp_butbr);

/// One section behind a uniform face: its parameters, one sample, the state words.
struct Section {
    // Only writes fields of the module record. The low- and high-pass versions ignore bw, so
    // callers may pass anything there.
    std::function<void(float freq, float bw)> set;
    std::function<float(float)> step;
    // Returns copies of the two delay words, so a pair taken earlier stays unchanged while the
    // section runs on and can be compared with == later.
    std::function<std::pair<float, float>()> state;
};

// std::function needs copyable callables and the wrappers cannot be copied. Shared ownership lets
// the three lambdas of a Section work on one module and keeps it alive until the last of them is
// gone.
template <class W>
std::shared_ptr<W> makeShared() {
    return std::make_shared<W>();
}

// In (*m)->freq the star reaches the wrapper and the wrapper's own operator-> then reaches the
// module record; m->freq would not compile.
Section lowHigh(std::shared_ptr<ButLp> m) {
    return {[m](float f, float) { (*m)->freq = f; }, [m](float x) { return (*m)(x); },
            [m] { return std::pair{(*m)->delay1, (*m)->delay2}; }};
}
Section lowHigh(std::shared_ptr<ButHp> m) {
    return {[m](float f, float) { (*m)->freq = f; }, [m](float x) { return (*m)(x); },
            [m] { return std::pair{(*m)->delay1, (*m)->delay2}; }};
}
// Serves both band types because their records share the names freq, bw, delay1 and delay2.
template <class W>
Section band(std::shared_ptr<W> m) {
    return {[m](float f, float bw) {
                (*m)->freq = f;
                (*m)->bw = bw;
            },
            [m](float x) { return (*m)(x); }, [m] { return std::pair{(*m)->delay1, (*m)->delay2}; }};
}

struct Kind {
    std::string name;
    // Builds a new module on each call, so sections made from the same Kind share no state.
    std::function<Section()> make;
};

// The names act as keys: tests compare them as strings to choose parameters. A renamed entry would
// still compile, but ConstantInputSettles would skip its cases and the band-specific choices would
// go wrong.
std::vector<Kind> kinds() {
    return {{"lowpass", [] { return lowHigh(makeShared<ButLp>()); }},
            {"highpass", [] { return lowHigh(makeShared<ButHp>()); }},
            {"bandpass", [] { return band(makeShared<ButBp>()); }},
            {"bandreject", [] { return band(makeShared<ButBr>()); }}};
}

} // namespace

TEST(FilterButterworth, LowPassCoefficientsAt1000HzMatchTheWorkedValues) {
    ButLp lp;
    EXPECT_EQ(lp->freq, 1000.0f);
    // One sample has to be computed before coef is read, as the checks look at what the compute
    // call leaves there.
    lp(0);
    const float* c = lp->coef;
    // With C = 14.01371, C^2 = 196.384 and sqrt(2) C = 19.818, so c[0] = 1 / (1 + 19.818 +
    // 196.384) = 0.004604. c[1] is twice that, c[3] = 2 (1 - 196.384) c[0] = -1.7991 and c[4] = (1
    // - 19.818 + 196.384) c[0] = 0.8175.
    EXPECT_NEAR(c[0], 0.004604, 5e-7);
    EXPECT_NEAR(c[1], 0.009208, 5e-7);
    EXPECT_NEAR(c[2], 0.004604, 5e-7);
    EXPECT_NEAR(c[3], -1.799096, 5e-6);
    EXPECT_NEAR(c[4], 0.817512, 5e-6);
    // C4 = 2 (1 - C^2) C1 gives back C = 1 / tan(pi * 1000 / 44100).
    EXPECT_NEAR(std::sqrt(1.0 - double(c[3]) / (2.0 * double(c[0]))), 14.01371, 2e-3);
    // Confirms the reference constant in double precision without the module, so a failure here
    // points at the expected value and not at the filter.
    EXPECT_NEAR(1.0 / std::tan(std::numbers::pi * 1000.0 / 44100.0), 14.01371, 5e-6);
}

TEST(FilterButterworth, InitDefaults) {
    ButHp hp;
    ButBp bp;
    ButBr br;
    EXPECT_EQ(hp->freq, 1000.0f);
    EXPECT_EQ(bp->freq, 1000.0f);
    EXPECT_EQ(bp->bw, 10.0f);
    EXPECT_EQ(br->freq, 1000.0f);
    EXPECT_EQ(br->bw, 1000.0f);
    // These two are derived from the sample rate during init, before any sample is computed.
    EXPECT_FLOAT_EQ(bp->pi_over_sr, float(std::numbers::pi / 44100));
    EXPECT_FLOAT_EQ(bp->two_pi_over_sr, float(2 * std::numbers::pi / 44100));
}

TEST(FilterButterworth, ConstantInputSettles) {
    struct Case {
        const char* kind;
        float freq, bw, expected;
    };
    // The expected value is the gain at 0 Hz: 1 for low-pass and band-reject, 0 for high-pass and
    // band-pass. The bandwidth of 0 in the low- and high-pass rows is ignored by their setters and
    // pauses nothing.
    const Case cases[] = {{"lowpass", 1000, 0, 1},    {"lowpass", 80, 0, 1},       {"highpass", 1000, 0, 0},
                          {"highpass", 50, 0, 0},     {"bandpass", 1000, 100, 0},  {"bandreject", 1000, 1000, 1},
                          {"bandreject", 300, 50, 1}, {"bandreject", 9000, 3000, 1}};
    for (const Case& c : cases) {
        for (const Kind& k : kinds()) {
            // A case whose name matches no Kind would run no check at all and still pass, so the
            // spelling must agree with kinds().
            if (k.name != c.kind) continue;
            Section s = k.make();
            s.set(c.freq, c.bw);
            float y = 0;
            // One second of input, of which only the last output counts. The slowest case, a
            // bandwidth of 50 Hz, has a transient that fades roughly as exp(-50 pi t), far below
            // the 1e-3 tolerance by then.
            for (int i = 0; i < 44100; ++i) y = s.step(1.0f);
            EXPECT_NEAR(y, c.expected, 1e-3) << c.kind << " " << c.freq << " " << c.bw;
        }
    }
}

TEST(FilterButterworth, ZeroFrequencyOrBandwidthOutputsZeroAndPausesTheState) {
    const auto input = fxtest::whiteNoise(600, 3);
    for (const Kind& k : kinds()) {
        Section paused = k.make();
        Section reference = k.make();
        paused.set(1500, 200);
        reference.set(1500, 200);
        // Exact equality is justified because both sections do the same arithmetic on the same
        // samples. It also leaves the delay words non-zero, so that a state cleared by the pause
        // would be noticed.
        for (int i = 0; i < 300; ++i) EXPECT_EQ(paused.step(input[i]), reference.step(input[i]));
        const auto before = paused.state();
        // Low- and high-pass pause on freq 0, band-pass and band-reject on bw 0.
        paused.set(k.name == "lowpass" || k.name == "highpass" ? 0.0f : 1500.0f, 0);
        // The input is a non-zero constant, so a section that still filtered or passed its input
        // through would show up.
        for (int i = 0; i < 50; ++i) EXPECT_EQ(paused.step(0.7f), 0.0f) << k.name;
        EXPECT_EQ(paused.state(), before) << k.name;
        paused.set(1500, 200);
        // The reference never saw the 50 paused samples. Both continue at sample 300, and equality
        // holds only if the paused section kept its state and gets the same coefficients back
        // after the parameters are restored.
        for (int i = 300; i < 600; ++i) ASSERT_EQ(paused.step(input[i]), reference.step(input[i])) << k.name;
    }
}

TEST(FilterButterworth, LowAndHighPassResponses) {
    auto lp = [] {
        // responseDb dereferences what the factory returns, and a unique_ptr can be returned
        // although the wrapper itself cannot be copied.
        auto m = std::make_unique<ButLp>();
        (*m)->freq = 1000;
        return m;
    };
    auto hp = [] {
        auto m = std::make_unique<ButHp>();
        (*m)->freq = 1000;
        return m;
    };
    // Half power at the cutoff is 10 log10(0.5) = -3.01 dB.
    EXPECT_NEAR(fxtest::responseDb(lp, 1000), -3.01, 0.1);
    EXPECT_NEAR(fxtest::responseDb(lp, 100), 0.0, 0.1);
    // A decade above the cutoff a second-order slope gives about -40 dB; the tangent mapping of
    // the frequency axis brings it to about -43 dB, so -38 leaves a margin.
    EXPECT_LT(fxtest::responseDb(lp, 10000), -38.0); // 12 dB per octave
    EXPECT_NEAR(fxtest::responseDb(hp, 1000), -3.01, 0.1);
    EXPECT_NEAR(fxtest::responseDb(hp, 10000), 0.0, 0.1);
    EXPECT_LT(fxtest::responseDb(hp, 100), -38.0);
}

TEST(FilterButterworth, BandPassAt2kHzWith100HzBandwidth) {
    auto bp = [] {
        auto m = std::make_unique<ButBp>();
        (*m)->freq = 2000;
        (*m)->bw = 100;
        return m;
    };
    EXPECT_NEAR(fxtest::responseDb(bp, 2000), 0.0, 0.2);
    // 2050 Hz is the centre plus half the bandwidth, the upper -3 dB edge. The wider tolerance
    // allows for edges that do not lie exactly symmetrically around the centre.
    EXPECT_NEAR(fxtest::responseDb(bp, 2050), -3.0, 0.5);
    EXPECT_LE(fxtest::responseDb(bp, 200), -20.0);
    EXPECT_LE(fxtest::responseDb(bp, 10000), -20.0);
}

TEST(FilterButterworth, BandRejectNotchesItsCentre) {
    auto br = [] {
        auto m = std::make_unique<ButBr>();
        (*m)->freq = 2000;
        (*m)->bw = 200;
        return m;
    };
    EXPECT_LT(fxtest::responseDb(br, 2000), -30.0);
    // 200 Hz and 12 kHz lie far outside the notch, which spans roughly 1900 to 2100 Hz.
    EXPECT_NEAR(fxtest::responseDb(br, 200), 0.0, 0.2);
    EXPECT_NEAR(fxtest::responseDb(br, 12000), 0.0, 0.2);
}

// tan(pi f / sr) is undefined at half the sample rate and negative above it; the sections act as
// at 0.499 of the sample rate instead and stay stable.
TEST(FilterButterworth, CutoffsAtOrAboveHalfTheSampleRateStayFiniteAndStable) {
    const auto input = fxtest::whiteNoise(8000, 11);
    // The limit is 0.499 * 44100 = 22005.9 Hz, so 22049.9 is already above it although the tangent
    // is still defined there. At 30000 the raw tangent would be negative, and at 44100 it would be
    // back near zero.
    const float frequencies[] = {22050, 22049.9f, 30000, 44100, 1e6f};
    for (const Kind& k : kinds()) {
        for (float f : frequencies) {
            Section s = k.make();
            // The band sections take the tangent of their bandwidth, so f goes there with an
            // ordinary centre of 5000 Hz; the other two receive f as their cutoff.
            const bool tanOfBandwidth = k.name == "bandpass" || k.name == "bandreject";
            s.set(tanOfBandwidth ? 5000.0f : f, tanOfBandwidth ? f : 0.0f);
            float peak = 0;
            for (float x : input) {
                const float y = s.step(x);
                ASSERT_TRUE(std::isfinite(y)) << k.name << " " << f;
                peak = std::max(peak, std::fabs(y));
            }
            // An unstable section can grow for a while and still be finite, so the peak is bounded
            // too; the noise itself stays within 0.9.
            EXPECT_LT(peak, 4.0f) << k.name << " " << f;
        }
    }
    // Every cutoff above the limit gives the same section.
    ButLp above;
    ButLp farAbove;
    above->freq = 30000;
    farAbove->freq = 1e6f;
    for (float x : input) ASSERT_EQ(above(x), farAbove(x));
}
