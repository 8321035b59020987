// The stereo and mono panners: the four pan laws at their landmarks and equal power across the
// pan range.

#include <gtest/gtest.h>

#include <cmath>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_control.h"

using kxtest::SpContext;

namespace {

constexpr float kRoot = 0.70710678f;

struct Gains {
    float left;
    float right;
};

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
    p->pan = 0.3f;
    float left = 1;
    float right = 0;
    float outLeft = 0;
    float outRight = 0;
    sp_panst_compute(sp, p, &left, &right, &outLeft, &outRight);
    EXPECT_GT(outLeft, 0.0f);
    EXPECT_EQ(outRight, 0.0f);
}
