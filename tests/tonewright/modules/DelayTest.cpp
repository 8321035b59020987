// The delay lines: lengths from their times, the delays they give (against the input itself and
// the cubic interpolation written out here), wrapping, crossfades, reversed chunks, lines that
// would be empty, hostile parameters, and the block paths against the one-sample computes.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_delay.h"
#include "Tonewright/Native/DSP/sp_time.h"
#include "tests/support/RenderGuard.hpp"

namespace delay_modules_test {

using moduletest::SpContext;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

/// A module record with its context; render() runs the one-sample compute over a signal.
template <class T, int (*Create)(T**), int (*Destroy)(T**), int (*Compute)(sp_data*, T*, float*, float*)>
struct Module {
    SpContext ctx;
    T* p = nullptr;
    explicit Module(int rate) : ctx(rate) { Create(&p); }
    ~Module() { Destroy(&p); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    T* operator->() const { return p; }
    float operator()(float x) {
        float y = 0;
        Compute(ctx.get(), p, &x, &y);
        return y;
    }
    std::vector<float> render(const std::vector<float>& in) {
        std::vector<float> out(in.size());
        const kxtest::RenderThread rendering;
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = (*this)(in[i]);
        return out;
    }
};

struct Delay : Module<sp_delay, sp_delay_create, sp_delay_destroy, sp_delay_compute> {
    explicit Delay(float time, int rate = moduletest::kModuleRate) : Module(rate) { sp_delay_init(ctx, p, time); }
};
struct VDelay : Module<sp_vdelay, sp_vdelay_create, sp_vdelay_destroy, sp_vdelay_compute> {
    explicit VDelay(float maxDelay, int rate = moduletest::kModuleRate) : Module(rate) {
        sp_vdelay_init(ctx, p, maxDelay);
    }
};
struct SmoothDelay : Module<sp_smoothdelay, sp_smoothdelay_create, sp_smoothdelay_destroy, sp_smoothdelay_compute> {
    SmoothDelay(float maxDelay, unsigned fade, int rate) : Module(rate) {
        sp_smoothdelay_init(ctx, p, maxDelay, fade);
    }
};
struct SDelay : Module<sp_sdelay, sp_sdelay_create, sp_sdelay_destroy, sp_sdelay_compute> {
    explicit SDelay(int size) : Module(moduletest::kModuleRate) { sp_sdelay_init(ctx, p, size); }
};
struct Reverse : Module<sp_reverse, sp_reverse_create, sp_reverse_destroy, sp_reverse_compute> {
    explicit Reverse(float time, int rate = moduletest::kModuleRate) : Module(rate) {
        sp_reverse_init(ctx, p, time);
    }
};

/// x[n - d], 0 before the start.
float delayed(const std::vector<float>& x, std::size_t n, std::size_t d) { return n >= d ? x[n - d] : 0.0f; }

/// The published cubic interpolation at fraction f over x-1, x0, x1, x2, in double.
double cubic(double f, double xm1, double x0, double x1, double x2) {
    const double a2 = (f * f - 1) / 6;
    double a1 = (f + 1) / 2;
    const double am1 = a1 - 1 - a2;
    const double a0 = 3 * a2 - f;
    a1 -= 3 * a2;
    return (am1 * xm1 + a0 * x0 + a1 * x1 + a2 * x2) * f + x0;
}

// ---- sp_delay ----

struct LengthCase {
    int rate;
    float time;
    uint32_t samples;
};

TEST(DelayFixed, HoldsTheRoundedSampleCountAndAtLeastOne) {
    const LengthCase cases[] = {
        {44100, 0.5f, 22050},  {44100, 0.1f, 4410},  {4, 0.625f, 3}, // 2.5 rounds away from zero
        {4, 0.375f, 2},        {4, 0.125f, 1},       {44100, 1e-6f, 1}, // 0.04 samples: one
        {44100, 0.0f, 1},      {44100, -1.0f, 1},    {44100, kNaN, 1},
        {44100, 1e30f, SP_MAX_BUFFER_SAMPLES},
    };
    for (const LengthCase& c : cases) {
        Delay d(c.time, c.rate);
        EXPECT_EQ(d->buffer_length, c.samples) << c.rate << " Hz, " << c.time << " s";
        EXPECT_EQ(d->buffer.size, uint64_t(c.samples) * sizeof(float));
        EXPECT_EQ(d->feedback, 0.0f);
    }
}

TEST(DelayFixed, DelaysByItsLengthAndFeedsBack) {
    for (float feedback : {0.0f, 0.5f, -0.9f}) {
        Delay d(0.001f); // 44.1 samples: 44
        d->feedback = feedback;
        const auto in = noise(1000, 3);
        const auto out = d.render(in);
        // y[n] = v[n - 44] with v[n] = x[n] + feedback * y[n].
        std::vector<float> v(in.size());
        for (std::size_t n = 0; n < in.size(); ++n) {
            const float y = n >= 44 ? v[n - 44] : 0.0f;
            v[n] = in[n] + y * feedback;
            ASSERT_EQ(out[n], y) << feedback << " at " << n;
        }
    }
}

// A time that rounds to no sample gives a line of one sample: a delay of one sample.
TEST(DelayFixed, ATimeOfNoSampleDelaysByOne) {
    for (float time : {0.0f, 1e-7f, -0.25f, kNaN}) {
        Delay d(time);
        const auto in = noise(64, 4);
        const auto out = d.render(in);
        for (std::size_t n = 0; n < in.size(); ++n) ASSERT_EQ(out[n], delayed(in, n, 1)) << time;
    }
}

// A NaN feedback stores silence in the line instead of NaN, so the line recovers.
TEST(DelayFixed, NonFiniteFeedbackDoesNotPoisonTheLine) {
    Delay d(0.001f);
    const auto in = noise(400, 5);
    std::vector<float> out;
    out.reserve(1000);
    {
        const kxtest::RenderThread rendering;
        for (std::size_t n = 0; n < in.size(); ++n) {
            d->feedback = n >= 50 && n < 150 ? kNaN : (n < 300 ? 1e30f : 0.0f);
            out.push_back(d(in[n]));
        }
    }
    for (float y : out) ASSERT_TRUE(std::isfinite(y));
    for (std::size_t n = 344; n < in.size(); ++n) ASSERT_EQ(out[n], in[n - 44]) << n;
}

// ---- sp_vdelay ----

TEST(DelayVariable, InitWorkedFields) {
    VDelay v(0.5f);
    EXPECT_EQ(v->length, 22050);
    EXPECT_EQ(v->buf.size, 22051u * sizeof(float));
    EXPECT_EQ(v->delay, 0.25f);
    EXPECT_EQ(v->sample_rate, 44100.0f);
    EXPECT_EQ(v->feedback, 0.0f);
    EXPECT_EQ(v->write_pos, 0);
    for (float maxDelay : {0.0f, -1.0f, kNaN}) EXPECT_EQ(VDelay(maxDelay)->length, 1) << maxDelay;
    EXPECT_EQ(VDelay(1e30f)->length, int(SP_MAX_BUFFER_SAMPLES));
}

// The write precedes the read: a delay of 0 returns the current input (with feedback, the
// input plus the fed-back output).
TEST(DelayVariable, DelayZeroPassesTheInput) {
    const auto in = noise(500, 6);
    VDelay v(0.1f);
    v->delay = 0;
    EXPECT_EQ(v.render(in), in);

    VDelay fed(0.1f);
    fed->delay = 0;
    fed->feedback = 0.5f;
    const auto out = fed.render(in);
    float last = 0;
    for (std::size_t n = 0; n < in.size(); ++n) {
        last = in[n] + 0.5f * last;
        ASSERT_EQ(out[n], last) << n;
    }
}

// At 1000 Hz a delay of 10.25 ms is 10.25 samples: the cubic through x[n-12] ... x[n-9] at 0.75.
TEST(DelayVariable, FractionalDelayIsTheCubicInterpolation) {
    VDelay v(0.1f, 1000);
    v->delay = 0.01025f;
    const auto in = noise(600, 7);
    const auto out = v.render(in);
    for (std::size_t n = 20; n < in.size(); ++n) {
        const double expected = cubic(0.75, in[n - 12], in[n - 11], in[n - 10], in[n - 9]);
        ASSERT_NEAR(out[n], expected, 2e-6) << n;
    }
    // A delay that changes every sample is read at once: 10.25 and 3.5 samples in turn.
    VDelay changing(0.1f, 1000);
    std::vector<float> alternating(in.size());
    {
        const kxtest::RenderThread rendering;
        for (std::size_t n = 0; n < in.size(); ++n) {
            changing->delay = n % 2 == 0 ? 0.01025f : 0.0035f;
            alternating[n] = changing(in[n]);
        }
    }
    for (std::size_t n = 20; n < in.size(); ++n) {
        const double expected = n % 2 == 0 ? cubic(0.75, in[n - 12], in[n - 11], in[n - 10], in[n - 9])
                                           : cubic(0.5, in[n - 5], in[n - 4], in[n - 3], in[n - 2]);
        ASSERT_NEAR(alternating[n], expected, 2e-6) << n;
    }
    // Whole samples give the input back.
    VDelay whole(0.1f, 1000);
    whole->delay = 0.037f;
    const auto wholeOut = whole.render(in);
    for (std::size_t n = 0; n < in.size(); ++n) ASSERT_NEAR(wholeOut[n], delayed(in, n, 37), 1e-6) << n;
}

// The ring holds trunc(sr * max_delay) samples; longer delays (and negative ones) wrap around it.
TEST(DelayVariable, ADelayBeyondTheRingWraps) {
    struct Case {
        float delay;
        std::size_t samples; // the delay within the ring of 100
    };
    for (const Case c : {Case{0.125f, 25}, Case{0.1f, 0}, Case{0.399f, 99}, Case{-0.03f, 70}, Case{1000.0f, 0}}) {
        VDelay v(0.1f, 1000);
        v->delay = c.delay;
        const auto in = noise(700, 8);
        const auto out = v.render(in);
        for (std::size_t n = 300; n < in.size(); ++n) ASSERT_NEAR(out[n], in[n - c.samples], 1e-6) << c.delay << " at " << n;
    }
    // Far beyond the ring the position is still exact: 1e7 s at 1000 Hz is 1e10 samples, 0 mod 100.
    VDelay far(0.1f, 1000);
    far->delay = 1e7f;
    const auto in = noise(300, 9);
    const auto out = far.render(in);
    const double samples = double(-(1000.0 * double(1e7f)));
    ASSERT_EQ(std::fmod(samples, 100.0), 0.0);
    for (std::size_t n = 0; n < in.size(); ++n) ASSERT_NEAR(out[n], in[n], 1e-6) << n;
}

// A ring of three samples or fewer interpolates linearly.
TEST(DelayVariable, ShortRingInterpolatesLinearly) {
    VDelay v(0.003f, 1000);
    ASSERT_EQ(v->length, 3);
    v->delay = 0.0015f; // 1.5 samples
    const auto in = noise(50, 10);
    const auto out = v.render(in);
    for (std::size_t n = 2; n < in.size(); ++n) ASSERT_NEAR(out[n], 0.5 * (in[n - 2] + in[n - 1]), 1e-6) << n;
}

TEST(DelayVariable, ResetEmptiesTheRingAndKeepsTheLastOutput) {
    VDelay v(0.1f, 1000);
    v->delay = 0.01f;
    v.render(noise(77, 11));
    const float last = v->last_out;
    ASSERT_NE(last, 0.0f);
    sp_vdelay_reset(v.ctx, v.p);
    EXPECT_EQ(v->write_pos, 0);
    EXPECT_EQ(v->last_out, last);
    const float* ring = static_cast<const float*>(v->buf.data);
    for (int i = 0; i < v->length; ++i) ASSERT_EQ(ring[i], 0.0f) << i;
    for (int n = 0; n < 10; ++n) ASSERT_EQ(v(1.0f), 0.0f) << n;
}

// A delay or feedback that is not finite silences the output, and the line plays on.
TEST(DelayVariable, NonFiniteParametersSilenceAndRecover) {
    VDelay v(0.1f, 1000);
    const auto in = noise(400, 12);
    std::vector<float> out;
    out.reserve(1000);
    {
        const kxtest::RenderThread rendering;
        for (std::size_t n = 0; n < in.size(); ++n) {
            v->delay = n >= 40 && n < 80 ? kNaN : (n >= 80 && n < 120 ? 1e38f : 0.005f);
            v->feedback = n >= 120 && n < 200 ? kNaN : 0.0f;
            out.push_back(v(in[n]));
            if (n >= 40 && n < 120) {
                ASSERT_EQ(out.back(), 0.0f) << n;
            }
        }
    }
    for (float y : out) ASSERT_TRUE(std::isfinite(y));
    for (std::size_t n = 300; n < in.size(); ++n) ASSERT_NEAR(out[n], in[n - 5], 1e-6) << n;
}

// ---- sp_smoothdelay ----

TEST(DelaySmooth, FirstComputeCrossfadesTwoEqualLines) {
    SmoothDelay s(0.1f, 64, 1000);
    EXPECT_EQ(s->max_length, 100);
    EXPECT_EQ(s->last_delay, -1.0f);
    EXPECT_EQ(s->delay, 0.05f);
    EXPECT_EQ(s->current, 0);
    EXPECT_EQ(s->buf1.size, 101u * sizeof(float));
    EXPECT_EQ(s->buf2.size, 101u * sizeof(float));
    s->delay = 0.03f;
    const auto in = noise(200, 13);
    std::vector<float> out;
    out.reserve(1000);
    {
        const kxtest::RenderThread rendering;
        out.push_back(s(in[0]));
        EXPECT_EQ(s->length1, 30);
        EXPECT_EQ(s->length2, 30);
        EXPECT_EQ(s->current, 1);
        EXPECT_EQ(s->counter, 63);
        EXPECT_EQ(s->last_delay, 0.03f);
        for (std::size_t n = 1; n < in.size(); ++n) out.push_back(s(in[n]));
    }
    for (std::size_t n = 0; n < in.size(); ++n) ASSERT_NEAR(out[n], delayed(in, n, 30), 1e-6) << n;
}

// A new time during a crossfade waits for it to end; then the line not heard takes it and the
// output fades from the old line (weight counter / fade_length) to the new.
TEST(DelaySmooth, AChangeDuringACrossfadeWaitsForItsEnd) {
    SmoothDelay s(0.1f, 64, 1000);
    s->delay = 0.03f;
    const auto in = noise(600, 14);
    std::vector<float> out;
    out.reserve(1000);
    const kxtest::RenderThread rendering;
    for (std::size_t n = 0; n < 10; ++n) out.push_back(s(in[n]));
    s->delay = 0.02f;
    for (std::size_t n = 10; n < 64; ++n) {
        out.push_back(s(in[n]));
        ASSERT_EQ(s->length1, 30);
        ASSERT_EQ(s->length2, 30);
        ASSERT_EQ(s->current, 1);
        ASSERT_EQ(s->counter, 63 - int(n));
    }
    out.push_back(s(in[64])); // the first crossfade is over: line 2 takes the new time
    EXPECT_EQ(s->length1, 30);
    EXPECT_EQ(s->length2, 20);
    EXPECT_EQ(s->current, 0);
    EXPECT_EQ(s->counter, 63);
    EXPECT_NEAR(out[64], in[64 - 30], 1e-6); // weight 1 on the line heard before
    for (std::size_t n = 65; n < in.size(); ++n) out.push_back(s(in[n]));
    for (std::size_t n = 64 + 64 + 20; n < in.size(); ++n) ASSERT_NEAR(out[n], in[n - 20], 1e-6) << n;
}

// Without a crossfade (length 0) the new line is heard at once, and the weight is never 0 / 0.
TEST(DelaySmooth, NoFadeSwitchesAtOnce) {
    SmoothDelay s(0.1f, 0, 1000);
    s->delay = 0.04f;
    const auto in = noise(300, 15);
    const auto first = s.render(std::vector<float>(in.begin(), in.begin() + 100));
    for (std::size_t n = 0; n < first.size(); ++n) ASSERT_EQ(first[n], delayed(in, n, 40)) << n;
    s->delay = 0.01f;
    float y = s(in[100]);
    EXPECT_EQ(s->length2, 10);
    EXPECT_TRUE(std::isfinite(y));
    for (std::size_t n = 101; n < in.size(); ++n) y = s(in[n]);
    EXPECT_EQ(y, in[in.size() - 1 - 10]);
}

// A time that is not finite is ignored; a time below one sample gives one; a time beyond the
// lines gives their length; a NaN feedback does not poison them.
TEST(DelaySmooth, HostileTimesAndFeedback) {
    struct Case {
        float delay;
        int length;
    };
    for (const Case c : {Case{kNaN, 50}, Case{std::numeric_limits<float>::infinity(), 50}, Case{0.0f, 1},
                         Case{-0.5f, 1}, Case{1e30f, 100}}) {
        SmoothDelay s(0.1f, 8, 1000);
        s->delay = c.delay;
        s->feedback = kNaN;
        const auto out = s.render(noise(300, 16));
        EXPECT_EQ(s->length1, c.length) << c.delay;
        for (float y : out) ASSERT_TRUE(std::isfinite(y)) << c.delay;
    }
    for (float maxDelay : {0.0f, kNaN, -1.0f}) {
        SmoothDelay s(maxDelay, 8, 1000);
        EXPECT_EQ(s->length1, 1);
        EXPECT_EQ(s->length2, 1);
        s->delay = 5.0f;
        const auto in = noise(50, 17);
        const auto out = s.render(in);
        for (std::size_t n = 10; n < in.size(); ++n) ASSERT_EQ(out[n], in[n - 1]) << maxDelay;
    }
    SmoothDelay huge(0.1f, UINT_MAX, 1000);
    EXPECT_EQ(huge->fade_length, INT_MAX);
}

// ---- sp_sdelay ----

TEST(DelayWhole, DelaysByItsSizeAndAtLeastOneSample) {
    struct Case {
        int size;
        int held;
    };
    for (const Case c : {Case{1, 1}, Case{5, 5}, Case{300, 300}, Case{0, 1}, Case{-3, 1}}) {
        SDelay d(c.size);
        EXPECT_EQ(d->size, c.held);
        const auto in = noise(700, 18);
        const auto out = d.render(in);
        for (std::size_t n = 0; n < in.size(); ++n) ASSERT_EQ(out[n], delayed(in, n, std::size_t(c.held))) << c.size;
    }
    EXPECT_EQ(SDelay(INT_MAX)->size, int(SP_MAX_BUFFER_SAMPLES));
}

TEST(DelayWhole, DestroyWithoutInitAndInitTwice) {
    sp_sdelay* d = nullptr;
    sp_sdelay_create(&d);
    EXPECT_EQ(d->size, 0);
    EXPECT_EQ(sp_sdelay_destroy(&d), 1);
    SDelay twice(10);
    sp_sdelay_init(twice.ctx, twice.p, 3); // the first buffer is freed (the leak checker sees it)
    const auto in = noise(20, 19);
    const auto out = twice.render(in);
    for (std::size_t n = 0; n < in.size(); ++n) ASSERT_EQ(out[n], delayed(in, n, 3));
}

// ---- sp_reverse ----

TEST(DelayReverse, LengthIsAQuarterOfTheTruncatedEighths) {
    const LengthCase cases[] = {
        {44100, 0.5f, 44100}, {44100, 0.0001f, 8}, // 35.28 eighths: 35 / 4 = 8
        {1000, 0.002f, 4},    {44100, 0.0f, 1},    {44100, -2.0f, 1},
        {44100, kNaN, 1},     {44100, 1e30f, SP_MAX_BUFFER_SAMPLES},
    };
    for (const LengthCase& c : cases) {
        Reverse r(c.time, c.rate);
        EXPECT_EQ(r->length, c.samples) << c.rate << " Hz, " << c.time << " s";
        EXPECT_EQ(r->buf.size, uint64_t(c.samples) * sizeof(float));
    }
}

// The read of position j meets the write of position length - 1 - j: each half of the line (a
// chunk of about the time) comes out reversed during the next half. At 0.5 s and 44100 Hz the line
// holds 44100 samples and reverses chunks of 22050.
TEST(DelayReverse, ReversesEachHalfDuringTheNext) {
    for (const auto& [time, rate, length] : {std::tuple{0.5f, 44100, std::size_t(44100)},
                                             std::tuple{0.002f, 1000, std::size_t(4)},
                                             std::tuple{0.0001f, 44100, std::size_t(8)}}) {
        Reverse r(time, rate);
        ASSERT_EQ(r->length, length);
        const std::size_t half = length / 2;
        const auto in = noise(5 * half + 3, 20);
        const auto out = r.render(in);
        for (std::size_t n = 0; n < half; ++n) ASSERT_EQ(out[n], 0.0f);
        for (std::size_t n = half; n < in.size(); ++n) {
            const std::size_t chunk = n / half - 1;
            ASSERT_EQ(out[n], in[chunk * half + half - 1 - n % half]) << time << " at " << n;
        }
    }
    // A line of one sample delays by one.
    Reverse one(0.0f);
    const auto in = noise(30, 21);
    const auto out = one.render(in);
    for (std::size_t n = 0; n < in.size(); ++n) ASSERT_EQ(out[n], delayed(in, n, 1));
}

// ---- block paths ----

/// Renders `in` in blocks of the given lengths (every other one in place), calling `between`
/// before each block, through the block function and through the one-sample compute on a twin;
/// outputs and records agree bit for bit.
template <class M, class Block, class Between, class Same>
void compareBlockPath(M& blocks, M& samples, Block block, const std::vector<float>& in, Between between, Same same) {
    std::vector<float> viaBlocks(in.size()), viaSamples(in.size());
    const int lengths[] = {1, 64, 7, 300, 0, 33, 128, 2, 500};
    std::size_t at = 0;
    int k = 0;
    while (at < in.size()) {
        const kxtest::RenderThread rendering;
        const std::size_t n = std::min(std::size_t(lengths[k % 9]), in.size() - at);
        between(blocks, k);
        between(samples, k);
        if (k % 2 == 0) {
            std::memcpy(viaBlocks.data() + at, in.data() + at, n * sizeof(float));
            block(blocks.ctx.get(), blocks.p, viaBlocks.data() + at, viaBlocks.data() + at, int(n));
        } else {
            block(blocks.ctx.get(), blocks.p, in.data() + at, viaBlocks.data() + at, int(n));
        }
        for (std::size_t i = at; i < at + n; ++i) viaSamples[i] = samples(in[i]);
        at += n;
        ++k;
    }
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(std::memcmp(&viaBlocks[i], &viaSamples[i], sizeof(float)), 0) << i;
    same(blocks, samples);
}

const float kBlockParameters[] = {0.0f, 0.5f, -0.7f, kNaN, 1e30f, 0.99f, 0.25f};

TEST(DelayBlockPath, FixedDelayMatchesTheOneSampleCompute) {
    Delay a(0.003f), b(0.003f);
    compareBlockPath(a, b, sp_delay_compute_block, noise(3000, 22),
                     [](Delay& d, int k) { d->feedback = kBlockParameters[k % 7]; },
                     [](Delay& x, Delay& y) {
                         EXPECT_EQ(x->buffer_pos, y->buffer_pos);
                         EXPECT_EQ(std::memcmp(x->buffer.data, y->buffer.data, x->buffer.size), 0);
                     });
}

TEST(DelayBlockPath, VariableDelayMatchesTheOneSampleCompute) {
    VDelay a(0.01f), b(0.01f);
    const float delays[] = {0.0f, 0.0023f, 0.02f, kNaN, 0.00999f, -0.004f, 1e30f, 0.0051f, 3e-5f, 0.0001f};
    compareBlockPath(a, b, sp_vdelay_compute_block, noise(3000, 23),
                     [&](VDelay& v, int k) {
                         v->delay = delays[k % 10];
                         v->feedback = kBlockParameters[k % 7];
                     },
                     [](VDelay& x, VDelay& y) {
                         EXPECT_EQ(x->write_pos, y->write_pos);
                         EXPECT_EQ(std::memcmp(&x->last_out, &y->last_out, sizeof(float)), 0);
                         EXPECT_EQ(std::memcmp(x->buf.data, y->buf.data, x->buf.size), 0);
                     });
}

TEST(DelayBlockPath, WholeSampleDelayMatchesTheOneSampleCompute) {
    SDelay a(37), b(37);
    auto in = noise(2000, 24);
    in[100] = kNaN;
    compareBlockPath(a, b, sp_sdelay_compute_block, in, [](SDelay&, int) {},
                     [](SDelay& x, SDelay& y) {
                         EXPECT_EQ(x->pos, y->pos);
                         EXPECT_EQ(std::memcmp(x->buf, y->buf, sizeof(float) * std::size_t(x->size)), 0);
                     });
}

} // namespace delay_modules_test
