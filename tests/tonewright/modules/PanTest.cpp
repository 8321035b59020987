// The stereo and mono panners: the four pan laws at their landmarks and equal power across the
// pan range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_simd.h"

using kxtest::SpContext;

namespace {

// One over the square root of two: the gain that makes two equal sides sum to full power, since
// 0.7071 squared is 0.5 and twice that is 1.
constexpr float kRoot = 0.70710678f;

struct Gains {
    float left;
    float right;
};

// Feeds both inputs with one, so the two outputs are the gains themselves. The type and pan are
// written after sp_panst_init, so nothing init stores there can replace them.
Gains stereoGains(sp_data* sp, uint32_t type, float pan) {
    auto p = KX_OWNED(panst);
    sp_panst_init(sp, p);
    p->type = type;
    p->pan = pan;
    float one = 1;
    Gains g{};
    sp_panst_compute(sp, p, &one, &one, &g.left, &g.right);
    return g;
}

// The mono panner takes a single input for both sides; with that input at one, the outputs again
// read directly as gains.
Gains monoGains(sp_data* sp, uint32_t type, float pan) {
    auto p = KX_OWNED(pan2);
    sp_pan2_init(sp, p);
    p->type = type;
    p->pan = pan;
    float one = 1;
    Gains g{};
    sp_pan2_compute(sp, p, &one, &g.left, &g.right);
    return g;
}

} // namespace

TEST(PanLaws, GainsAtTheLandmarks) {
    SpContext sp;
    // Types 0 and 1 share the centre but run in opposite directions: pan -1 is full left for type
    // 0 and full right for type 1. Type 2 is linear, so pan 0.5 gives (1 - 0.5) / 2 = 0.25 and (1
    // + 0.5) / 2 = 0.75. Type 3 turns its right gain negative at pan 1. Types 4 and 6 must match
    // types 0 and 2 at these pans, as when the type wraps after four.
    struct Case {
        uint32_t type;
        float pan;
        float left;
        float right;
    } cases[] = {
        {0, 0, kRoot, kRoot}, {0, -1, 1, 0},          {0, 1, 0, 1},
        {1, 0, kRoot, kRoot}, {1, -1, 0, 1},          {1, 1, 1, 0},
        {2, 0, 0.5f, 0.5f},   {2, -1, 1, 0},          {2, 0.5f, 0.25f, 0.75f},
        {3, 0, 1, 0},         {3, -1, kRoot, kRoot},  {3, 1, kRoot, -kRoot},
        {4, 0, kRoot, kRoot}, {6, 0.5f, 0.25f, 0.75f},
    };
    for (const Case& c : cases) {
        for (bool mono : {false, true}) {
            const Gains g = mono ? monoGains(sp, c.type, c.pan) : stereoGains(sp, c.type, c.pan);
            EXPECT_NEAR(g.left, c.left, 1e-6) << (mono ? "pan2" : "panst") << " type " << c.type << " pan " << c.pan;
            EXPECT_NEAR(g.right, c.right, 1e-6) << (mono ? "pan2" : "panst") << " type " << c.type << " pan " << c.pan;
        }
    }
}

TEST(PanLaws, EqualPowerLawsKeepThePowerAcrossTheRange) {
    SpContext sp;
    // Type 2 is left out because its power dips: at the centre it is 0.25 + 0.25 = 0.5. The
    // negative gain of type 3 does no harm, as the gains are squared.
    for (uint32_t type : {0u, 1u, 3u}) {
        for (int i = -20; i <= 20; ++i) {
            const Gains g = stereoGains(sp, type, i / 20.0f);
            EXPECT_NEAR(g.left * g.left + g.right * g.right, 1.0, 1e-6) << type << " " << i;
        }
    }
}

TEST(PanLaws, EachStereoInputFeedsOnlyItsOwnSide) {
    SpContext sp;
    auto p = KX_OWNED(panst);
    sp_panst_init(sp, p);
    // Away from the centre and both ends, so a leak from the left input would not be hidden by a
    // gain that happens to be zero there.
    p->pan = 0.3f;
    float left = 1;
    float right = 0;
    float outLeft = 0;
    float outRight = 0;
    sp_panst_compute(sp, p, &left, &right, &outLeft, &outRight);
    EXPECT_GT(outLeft, 0.0f);
    EXPECT_EQ(outRight, 0.0f);
}

// The moving-pan path: the equal-power law's gains from a series instead of cos and sin. Against
// the law computed here with the library's cos and sin, every output is within 1e-6 of full scale
// (-120 dBFS), the series itself within 3e-14 anywhere on the quarter turn, and the other laws,
// pans outside -1 ... 1 and non-finite values behave as frame-by-frame sp_panst_compute.
TEST(PanLaws, MovingPanStaysWithinAMillionthOfTheEqualPowerLaw) {
    double worst = 0;
    for (int i = 0; i <= 1 << 20; ++i) {
        // The sweep ends at 1.5707964, slightly past a quarter turn, because pan 1 can land there:
        // pi / 2 rounded to float is about 1.57079637.
        const double theta = 1.5707964 * double(i) / double(1 << 20);
        double c = 0, s = 0;
        sp_quarter_sincos(theta, &c, &s);
        worst = std::max({worst, std::fabs(c - std::cos(theta)), std::fabs(s - std::sin(theta))});
    }
    EXPECT_LT(worst, 3e-14);

    SpContext ctx;
    const float inf = INFINITY;
    struct Case {
        const char* name;
        uint32_t type;
        float pan0, pan1; // pans swept linearly over the run
        float left, right; // input scale; NaN or inf on every 7th frame when `hostile`
        bool hostile;
    };
    // The wide sweep spends only its middle third inside -1 ... 1, frames 1365 to 2730 or so,
    // which makes one run cross between the two ways of getting the gains.
    const Case cases[] = {
        {"sweep, full scale", 0, -1, 1, 1, -1, false},   {"sweep, silence", 0, 1, -1, 0, 0, false},
        {"centre, small", 0, 0, 0, 1e-3f, 2e-3f, false}, {"wide pans", 0, -3, 3, 1, 1, false},
        {"hostile input", 0, -1, 1, 1, 1, true},          {"linear law", 2, -1, 1, 1, 1, false},
        {"square-root law", 1, -1, 1, 1, 1, true},
    };
    constexpr int n = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> pans(n), inL(n), inR(n), outL(n), outR(n);
        for (int i = 0; i < n; ++i) {
            pans[i] = c.pan0 + (c.pan1 - c.pan0) * float(i) / float(n - 1);
            const float w = std::sin(0.01f * float(i)) + 0.001f * float(i % 3);
            // The sine plus up to 0.002 can pass one, so it is clamped; the 1e-6 bound below is
            // meant for inputs within full scale.
            inL[i] = c.left * std::max(-1.0f, std::min(1.0f, w));
            inR[i] = c.right * std::max(-1.0f, std::min(1.0f, -w));
            // Even multiples of 7 spoil the left input and odd ones the right; multiples of 21
            // give NaN and the rest infinity. So frame 0 is NaN on the left, 7 infinity on the
            // right, 14 infinity on the left and 21 NaN on the right.
            if (c.hostile && i % 7 == 0) (i % 14 == 0 ? inL : inR)[i] = i % 21 == 0 ? NAN : inf;
        }
        auto p = KX_OWNED(panst);
        sp_panst_init(ctx.get(), p);
        p->type = c.type;
        sp_panst_compute_moving(ctx.get(), p, pans.data(), inL.data(), inR.data(), outL.data(), outR.data(), n);
        EXPECT_EQ(p->pan, pans[n - 1]);
        // The one-frame path (the vector path held back) gives the same bits.
        std::vector<float> oneL(n), oneR(n);
        // The switch is not tied to p, so it must be set back after the run or later calls would
        // stay on the baseline path. p still holds the last pan of the first run, which must not
        // affect this one.
        sp_simd_force_baseline(1);
        sp_panst_compute_moving(ctx.get(), p, pans.data(), inL.data(), inR.data(), oneL.data(), oneR.data(), n);
        sp_simd_force_baseline(0);
        // Comparing bytes is stricter than comparing floats: it also tells -0 from +0.
        EXPECT_EQ(std::memcmp(oneL.data(), outL.data(), sizeof(float) * n), 0);
        EXPECT_EQ(std::memcmp(oneR.data(), outR.data(), sizeof(float) * n), 0);
        auto q = KX_OWNED(panst);
        sp_panst_init(ctx.get(), q);
        q->type = c.type;
        for (int i = 0; i < n; ++i) {
            const float x = inL[i], y = inR[i];
            float wantL = 0, wantR = 0;
            if (c.type == 0 && pans[i] >= -1 && pans[i] <= 1) {
                // At pan 1 the rounded angle is just over a quarter turn, so its cosine is about
                // -4.4e-8 and not zero, still far inside the tolerance.
                const float theta = float((double(pans[i]) + 1.0) * 0.5 * 1.5707963267948966);
                wantL = float(std::cos(double(theta)) * double(x));
                wantR = float(std::sin(double(theta)) * double(y));
                // A NaN or infinite input must come out as silence on its own side only, so the
                // two sides are mended separately.
                if (!std::isfinite(wantL)) wantL = 0;
                if (!std::isfinite(wantR)) wantR = 0;
            } else {
                float a = x, b = y;
                q->pan = pans[i];
                sp_panst_compute(ctx.get(), q, &a, &b, &wantL, &wantR);
            }
            ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << i;
            ASSERT_LT(std::fabs(outL[i] - wantL), 1e-6f) << i;
            ASSERT_LT(std::fabs(outR[i] - wantR), 1e-6f) << i;
            // Here the expected value came from sp_panst_compute itself, so the match must be
            // exact; the tolerance is only for the series.
            if (c.type != 0 || pans[i] < -1 || pans[i] > 1) {
                ASSERT_EQ(outL[i], wantL) << i;
                ASSERT_EQ(outR[i], wantR) << i;
            }
        }
    }
}
