// Control modules: the level follower, random generators, portamento, range mappers, the
// crossfade and the waveset repeater.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_control.h"

using kxtest::kModuleRate;
using kxtest::SpContext;

namespace {

// The module keeps its state between calls, so a second render goes on where the first one stopped
// unless init runs in between. Callers pass get() because Module is deduced from a raw pointer,
// and deduction does not use the conversion operator of Owned.
template <class Module, class Compute>
std::vector<float> renderWith(sp_data* sp, Module* m, Compute compute, std::size_t frames,
                              const std::function<float(std::size_t)>& input) {
    return kxtest::renderFrames(frames, [&](std::size_t i) {
        float in = input(i);
        float v = 0;
        compute(sp, m, &in, &v);
        return v;
    });
}

// Input for the generators, whose compute takes an input pointer like the others.
float zero(std::size_t) { return 0; }

/// Largest difference between neighbouring samples.
float largestStep(const std::vector<float>& v) {
    // Stays 0 for a signal of fewer than two samples.
    float step = 0;
    for (std::size_t i = 1; i < v.size(); ++i) step = std::max(step, std::abs(v[i] - v[i - 1]));
    return step;
}

} // namespace

TEST(ControlRms, FollowsTheLevelOfItsInput) {
    SpContext sp;
    auto rms = KX_OWNED(rms);
    sp_rms_init(sp, rms);
    // A constant 1: the square rises as a 10 Hz one-pole low-pass does.
    auto out = renderWith(sp, rms.get(), sp_rms_compute, kModuleRate, [](std::size_t) { return 1.0f; });
    // The time constant of a 10 Hz one-pole is about 0.0159 s, or 701 whole samples. By then the
    // filtered square has reached 1 - 1/e, about 0.632. The output is its root, so it is squared
    // again before comparing.
    const double tau = 1 / (2 * std::numbers::pi * 10);
    const auto at = static_cast<std::size_t>(tau * kModuleRate);
    EXPECT_NEAR(out[at] * out[at], 1 - std::exp(-1.0), 0.02);
    EXPECT_NEAR(out.back(), 1.0, 1e-4);
    // A sine of amplitude 0.5 reads 0.5 / sqrt(2).
    sp_rms_init(sp, rms);
    // The mean square is 0.125 and its root about 0.354. The tolerance leaves room for the small
    // 2000 Hz ripple that the low-pass lets through from the squared sine.
    out = renderWith(sp, rms.get(), sp_rms_compute, kModuleRate, [](std::size_t i) {
        return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / kModuleRate));
    });
    EXPECT_NEAR(out.back(), 0.5 / std::sqrt(2.0), 0.005);
}

TEST(ControlRandom, HeldValuesChangeEveryHoldPeriod) {
    SpContext sp;
    auto randh = KX_OWNED(randh);
    sp_randh_init(sp, randh);
    randh->min = -2;
    randh->max = 2;
    // Ten holds of 4411 samples contain nine inner boundaries. Eight changes are enough below,
    // since two equal draws in a row would hide one.
    const auto out = renderWith(sp, randh.get(), sp_randh_compute, 10 * 4411, zero);
    std::vector<std::size_t> changes;
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i] != out[i - 1]) changes.push_back(i);
    ASSERT_FALSE(changes.empty());
    for (std::size_t c : changes) EXPECT_EQ(c % 4411, 0u) << c;
    EXPECT_GE(changes.size(), 8u);
    // The range is half open: the minimum may be drawn, the maximum may not.
    for (float v : out) {
        ASSERT_GE(v, -2.0f);
        ASSERT_LT(v, 2.0f);
    }
    randh->freq = 0; // a new value every sample from the next draw on
    const auto fast = renderWith(sp, randh.get(), sp_randh_compute, 4411 + 10, zero);
    // This render continues the earlier state, so a hold at the old rate may fill its first 4411
    // samples. The compared pair lies beyond that.
    EXPECT_NE(fast[4411 + 5], fast[4411 + 6]);
}

TEST(ControlRandom, InterpolatedValuesAreStraightLinesBetweenRandomPoints) {
    SpContext sp;
    auto randi = KX_OWNED(randi);
    sp_randi_init(sp, randi);
    randi->min = 1;
    randi->max = 3;
    const auto out = renderWith(sp, randi.get(), sp_randi_compute, 4 * kModuleRate, zero);
    // A segment lasts 2^24 / trunc(3 * 2^24 / sr) samples; inside it the slope is constant.
    const double segment = 16777216.0 / std::trunc(3 * static_cast<float>(16777216.0 / kModuleRate));
    std::vector<std::size_t> corners; // a corner bends two neighbouring differences
    for (std::size_t i = 2; i < out.size(); ++i) {
        ASSERT_GE(out[i], 1.0f);
        ASSERT_LE(out[i], 3.0f);
        // The second difference is zero along a straight line apart from rounding, so a value
        // above the threshold marks a change of slope.
        const double curvature = (out[i] - out[i - 1]) - (out[i - 1] - out[i - 2]);
        if (std::abs(curvature) > 1e-5 && (corners.empty() || i - corners.back() > 2)) corners.push_back(i);
    }
    ASSERT_GE(corners.size(), 6u);
    for (std::size_t k = 1; k < corners.size(); ++k) {
        // A corner with hardly any bend goes unnoticed, and the gap then spans two segments or
        // more. Only a whole number of segments is therefore required, within three samples.
        const double segments = static_cast<double>(corners[k] - corners[k - 1]) / segment;
        EXPECT_NEAR(segments, std::round(segments), 3 / segment) << corners[k];
    }

    auto still = KX_OWNED(randi);
    sp_randi_init(sp, still);
    // With a rate of 0 the line never advances, so every output must equal the point it starts
    // from.
    still->rate = 0;
    const auto flat = renderWith(sp, still.get(), sp_randi_compute, 1000, zero);
    for (float v : flat) ASSERT_EQ(v, still->start_value);
}

TEST(ControlRandom, SplineAndJitterStaySmoothAndInRange) {
    SpContext sp;
    auto spline = KX_OWNED(rspline);
    sp_rspline_init(sp, spline);
    spline->rate_min = 5;
    spline->rate_max = 10;
    const auto curve = renderWith(sp, spline.get(), sp_rspline_compute, 4 * kModuleRate, zero);
    for (float v : curve) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, -1.5f); // min - (max - min), with the cubic's overshoot
        ASSERT_LE(v, 1.5f);
    }
    // A jump where one curve segment meets the next would stand out as a large step between
    // neighbours.
    EXPECT_LT(largestStep(curve), 0.01f);

    auto jitter = KX_OWNED(jitter);
    sp_jitter_init(sp, jitter);
    jitter->amp = 2;
    const auto wander = renderWith(sp, jitter.get(), sp_jitter_compute, 4 * kModuleRate, zero);
    for (float v : wander) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 2.0f);
    }
    EXPECT_LT(largestStep(wander), 0.001f);
    // A constant output would pass the range and smoothness checks, so some real movement is asked
    // for as well.
    EXPECT_GT(*std::max_element(wander.begin(), wander.end()) - *std::min_element(wander.begin(), wander.end()), 0.1f);
}

TEST(ControlPortamento, CoversHalfTheDistanceInTheHalfTime) {
    SpContext sp;
    auto port = KX_OWNED(port);
    sp_port_init(sp, port, 0.1f);
    // The half time of 0.1 s is 4410 samples. From 0 towards 2 the output is 1 after 4410 samples
    // and 1.5 after 8820, and 9000 frames cover both points.
    const auto out = renderWith(sp, port.get(), sp_port_compute, 9000, [](std::size_t) { return 2.0f; });
    // Multiplying by this coefficient 4410 times halves the remaining distance.
    EXPECT_FLOAT_EQ(port->c2, static_cast<float>(std::pow(2.0, -1.0 / 4410)));
    EXPECT_NEAR(out[4409], 1.0, 1e-3);
    EXPECT_NEAR(out[8819], 1.5, 1e-3);

    float level = -1;
    // The level was about 1.5 before. With the state put at -1 and an input of -1 there is nothing
    // left to glide, so the very next output must be -1.
    sp_port_reset(sp, port, &level);
    float in = -1;
    float v = 0;
    sp_port_compute(sp, port, &in, &v);
    EXPECT_FLOAT_EQ(v, -1.0f);

    port->half_time = 0; // follows the input at once
    in = 5;
    sp_port_compute(sp, port, &in, &v);
    EXPECT_EQ(v, 5.0f);
}

TEST(ControlMapping, ScaleBiscaleAndCrossfade) {
    SpContext sp;
    auto scale = KX_OWNED(scale);
    sp_scale_init(sp, scale);
    auto biscale = KX_OWNED(biscale);
    sp_biscale_init(sp, biscale);
    biscale->min = 100;
    biscale->max = 200;
    // The scaler keeps its init range and maps 0..1 onto -1..1, so 0.5 gives -1 + 0.5 * 2 = 0. The
    // other maps -1..1 onto 100..200, so 0.5 gives 100 + 0.75 * 100 = 175. The input -1 lies
    // outside the first range and gives -3: nothing is clamped.
    struct Case {
        float in;
        float scaled;
        float biscaled;
    } cases[] = {{0, -1, 150}, {0.5f, 0, 175}, {1, 1, 200}, {-1, -3, 100}};
    for (const Case& c : cases) {
        float in = c.in;
        float a = 0;
        float b = 0;
        sp_scale_compute(sp, scale, &in, &a);
        sp_biscale_compute(sp, biscale, &in, &b);
        EXPECT_FLOAT_EQ(a, c.scaled) << c.in;
        EXPECT_FLOAT_EQ(b, c.biscaled) << c.in;
    }

    auto fade = KX_OWNED(crossfade);
    sp_crossfade_init(sp, fade);
    float one = 1;
    float two = 2;
    float out = 0;
    // The mix is linear: at 0.25 the result is 0.75 * 1 + 0.25 * 2 = 1.25.
    for (auto [mix, expected] : {std::pair{0.0f, 1.0f}, {0.25f, 1.25f}, {0.5f, 1.5f}, {1.0f, 2.0f}}) {
        fade->mix = mix;
        sp_crossfade_compute(sp, fade, &one, &two, &out);
        EXPECT_FLOAT_EQ(out, expected) << mix;
    }
}

TEST(ControlWaveset, OneRepeatPassesTheInputThrough) {
    // Left at its default (never set by the caller) the repeat count is 1.
    SpContext sp;
    auto ws = KX_OWNED(waveset);
    sp_waveset_init(sp, ws, 0.05f);
    // The amplitude grows with every sample, so a cycle that was repeated, skipped or late would
    // not match. The half-sample offset keeps every sample away from exactly zero at the
    // crossings.
    const auto input = [](std::size_t i) {
        return static_cast<float>(std::sin(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / 100) *
                                  (1 + 0.001 * static_cast<double>(i)));
    };
    const auto out = renderWith(sp, ws.get(), sp_waveset_compute, 20000, input);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], input(i)) << i;
}

// Each cycle is 100 samples long, so 2000 output frames have room for about ten input cycles
// played twice. Only the first eight peaks are checked.
TEST(ControlWaveset, TwoRepeatsPlayEveryCycleTwice) {
    SpContext sp;
    auto ws = KX_OWNED(waveset);
    sp_waveset_init(sp, ws, 1.0f);
    ws->repeats = 2;
    // Cycle k has amplitude k + 1, so the order of the cycles shows in the peaks.
    const auto input = [](std::size_t i) {
        const double cycle = std::floor(static_cast<double>(i) / 100);
        return static_cast<float>((cycle + 1) * std::sin(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / 100));
    };
    const auto out = renderWith(sp, ws.get(), sp_waveset_compute, 2000, input);
    // Peaks of the output's positive half-cycles, in order.
    std::vector<float> peaks;
    float peak = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i] > 0) peak = std::max(peak, out[i]);
        // A half-cycle ends where a positive sample is directly followed by a negative one. This
        // relies on the half-sample offset: samples 49 and 50 of a cycle lie on either side of the
        // crossing, and neither is 0.
        if (out[i - 1] > 0 && out[i] < 0) {
            peaks.push_back(peak);
            peak = 0;
        }
    }
    ASSERT_GE(peaks.size(), 8u);
    // Integer division gives the expected order 1, 1, 2, 2, 3, 3, 4, 4. The samples nearest a
    // crest miss it by about 0.05 percent, which is 0.002 at amplitude 4 and within the tolerance.
    for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(peaks[k], static_cast<float>(k / 2 + 1), 0.01) << k;
}
