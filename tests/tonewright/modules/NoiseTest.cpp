// The noise sources: worked first values, dependence on the context's seed only, the brownian
// walk's bound, the pink rows' arithmetic computed independently, and the dust densities.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_noise.h"
#include "tests/support/RenderGuard.hpp"

namespace noise_modules_test {

// The four module functions are template arguments, so one body renders whichever module is named.
// A call builds its own context and module, so no state carries over between renders. `set` runs
// after Init, so its values replace the defaults; null keeps them.
template <typename T, int (*Create)(T**), int (*Destroy)(T**), int (*Init)(sp_data*, T*),
          int (*Compute)(sp_data*, T*, float*, float*)>
std::vector<float> render(uint32_t seed, int n, void (*set)(T*) = nullptr) {
    moduletest::SpContext sp;
    // Seeding must precede Init: the pink recomputation below takes the first draw after sp_srand
    // as the module's starting seed.
    sp_srand(sp, seed);
    T* m = nullptr;
    Create(&m);
    Init(sp, m);
    if (set != nullptr) set(m);
    std::vector<float> out(static_cast<size_t>(n));
    float in = 0.0f;
    {
        // The inner scope confines the guard to the Compute calls; the buffer is allocated before
        // it and Destroy runs after it.
        const kxtest::RenderThread rendering;
        for (float& y : out) Compute(sp, m, &in, &y);
    }
    Destroy(&m);
    return out;
}

std::vector<float> white(uint32_t seed, int n) {
    return render<sp_noise, sp_noise_create, sp_noise_destroy, sp_noise_init, sp_noise_compute>(seed, n);
}
std::vector<float> pink(uint32_t seed, int n) {
    return render<sp_pinknoise, sp_pinknoise_create, sp_pinknoise_destroy, sp_pinknoise_init,
                  sp_pinknoise_compute>(seed, n);
}
std::vector<float> brown(uint32_t seed, int n) {
    return render<sp_brown, sp_brown_create, sp_brown_destroy, sp_brown_init, sp_brown_compute>(seed, n);
}
std::vector<float> dust(uint32_t seed, int n, void (*set)(sp_dust*)) {
    return render<sp_dust, sp_dust_create, sp_dust_destroy, sp_dust_init, sp_dust_compute>(seed, n, set);
}

} // namespace noise_modules_test

using namespace noise_modules_test;

TEST(NoiseModules, WhiteNoiseFromSeedZeroStartsWithTheWorkedValues) {
    // The values agree with x * 1103515245 + 12345 modulo 2^31, mapped to x / 2^30 - 1: from 0
    // comes 12345, hence -0.9999885, then 1406932606, hence 0.3103081.
    const auto out = white(0, 3);
    EXPECT_NEAR(out[0], -0.9999885f, 1e-7);
    EXPECT_NEAR(out[1], 0.3103081f, 1e-7);
    EXPECT_NEAR(out[2], -0.3903714f, 1e-7);
}

TEST(NoiseModules, ContextsSeededAlikeGiveIdenticalNoiseAndOtherSeedsDiffer) {
    for (uint32_t seed : {0u, 1u, 12345u, 0x7FFFFFFFu}) {
        EXPECT_EQ(white(seed, 2000), white(seed, 2000));
        EXPECT_EQ(pink(seed, 2000), pink(seed, 2000));
        EXPECT_EQ(brown(seed, 2000), brown(seed, 2000));
    }
    EXPECT_NE(white(1, 64), white(2, 64));
    EXPECT_NE(pink(1, 64), pink(2, 64));
    EXPECT_NE(brown(1, 64), brown(2, 64));
}

TEST(NoiseModules, BrownianWalkStaysWithinHalfAndWanders) {
    for (uint32_t seed : {0u, 7u, 99u}) {
        const auto out = brown(seed, 200000);
        // Both start at 0, so a walk that stayed on one side would be measured from 0. The bound
        // of 0.5 limits hi - lo to 1.
        float lo = 0.0f, hi = 0.0f;
        for (float y : out) {
            ASSERT_LE(std::fabs(y), 0.5f);
            lo = std::fmin(lo, y);
            hi = std::fmax(hi, y);
        }
        EXPECT_GT(hi - lo, 0.3f); // it reaches well across its range
    }
}

// The seven-row sum recomputed here in 64-bit, from the same seed draw.
TEST(NoiseModules, PinkNoiseFollowsTheSevenRowSumWithoutOverflow) {
    constexpr int n = 5000;
    const auto out = pink(3, n);
    moduletest::SpContext sp;
    sp_srand(sp, 3);
    uint32_t seed = sp_rand(sp);
    uint64_t rows[7] = {};
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) {
        // The row replaced is the position of the lowest set bit among the counter's low six, or
        // row 6 if all are clear: i = 0 gives 6, 1 gives 0, 12 gives 2, 64 gives 6 again.
        const uint32_t low = static_cast<uint32_t>(i) & 63u;
        int k = 6;
        for (int b = 0; b < 6; ++b) {
            if ((low >> b) & 1u) {
                k = b;
                break;
            }
        }
        const uint32_t d = seed * 1664525u + 1013904223u;
        // `total` stays the sum of the rows. A smaller new value wraps the 64-bit difference, and
        // the addition wraps it back. Seven 29-bit rows plus the 29-bit white term reach at most 8
        // * (2^29 - 1), which still fits 32 unsigned bits.
        total += (d >> 3) - rows[k];
        rows[k] = d >> 3;
        seed = d * 1103515245u + 12345u;
        const double s = static_cast<double>(total + (seed >> 3));
        const double v = static_cast<float>(s) * 6.2088173e-10 - 1.25;
        ASSERT_NEAR(out[static_cast<size_t>(i)], std::trunc(v * 16384.0) / 32767.0, 1.0 / 32767.0) << i;
    }
}

TEST(NoiseModules, PinkNoiseTotalNearItsLimitStaysUnsigned) {
    moduletest::SpContext sp;
    sp_pinknoise* p = nullptr;
    sp_pinknoise_create(&p);
    sp_pinknoise_init(sp, p);
    // Rows and total must be set together, because compute only adds the difference between a
    // row's new and old value.
    for (uint32_t& r : p->rows) r = (1u << 29) - 1u;
    p->total = 7u * ((1u << 29) - 1u); // beyond INT32_MAX
    float y = 0.0f;
    sp_pinknoise_compute(sp, p, &y, &y);
    // Whichever row was replaced, the other six still hold 6 * (2^29 - 1) = 3221225466, above
    // 0x7FFFFFFF.
    EXPECT_GT(p->total, 0x7FFFFFFFu);
    EXPECT_GT(y, 0.0f); // a large positive sum, not a wrapped negative one
    EXPECT_LE(std::fabs(y), 1.0f);
    // The counter is expected to go from 0xFFFFFFFE straight to 0; a plain 32-bit increment would
    // leave 0xFFFFFFFF.
    p->counter = 0xFFFFFFFEu;
    sp_pinknoise_compute(sp, p, &y, &y);
    EXPECT_EQ(p->counter, 0u);
    sp_pinknoise_destroy(&p);
}

TEST(NoiseModules, DustAtDensityZeroIsSilentAndOtherwiseSparseImpulses) {
    // The setters must not capture: `dust` takes a plain function pointer.
    const auto silent = dust(5, 44100, [](sp_dust* d) { d->density = 0.0f; });
    for (float y : silent) ASSERT_EQ(y, 0.0f);

    const auto out = dust(5, 441000, [](sp_dust* d) { d->density = 100.0f; });
    int count = 0;
    for (float y : out) {
        if (y != 0.0f) {
            ++count;
            ASSERT_GT(y, 0.0f);
            ASSERT_LE(y, 0.4f);
        }
    }
    EXPECT_NEAR(count, 1000, 150); // 100 per second over 10 s

    const auto bipolar = dust(5, 441000, [](sp_dust* d) {
        d->density = 100.0f;
        d->bipolar = 1;
    });
    int negative = 0;
    for (float y : bipolar) {
        ASSERT_LE(std::fabs(y), 0.4f);
        if (y < 0.0f) ++negative;
    }
    // Roughly 1000 impulses with evenly split signs would give about 500 negative ones, so 300
    // leaves a wide margin.
    EXPECT_GT(negative, 300);
}

TEST(NoiseModules, HostileAmplitudesAndDensitiesNeverReachTheOutputAsNaN) {
    for (float bad : {NAN, INFINITY, 1e30f, -1e30f}) {
        moduletest::SpContext sp;
        sp_noise* w = nullptr;
        sp_pinknoise* k = nullptr;
        sp_dust* u = nullptr;
        sp_noise_create(&w);
        sp_pinknoise_create(&k);
        sp_dust_create(&u);
        sp_noise_init(sp, w);
        sp_pinknoise_init(sp, k);
        sp_dust_init(sp, u);
        w->amp = bad;
        k->amp = bad;
        u->density = bad;
        float in = 0.0f, y = 0.0f;
        for (int i = 0; i < 2000; ++i) {
            sp_noise_compute(sp, w, &in, &y);
            ASSERT_TRUE(std::isfinite(y));
            sp_pinknoise_compute(sp, k, &in, &y);
            ASSERT_TRUE(std::isfinite(y));
            sp_dust_compute(sp, u, &in, &y);
            ASSERT_TRUE(std::isfinite(y));
        }
        // A usable density makes impulses fire, so that the bad amplitude is really applied: 10
        // per second over 20000 samples at 44100 Hz is four or five impulses.
        u->density = 10.0f;
        u->amp = bad;
        for (int i = 0; i < 20000; ++i) {
            sp_dust_compute(sp, u, &in, &y);
            ASSERT_TRUE(std::isfinite(y));
        }
        sp_noise_destroy(&w);
        sp_pinknoise_destroy(&k);
        sp_dust_destroy(&u);
    }
}
