// The block paths' exact shortcuts against the plain arithmetic they stand for: the division-free
// thirds and sixths against the quotient, over every float significand; the ramp stretches
// against the running float sum, over binade edges, ties, falling steps and the wrap limit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Tonewright/Native/DSP/sp_exact.h"

// A named namespace: the test files share translation units.
namespace exactshortcuts {

#if defined(__SSE2__)
TEST(ExactShortcut, ThirdsAndSixthsGiveTheQuotientsBits) {
    // Scaling by a power of two is exact on both sides, so one binade's significands (and both
    // signs) stand for every finite float; then the values at the edges of the float range.
    auto check = [](float x) {
        const double wide = static_cast<double>(x);
        double got[2];
        _mm_storel_pd(&got[0], sp_third_pd(_mm_set1_pd(wide)));
        _mm_storel_pd(&got[1], sp_sixth_pd(_mm_set1_pd(wide)));
        const double want[2] = {wide / 3.0, wide / 6.0};
        return std::memcmp(got, want, sizeof got) == 0;
    };
    long wrong = 0;
    float first = 0;
    for (std::uint32_t m = 0; m < (1u << 23); ++m) {
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            const float x = sp_ramp_float(sign | 0x3f800000u | m);
            if (!check(x) && wrong++ == 0) first = x;
        }
    }
    EXPECT_EQ(wrong, 0) << "first at " << first;
    const float edges[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1e-40f, 3.0f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (float x : edges) EXPECT_TRUE(check(x)) << x;
    double nan[2];
    _mm_storeu_pd(nan, sp_third_pd(_mm_set1_pd(std::nan(""))));
    EXPECT_TRUE(std::isnan(nan[0]));
}
#endif

/// The phases of a stretch against `steps` single float additions (none of which wraps).
void expectStretchMatchesRunningSum(float phase, float step, float limit, int most) {
    SCOPED_TRACE(testing::Message() << "phase " << phase << ", step " << step << ", limit " << limit);
    float d = -1;
    const int run = sp_ramp_run(phase, step, limit, most, &d);
    ASSERT_GE(run, 0);
    ASSERT_LE(run, most);
    float sum = phase;
    std::vector<float> filled(static_cast<std::size_t>(run) + 1);
    sp_ramp_fill(filled.data(), phase, d, run + 1);
    for (int k = 0; k <= run; ++k) {
        ASSERT_EQ(std::memcmp(&filled[static_cast<std::size_t>(k)], &sum, sizeof sum), 0)
            << "step " << k << ": " << filled[static_cast<std::size_t>(k)] << " against " << sum;
        if (k > 0) {
            ASSERT_LT(sum, limit) << "step " << k;
        }
        sum = sum + step;
    }
}

TEST(ExactShortcut, RampStretchesFollowTheRunningSum) {
    const float u = 0x1p-24f; // the spacing in [0.5, 1)
    struct Case {
        float phase, step, limit;
        int least; // the stretch must be at least this long
    } cases[] = {
        {0.25f, 1.0f / 480.0f, 1.0f, 100},        // a slow ramp: the rest of the binade
        {0.5f, 1.0f / 480.0f, 1.0f, 200},         // from the binade's first float to the limit
        {0.9f, 1.0f / 480.0f, 1.0f, 40},          // up to the wrap
        {1.0f - u, u, 1.0f, 0},                   // the next sum is the limit itself
        {0.75f, 3 * u / 2, 1.0f, 0},              // a tie: the phase's last bit decides
        {0.75f + u, 5 * u / 2, 1.0f, 0},          // another tie, from an odd multiple
        {0.75f, 3 * u / 2 + 0x1p-40f, 1.0f, 1000}, // just past a tie: two units each step
        {0.75f, u / 4, 1.0f, 1000},               // below half a unit: the phase stays
        {0.3f, -1.0f / 480.0f, 1.0f, 10},         // falling, down to one unit above the binade's floor
        {0.5f, -u / 4, 1.0f, 0},                  // falling from the floor: the spacing halves below
        {0.5f + u, -u / 4, 1.0f, 1000},
        {1100.5f, 37.546f, 4096.0f, 20},          // a table ramp (entries)
        {100.5f, 37.546f, 4096.0f, 0},
        {3000.0f, 37.546f, 3500.0f, 10},          // a limit that is not a power of two
        {0.4f, 0.7f, 1.0f, 0},                    // one step leaves the binade
        {0.4f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0},
        {0.4f, std::numeric_limits<float>::infinity(), 1.0f, 0},
        {0.4f, -1e30f, 1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0.01f, 1.0f, 0},
        {1e-35f, 1e-36f, 1.0f, 0}, // below the shortcut's range
        {1.5f, 0.001f, 1.0f, 0},   // at or past the limit
        {0.0f, 0.001f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        float d;
        const int run = sp_ramp_run(c.phase, c.step, c.limit, 100000, &d);
        if (c.least == 0)
            EXPECT_EQ(run, 0) << "phase " << c.phase << ", step " << c.step;
        else
            EXPECT_GE(run, c.least) << "phase " << c.phase << ", step " << c.step;
        expectStretchMatchesRunningSum(c.phase, c.step, c.limit, 100000);
        expectStretchMatchesRunningSum(c.phase, c.step, c.limit, 3); // capped by `most`
    }
    // A sweep of steps and phases across several binades.
    for (float step = 1e-7f; step < 0.02f; step *= 1.37f)
        for (float phase = 0.001f; phase < 1.0f; phase = phase * 1.9f + 0.0001f) {
            expectStretchMatchesRunningSum(phase, step, 1.0f, 4096);
            expectStretchMatchesRunningSum(phase, -step, 1.0f, 4096);
        }
}

} // namespace exactshortcuts
