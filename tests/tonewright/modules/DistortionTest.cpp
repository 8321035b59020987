// The waveshaper, the clipper, the bit crusher with its sample-and-hold, and the oversampled
// saturator: worked values, shapes over a range of inputs, hold lengths over long runs, and the
// saturator's response measured on offline renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>
#include <memory>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_bitcrush.h"
#include "Tonewright/Native/DSP/sp_clip.h"
#include "Tonewright/Native/DSP/sp_dist.h"
#include "Tonewright/Native/DSP/sp_fold.h"
#include "Tonewright/Native/DSP/sp_saturator.h"

namespace {

FX_SP_MODULE(Dist, sp_dist);
FX_SP_MODULE(Clip, sp_clip);
FX_SP_MODULE(Bitcrush, sp_bitcrush);
FX_SP_MODULE(Fold, sp_fold);
FX_SP_MODULE(Saturator, sp_saturator);

/// Lengths of the runs of equal consecutive values, first run excluded.
std::vector<int> holdLengths(const std::vector<float>& v) {
    std::vector<int> runs;
    int run = 1;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == v[i - 1]) {
            ++run;
        } else {
            runs.push_back(run);
            run = 1;
        }
    }
    if (!runs.empty()) runs.erase(runs.begin());
    return runs;
}

std::vector<float> ramp(std::size_t frames) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) v[i] = -0.9f + 1.8f * float(i) / float(frames);
    return v;
}

} // namespace

TEST(Distortion, DistDefaultsMapOneToAbout0305) {
    Dist d;
    EXPECT_EQ(d->pregain, 2.0f);
    EXPECT_FLOAT_EQ(d->postgain, 0.5f);
    EXPECT_NEAR(d(1.0f), 0.30517578 * std::tanh(13.1072), 1e-6);
    EXPECT_NEAR(d(1.0f), 0.305, 5e-4);
}

TEST(Distortion, DistWithoutShapesIsAScaledTanhAndOddSymmetric) {
    Dist d;
    d->pregain = 0.3f;
    d->postgain = 1.0f;
    const double g = double(0.3f) * 6.5536;
    for (float x = -1.5f; x <= 1.5f; x += 0.125f) {
        EXPECT_NEAR(d(x), 0.61035156 * std::tanh(double(x) * g), 2e-6) << x;
        EXPECT_EQ(d(x), -d(-x)) << x;
    }
}

TEST(Distortion, DistShapesMakeTheCurveAsymmetric) {
    Dist plain, positive, negative;
    plain->pregain = positive->pregain = negative->pregain = 0.2f;
    positive->positive_shape = 0.3f;
    negative->negative_shape = 0.3f;
    EXPECT_EQ(plain(0.5f), -plain(-0.5f));
    EXPECT_GT(positive(0.5f), plain(0.5f));
    EXPECT_GT(positive(0.5f), -positive(-0.5f) + 0.01f);
    EXPECT_GT(negative(-0.5f), plain(-0.5f));
    EXPECT_GT(std::fabs(negative(0.5f) + negative(-0.5f)), 0.01f);
}

// exp(x * g) overflows double for |x * g| above about 709, which made the quotient inf / inf; the
// output then stays on the curve's asymptote.
TEST(Distortion, DistLoudInputStaysOnTheCurve) {
    Dist d;
    for (float x : {60.0f, 1000.0f, 1e30f}) {
        EXPECT_FLOAT_EQ(d(x), 0.30517578f) << x;
        EXPECT_FLOAT_EQ(d(-x), -0.30517578f) << x;
    }
    d->positive_shape = 0.01f;
    d->negative_shape = 0.01f;
    for (float x : {60.0f, 200.0f}) {
        EXPECT_TRUE(std::isfinite(d(x))) << x;
        EXPECT_TRUE(std::isfinite(d(-x))) << x;
    }
}

// The exponentials come from a series of their own (four samples at a time in the block path),
// not the library's exp and cosh: against the curve computed here with those, every sample is
// within 1e-6 of full scale (-120 dBFS; relative to the value where it exceeds full scale), a
// result beyond a float or a NaN input gives 0 as before, the block path gives the one-sample path's bits, and
// without shapes the curve stays exactly odd.
TEST(Distortion, DistStaysWithinAMillionthOfItsCurve) {
    struct Setting {
        float pregain, postgain, pos, neg;
    };
    const Setting settings[] = {{2, 0.5f, 0, 0},     {0.3f, 1, 0, 0},   {10, 2, 0, 0},    {0.01f, 1, 0, 0},
                                {2, 0.5f, 0.3f, 0},  {2, 0.5f, 0, 0.3f}, {1, 1, 1, -1},   {5, 1, 2, 3},
                                {0.2f, 4, -2, 0.5f}};
    std::vector<float> in;
    for (int i = -20000; i <= 20000; ++i) in.push_back(float(i) / 20000.0f);        // full-scale sweep
    for (int i = -2000; i <= 2000; ++i) in.push_back(float(i) * 1e-7f);            // near silence
    for (int i = -400; i <= 400; ++i) in.push_back(float(i) * 0.25f);              // loud, up to 100
    for (float x : {0.0f, -0.0f, 1e-38f, 1e-45f, 27.0f, 54.0f, 1e4f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN})
        in.push_back(x);
    while (in.size() % 4 != 3) in.push_back(0.5f); // a tail past the last group of four
    for (const Setting& s : settings) {
        SCOPED_TRACE(::testing::Message() << s.pregain << " " << s.postgain << " " << s.pos << " " << s.neg);
        Dist d;
        d->pregain = s.pregain;
        d->postgain = s.postgain;
        d->positive_shape = s.pos;
        d->negative_shape = s.neg;
        std::vector<float> out(in.size());
        sp_dist_compute_block(d.ctx.get(), d.p, in.data(), out.data(), int(in.size()));
        const float g = float(double(s.pregain) * 6.5536), pos = float(double(s.pos) * 4.096),
                    neg = float(double(s.neg) * 4.096), h = float(double(s.postgain) * 0.61035156 * 0.5);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float x = in[i];
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(d(x))) << x;
            if (s.pos == 0 && s.neg == 0 && !std::isnan(x)) {
                ASSERT_EQ(d(-x), -out[i]) << x;
            }
            // The curve with the library's exp and cosh, and where they overflow the same quotient
            // divided through by exp(|x g|).
            const double xg = double(x * g);
            double y = (std::exp(double(x * (g + pos))) - std::exp(double(x * (neg - g)))) / std::cosh(xg) * double(h);
            if (!std::isfinite(y)) {
                const double e = std::exp(-2.0 * std::fabs(xg)), ep = std::exp(double(x * pos)),
                             en = std::exp(double(x * neg));
                y = (xg >= 0 ? 2.0 * (ep - en * e) / (1.0 + e) : 2.0 * (ep * e - en) / (e + 1.0)) * double(h);
            }
            if (!std::isfinite(float(y))) {
                ASSERT_EQ(out[i], 0.0f) << x;
                continue;
            }
            ASSERT_LE(std::fabs(double(out[i]) - y), 1e-6 * std::max(1.0, std::fabs(y))) << x;
        }
    }
}

TEST(Distortion, ClipKneeAndLimits) {
    Clip c;
    EXPECT_EQ(c->limit, 1.0f);
    EXPECT_FLOAT_EQ(c->k, float(std::numbers::pi / 2));
    c->limit = 0.5f;
    struct Case {
        float in;
        double out;
    };
    const Case cases[] = {{0.25f, std::sin(std::numbers::pi / 4) * 0.5},
                          {0.5f, 0.5},
                          {2.0f, 0.5},
                          {-0.5f, -0.5},
                          {-7.0f, -0.5},
                          {0.0f, 0.0},
                          {-0.1f, std::sin(-0.1 * std::numbers::pi) * 0.5}};
    for (const Case& k : cases) EXPECT_NEAR(c(k.in), k.out, 1e-7) << k.in;
    EXPECT_FLOAT_EQ(c->k, float(std::numbers::pi));
}

TEST(Distortion, BitcrushQuantisesToItsBitDepth) {
    for (float bits : {1.0f, 4.0f, 8.0f, 8.9f}) {
        Bitcrush b;
        b->bit_depth = bits;
        b->sample_rate = 44100;
        const auto out = fxtest::render(b, ramp(5000));
        const double steps = std::pow(2.0, std::floor(bits)); // outputs are multiples of 1 / 2^bits
        for (float y : out) ASSERT_NEAR(double(y) * steps, std::round(double(y) * steps), 1e-6) << bits;
    }
    Bitcrush fine;
    fine->bit_depth = 16;
    fine->sample_rate = 44100;
    const auto in = fxtest::whiteNoise(3000, 9);
    const auto out = fxtest::render(fine, in);
    EXPECT_EQ(out[0], 0.0f);
    for (std::size_t i = 1; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1.0 / 32768) << i;
}

TEST(Distortion, BitcrushHoldsForTheRateRatio) {
    struct Case {
        float rate;
        int hold;
    };
    for (const Case c : {Case{44100, 1}, Case{11025, 4}, Case{4410, 10}}) {
        Bitcrush b;
        b->bit_depth = 16;
        b->sample_rate = c.rate;
        const auto out = fxtest::render(b, ramp(2000));
        for (int run : holdLengths(out)) ASSERT_EQ(run, c.hold) << c.rate;
    }
}

// The block path: 2^floor(bit_depth) levels over -1 ... +1, a new input every sr / sample_rate
// samples (the first output 0), as a worked model; a NaN sample never reaches the output.
TEST(Distortion, BitcrushBlockQuantisesAndHolds) {
    struct Case {
        float bits;
        float rate;
    };
    for (const Case c : {Case{3, 44100}, Case{5.5f, 11025}, Case{12, 4410}, Case{1, 7000}}) {
        SCOPED_TRACE(c.bits);
        Bitcrush b;
        b->bit_depth = c.bits;
        b->sample_rate = c.rate;
        std::vector<float> in = fxtest::whiteNoise(1000, 4);
        std::vector<float> out(in.size());
        int done = 0;
        for (const int n : {1, 63, 64, 65, 300, 507}) { // blocks across the chunk size
            sp_bitcrush_compute_block(b.ctx.get(), b.p, in.data() + done, out.data() + done, n);
            done += n;
        }
        ASSERT_EQ(done, int(in.size()));
        const double levels = std::pow(2.0, std::floor(c.bits));
        const float increment = float(fxtest::kModuleRate) / c.rate; // the hold counts in floats
        float next = 0;
        double held = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (next < float(i)) {
                next += increment;
                held = (std::floor(levels * (double(in[i]) + 0.5)) / levels * 65536.0 - 32768.0) / 65536.0;
            }
            ASSERT_NEAR(out[i], held, 1e-6) << i;
        }
    }
    Bitcrush b;
    b->sample_rate = 44100;
    std::vector<float> in(16, 0.25f);
    in[5] = std::nanf("");
    std::vector<float> out(in.size());
    sp_bitcrush_compute_block(b.ctx.get(), b.p, in.data(), out.data(), int(in.size()));
    for (std::size_t i = 1; i < in.size(); ++i) EXPECT_EQ(out[i], i == 5 ? 0.0f : 0.25f) << i;
}

TEST(Distortion, FoldTakesAnInputEveryIncrementSamples) {
    Fold f;
    EXPECT_EQ(f->increment, 1000.0f);
    f->increment = 4;
    std::vector<float> in(20);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i + 1);
    const auto out = fxtest::render(f, in);
    const std::vector<float> expected = {0, 2, 2, 2, 2, 6, 6, 6, 6, 10, 10, 10, 10, 14, 14, 14, 14, 18, 18, 18};
    EXPECT_EQ(out, expected);
}

// Past 2^24 samples a float counter cannot tell neighbouring samples apart, and an int counter
// overflows after 2^31: the hold length must stay exact however long the module has run.
TEST(Distortion, FoldHoldLengthStaysExactOverLongRuns) {
    for (int start : {1 << 24, 1 << 26, INT_MAX - 10}) {
        for (float increment : {3.0f, 4.0f, 4.41f}) {
            Fold f;
            f->increment = increment;
            f->sample_index = start;
            f->next_index = float(start);
            std::vector<float> in(4000);
            for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i);
            const auto runs = holdLengths(fxtest::render(f, in));
            ASSERT_FALSE(runs.empty());
            for (int run : runs) {
                ASSERT_GE(run, int(std::floor(increment))) << start << " " << increment;
                ASSERT_LE(run, int(std::ceil(increment))) << start << " " << increment;
            }
        }
    }
}

TEST(Distortion, SaturatorIsNearlyLinearForSmallSignals) {
    Saturator s;
    EXPECT_EQ(s->drive, 1.0f);
    EXPECT_EQ(s->dc_offset, 0.0f);
    auto make = fxtest::maker<Saturator>([](sp_saturator&) {});
    EXPECT_NEAR(fxtest::responseDb(make, 1000, 0.001), 0.0, 0.3);
    EXPECT_NEAR(fxtest::responseDb(make, 100, 0.001), 0.0, 0.3);
}

TEST(Distortion, SaturatorCompressesLoudSignalsAndRemovesDc) {
    auto loud = fxtest::maker<Saturator>([](sp_saturator& p) { p.drive = 20; });
    // x / (1 + |x|) never exceeds 1: a drive of 20 on a full-scale sine cannot give +26 dB.
    EXPECT_LT(fxtest::responseDb(loud, 500, 1.0), 3.0);

    Saturator offset;
    offset->dc_offset = 0.5f;
    const auto out = fxtest::render(offset, fxtest::sine(1000, 3 * 44100, 0.3));
    double mean = 0;
    for (std::size_t i = 2 * 44100; i < out.size(); ++i) mean += out[i];
    mean /= double(out.size() - 2 * 44100);
    EXPECT_NEAR(mean, 0.0, 1e-3);
    // The offset makes the curve asymmetric: a second harmonic appears.
    EXPECT_GT(kxtest::toneAmplitude(out, 44100, 2000, 2 * 44100), 1e-3);
}
