// The vocal tract: block rendering, the glottal waveform against the LF formulas for its Rd, breath
// noise, the tract's initial and tongue shapes, closure clicks and the transient pool, the
// wrapper's controls and hostile control values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_voc.h"
#include "tests/support/RenderGuard.hpp"

namespace vocal_tract_test {

// Owns one voice for a test and renders it sample by sample. The context is borrowed and must
// outlive it. Copying is off because two owners would destroy the same voice.
class Voice {
public:
    explicit Voice(sp_data* sp) : sp_(sp) {
        sp_voc_create(&p_);
        sp_voc_init(sp_, p_);
    }
    ~Voice() { sp_voc_destroy(&p_); }
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;
    sp_voc* operator->() const { return p_; }
    sp_voc* get() const { return p_; }

    std::vector<float> render(int n) {
        std::vector<float> out(static_cast<size_t>(n));
        // The output is allocated before this object exists, so the allocation stays outside the
        // section marked as rendering.
        const kxtest::RenderThread rendering;
        for (float& y : out) sp_voc_compute(sp_, p_, &y);
        return out;
    }

private:
    sp_data* sp_;
    sp_voc* p_ = nullptr;
};

// Owns a wrapper in the same way as Voice; tests reach the voice inside it through its voc field.
class Wrapper {
public:
    explicit Wrapper(sp_data* sp) : sp_(sp) {
        sp_vocwrapper_create(&p_);
        sp_vocwrapper_init(sp_, p_);
    }
    ~Wrapper() { sp_vocwrapper_destroy(&p_); }
    Wrapper(const Wrapper&) = delete;
    Wrapper& operator=(const Wrapper&) = delete;
    sp_vocwrapper* operator->() const { return p_; }

    std::vector<float> render(int n) {
        std::vector<float> out(static_cast<size_t>(n));
        // The input stays at 0 throughout, so what is heard comes from the voice itself.
        float in = 0;
        const kxtest::RenderThread rendering;
        for (float& y : out) sp_vocwrapper_compute(sp_, p_, &in, &y);
        return out;
    }

private:
    sp_data* sp_;
    sp_vocwrapper* p_ = nullptr;
};

// The LF model's waveform fields for a given Rd, in double.
struct Glottal {
    // Times are fractions of a glottal period. The open phase is e0 * exp(alpha * t) * sin(omega *
    // t) up to te; after it comes a return phase that decays at the rate epsilon. shift is what is
    // left of that decay at the period's end, and delta = 1 - shift rescales it to finish at zero.
    double alpha, e0, epsilon, shift, delta, te, omega;
};

// Works out the expected fields independently of the module and in double, so float rounding in
// the module shows up as a small difference. For an Rd of 1.2, ra is 0.0476, rk 0.3656 and rg
// about 0.983, which puts the flow peak tp near 0.509 and te near 0.695 of the period.
Glottal lfWaveform(double rd) {
    const double pi = std::numbers::pi;
    const double ra = -0.01 + 0.048 * rd;
    const double rk = 0.224 + 0.118 * rd;
    const double rg = (rk / 4) * (0.5 + 1.2 * rk) / (0.11 * rd - ra * (0.5 + 1.2 * rk));
    const double tp = 1 / (2 * rg);
    const double te = tp + tp * rk;
    const double epsilon = 1 / ra;
    const double shift = std::exp(-epsilon * (1 - te));
    const double delta = 1 - shift;
    // The signed area of the return phase, from te to the period's end; it is negative.
    const double rhs = (ra * (shift - 1) + (1 - te) * shift) / delta;
    // Over a period the areas must cancel. The stretch from tp to te is taken as a triangle of
    // height -1, and upper is the positive area needed to balance it and the return phase.
    const double upper = -(rhs - (te - tp) / 2);
    const double omega = pi / tp;
    const double s = std::sin(omega * te);
    // The positive lobe is taken as a half sine with the height it has at tp / 2, an area of 2 *
    // tp / pi times that height. Setting this equal to upper gives y = exp(alpha * (tp / 2 - te)),
    // which the next line solves. s is negative because te lies between tp and 2 * tp, so y is
    // positive.
    const double y = -pi * s * upper / (2 * tp);
    const double alpha = std::log(y) / (tp / 2 - te);
    // Scales the open phase to reach exactly -1 at te, where the return phase takes over.
    const double e0 = -1 / (s * std::exp(alpha * te));
    return {alpha, e0, epsilon, shift, delta, te, omega};
}

// The lag of the strongest autocorrelation between 2.5 ms and 20 ms.
int strongestLag(const std::vector<float>& x, int rate) {
    int best = 0;
    double bestSum = -1e300;
    for (int lag = rate / 400; lag <= rate / 50; ++lag) {
        double sum = 0;
        // The sum is not normalised: longer lags add up fewer products, so a double period tends
        // to score below the single one.
        for (size_t i = 0; i + static_cast<size_t>(lag) < x.size(); ++i) sum += double(x[i]) * x[i + lag];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// Shuts `section` for a block, then reopens it; returns the active transients after the block
// that finds it open.
int closeAndOpen(Voice& v, int section) {
    const float rest = v->target_diameter[section];
    // Setting the current diameter along with the target shuts the section at once instead of
    // letting it move there. Call this at a block boundary, since the three renders are whole
    // blocks.
    v->diameter[section] = 0;
    v->target_diameter[section] = 0;
    v.render(SP_VOC_BLOCK);
    v->target_diameter[section] = rest;
    v.render(SP_VOC_BLOCK); // still shut when the block starts; opens during it
    v.render(SP_VOC_BLOCK);
    return v->size;
}

} // namespace vocal_tract_test

TEST(VocalTract, FirstComputeRendersABlockTheNext511OnlyReadIt) {
    moduletest::SpContext sp;
    vocal_tract_test::Voice v(sp);
    EXPECT_EQ(sp_voc_get_counter(v.get()), 0);
    const std::vector<float> first = v.render(1);
    EXPECT_EQ(sp_voc_get_counter(v.get()), 1);
    const std::vector<float> block(v->buffer, v->buffer + SP_VOC_BLOCK);
    const float periodTime = v->period_time;
    const uint32_t seed = sp.get()->seed;
    EXPECT_EQ(first[0], block[0]);

    // Changed in the middle of a block, these must wait: the remaining samples come from the
    // buffer, and neither the period nor the random seed may move until the next block is
    // rendered.
    v->freq = 300;
    v->tenseness = 0.1f;
    const std::vector<float> rest = v.render(SP_VOC_BLOCK - 1);
    for (int i = 1; i < SP_VOC_BLOCK; ++i) ASSERT_EQ(rest[size_t(i - 1)], block[size_t(i)]) << i;
    EXPECT_EQ(v->period_time, periodTime);
    EXPECT_EQ(sp.get()->seed, seed);
    EXPECT_EQ(sp_voc_get_counter(v.get()), 0);

    v.render(1);
    EXPECT_NE(v->period_time, periodTime);
    EXPECT_NE(sp.get()->seed, seed);
}

TEST(VocalTract, GlottalWaveformFollowsTheLfModelForTheClampedRd) {
    struct Case {
        float tenseness;
        double rd;
    };
    // Rd is 3 * (1 - tenseness), so tenseness 1, 0, 0.6 and 0.9 give 0, 3, 1.2 and 0.3. The
    // waveform uses it clamped to between 0.5 and 2.7, while the rd field keeps the unclamped
    // value, as the first check expects.
    for (const Case c : {Case{1.0f, 0.5}, Case{0.0f, 2.7}, Case{0.6f, 1.2}, Case{0.9f, 0.5}}) {
        moduletest::SpContext sp;
        vocal_tract_test::Voice v(sp);
        v->tenseness = c.tenseness;
        v.render(SP_VOC_BLOCK); // more than one glottal period at 140 Hz
        const vocal_tract_test::Glottal g = vocal_tract_test::lfWaveform(c.rd);
        EXPECT_NEAR(v->rd, 3 * (1 - c.tenseness), 1e-6) << c.tenseness;
        EXPECT_NEAR(v->period_length, 1 / 140.0, 1e-7);
        EXPECT_NEAR(v->epsilon, g.epsilon, 1e-4 * g.epsilon) << c.tenseness;
        EXPECT_NEAR(v->te, g.te, 1e-4) << c.tenseness;
        EXPECT_NEAR(v->omega, g.omega, 1e-4 * g.omega) << c.tenseness;
        EXPECT_NEAR(v->shift, g.shift, 1e-4) << c.tenseness;
        EXPECT_NEAR(v->delta, g.delta, 1e-4) << c.tenseness;
        // alpha and e0 come last in the chain and pass through a logarithm and exponentials, so
        // they get a wider tolerance.
        EXPECT_NEAR(v->alpha, g.alpha, 1e-3 * std::fabs(g.alpha)) << c.tenseness;
        EXPECT_NEAR(v->e0, g.e0, 1e-3 * std::fabs(g.e0)) << c.tenseness;
    }
}

TEST(VocalTract, TenseVoiceHasNoBreathNoise) {
    for (const float tenseness : {1.0f, 0.6f}) {
        moduletest::SpContext a;
        moduletest::SpContext b;
        // The two contexts differ in their seed alone, so any difference in output comes from the
        // noise.
        sp_srand(b, 12345);
        vocal_tract_test::Voice va(a);
        vocal_tract_test::Voice vb(b);
        va->tenseness = vb->tenseness = tenseness;
        const std::vector<float> ya = va.render(4 * SP_VOC_BLOCK);
        const std::vector<float> yb = vb.render(4 * SP_VOC_BLOCK);
        if (tenseness == 1.0f)
            EXPECT_EQ(ya, yb);
        else
            EXPECT_NE(ya, yb);
    }
}

TEST(VocalTract, SoundsAtItsGlottalFrequency) {
    for (const float freq : {110.0f, 220.0f}) {
        moduletest::SpContext sp;
        vocal_tract_test::Voice v(sp);
        v->freq = freq;
        v->tenseness = 1;
        // Skips the start, so the measured stretch holds the settled voice.
        v.render(4 * SP_VOC_BLOCK);
        const std::vector<float> y = v.render(8 * SP_VOC_BLOCK);
        double energy = 0;
        for (float s : y) energy += double(s) * s;
        // Without a floor on the energy, near silence could still yield a lag by chance.
        EXPECT_GT(energy / double(y.size()), 1e-6) << freq;
        EXPECT_NEAR(vocal_tract_test::strongestLag(y, moduletest::kModuleRate), moduletest::kModuleRate / freq, 2) << freq;
    }
}

TEST(VocalTract, InitShapesTheTractAndTheNose) {
    moduletest::SpContext sp;
    vocal_tract_test::Voice v(sp);
    for (int i = 0; i < SP_VOC_SECTIONS; ++i) {
        const float d = i < 7 ? 0.6f : (i < 12 ? 1.1f : 1.5f);
        EXPECT_EQ(v->diameter[i], d) << i;
        EXPECT_EQ(v->target_diameter[i], d) << i;
        EXPECT_EQ(v->rest_diameter[i], d) << i;
    }
    // The profile widens up to i = 14 and narrows after it. At i = 7, d is 0.5 and the diameter
    // 1.2; at 14 the formula gives 2.0 and the cap makes it 1.9.
    const auto noseDiameter = [](int i) {
        const double d = 2.0 * i / 28;
        return std::min(1.9, d < 1 ? 0.4 + 1.6 * d : 0.5 + 1.5 * (2 - d));
    };
    // Section 0 is left out because it holds the velum's 0.01. Coefficient 1 is still expected
    // from the profile's own 0.4 at 0, not from the velum's opening.
    for (int i = 1; i < SP_VOC_NOSE; ++i) {
        EXPECT_NEAR(v->nose_diameter[i], noseDiameter(i), 1e-6) << i;
        const double a0 = noseDiameter(i - 1) * noseDiameter(i - 1);
        const double a1 = noseDiameter(i) * noseDiameter(i);
        EXPECT_NEAR(v->nose_coefficient[i], (a0 - a1) / (a0 + a1), 1e-5) << i;
    }
    EXPECT_EQ(v->nose_diameter[0], 0.01f);
    EXPECT_EQ(v->velum_goal, 0.01f);
    EXPECT_EQ(v->closed_section, -1);
    EXPECT_EQ(v->size, 0);
    EXPECT_NEAR(v->block_seconds, 512.0 / 44100, 1e-9);
    // sections 6|7 and 11|12 change area; the rest match
    EXPECT_NEAR(v->next_reflection[7], (0.36 - 1.21) / (0.36 + 1.21), 1e-6);
    EXPECT_NEAR(v->next_reflection[12], (1.21 - 2.25) / (1.21 + 2.25), 1e-6);
    EXPECT_EQ(v->next_reflection[20], 0.0f);
}

TEST(VocalTract, TongueShapeFollowsTheCosineProfile) {
    moduletest::SpContext sp;
    vocal_tract_test::Voice v(sp);
    struct Case {
        float at, size;
    };
    for (const Case c : {Case{12.9f, 2.43f}, Case{28.0f, 3.5f}, Case{20.0f, 0.0f}}) {
        sp_voc_set_tongue_shape(v.get(), c.at, c.size);
        // The target at the tongue's own position, where the cosine is 1: a size of 3.5 gives 3.0,
        // and a size of 0 gives about 0.67, a narrowing.
        const double fixed = 2 + (c.size - 2) / 1.5;
        for (int i = 0; i < SP_VOC_SECTIONS; ++i) {
            // The tongue shapes sections 10 to 38; the others go back to their rest diameter.
            if (i < 10 || i > 38) {
                EXPECT_EQ(v->target_diameter[i], v->rest_diameter[i]) << i;
                continue;
            }
            double curve = std::cos((c.at - i) * 1.1 * std::numbers::pi / 22) * (1.5 - fixed);
            // The curve is weakened at the ends of the range, by 0.8 at section 38 and by 0.94 at
            // 10 and 37.
            if (i == 38) curve *= 0.8;
            if (i == 10 || i == 37) curve *= 0.94;
            EXPECT_NEAR(v->target_diameter[i], 1.5 - curve, 1e-5) << c.at << " " << i;
        }
    }
    // the shape is a target: the tract reaches it over the next blocks
    v.render(40 * SP_VOC_BLOCK);
    for (int i = 10; i < 39; ++i) EXPECT_NEAR(v->diameter[i], v->target_diameter[i], 1e-6) << i;
}

TEST(VocalTract, OpeningAClosureClicksOnlyWhileTheNoseIsShut) {
    struct Case {
        float velum;
        int transients;
    };
    for (const Case c : {Case{0.01f, 1}, Case{0.81f, 0}}) {
        moduletest::SpContext sp;
        vocal_tract_test::Voice v(sp);
        sp_voc_set_velum(v.get(), c.velum);
        v.render(10 * SP_VOC_BLOCK); // the velum settles
        EXPECT_EQ(v->size, 0);
        // A velum at 0.81 leaves the nose open, so no click is expected when the closure opens.
        EXPECT_EQ(vocal_tract_test::closeAndOpen(v, 20), c.transients) << c.velum;
        if (c.transients) {
            EXPECT_EQ(v->root->position, 20);
            EXPECT_EQ(v->root->strength, 0.3f);
            EXPECT_EQ(v->root->life, 0.2f);
        }
        v.render(20 * SP_VOC_BLOCK); // past a transient's 0.2 s
        EXPECT_EQ(v->size, 0);
        EXPECT_EQ(v->root, nullptr);
    }
}

TEST(VocalTract, NoFifthTransientWhileFourAreActive) {
    moduletest::SpContext sp;
    vocal_tract_test::Voice v(sp);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(vocal_tract_test::closeAndOpen(v, 18 + k), k);
    // Five closures take 15 blocks, about 0.17 s, so the first transient, which lives 0.2 s, is
    // still active and the pool of four is full. The new click is dropped and the count stays at
    // 4.
    EXPECT_EQ(vocal_tract_test::closeAndOpen(v, 25), 4);
    v.render(20 * SP_VOC_BLOCK);
    EXPECT_EQ(v->size, 0);
    // every transient is back in the pool: four more clicks can follow
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(vocal_tract_test::closeAndOpen(v, 18 + k), k);
}

TEST(VocalTract, WrapperDefaultsAndBlockBoundaryControls) {
    moduletest::SpContext sp;
    vocal_tract_test::Wrapper w(sp);
    EXPECT_EQ(w->freq, 160.0f);
    EXPECT_EQ(w->tongue_position, 1.0f);
    EXPECT_EQ(w->tongue_size, 1.0f);
    EXPECT_EQ(w->tenseness, 0.6f);
    EXPECT_EQ(w->nasality, 0.0f);

    w.render(1);
    EXPECT_NEAR(w->voc->velum_goal, 0.01f, 1e-7);
    EXPECT_EQ(w->voc->freq, 160.0f);
    // A copy of the wrapper's targets, over which the reference call writes the tongue's sections.
    // The reference voice itself is never rendered. Tongue position 1 is expected to map to
    // section 28, position 0 to 12, and size 1 to 3.5.
    std::vector<float> expected(w->voc->target_diameter, w->voc->target_diameter + SP_VOC_SECTIONS);
    vocal_tract_test::Voice reference(sp);
    sp_voc_set_diameters(reference.get(), 10, 39, 32, expected.data(), 28, 3.5f);
    for (int i = 0; i < SP_VOC_SECTIONS; ++i) EXPECT_EQ(w->voc->target_diameter[i], expected[size_t(i)]) << i;

    // One sample has been rendered, so these changes fall inside the first block. The next render
    // is sample 2 of it, and the 511 after that end on the first sample of the second block, where
    // nasality and tongue position take effect.
    w->nasality = 1;
    w->tongue_position = 0;
    w->freq = 200;
    w.render(1);
    EXPECT_NEAR(w->voc->velum_goal, 0.01f, 1e-7); // mid-block: not yet
    EXPECT_EQ(w->voc->freq, 200.0f);              // read every call
    w.render(SP_VOC_BLOCK - 1);
    EXPECT_NEAR(w->voc->velum_goal, 0.81f, 1e-6);
    sp_voc_set_diameters(reference.get(), 10, 39, 32, expected.data(), 12, 3.5f);
    for (int i = 0; i < SP_VOC_SECTIONS; ++i) EXPECT_EQ(w->voc->target_diameter[i], expected[size_t(i)]) << i;
}

TEST(VocalTract, HostileControlsNeverReachTheOutput) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, -5.0f};
    // Pointers to members let one loop try each control with each value.
    float sp_vocwrapper::*const fields[] = {&sp_vocwrapper::freq, &sp_vocwrapper::tongue_position,
                                            &sp_vocwrapper::tongue_size, &sp_vocwrapper::tenseness,
                                            &sp_vocwrapper::nasality};
    int f = 0;
    for (auto field : fields) {
        for (float value : values) {
            moduletest::SpContext sp;
            vocal_tract_test::Wrapper w(sp);
            w.render(2 * SP_VOC_BLOCK);
            // The overloaded arrow does not serve ->*, so the raw pointer is fetched by calling
            // the operator directly.
            const float before = w.operator->()->*field;
            w.operator->()->*field = value;
            for (float y : w.render(20 * SP_VOC_BLOCK)) {
                ASSERT_TRUE(std::isfinite(y)) << f << " " << value;
                ASSERT_LT(std::fabs(y), 2.0f) << f << " " << value;
            }
            // With the control put back, the voice must sound again. A NaN that had entered the
            // filter or glottal state would stay there and fail the checks below, even if the
            // output had been finite until now.
            w.operator->()->*field = before;
            const std::vector<float> after = w.render(20 * SP_VOC_BLOCK);
            double energy = 0;
            for (float y : after) {
                ASSERT_TRUE(std::isfinite(y)) << f << " " << value;
                energy += double(y) * y;
            }
            EXPECT_GT(energy / double(after.size()), 1e-7) << f << " " << value;
        }
        ++f;
    }
}

TEST(VocalTract, ShutTractAndShutNoseStayFinite) {
    moduletest::SpContext sp;
    vocal_tract_test::Voice v(sp);
    // With all areas at zero, a reflection computed as a difference over a sum would be 0 / 0,
    // which is NaN; the checks after the render pin the values expected instead.
    for (float& d : v->target_diameter) d = 0;
    sp_voc_set_velum(v.get(), 0);
    for (float y : v.render(20 * SP_VOC_BLOCK)) {
        ASSERT_TRUE(std::isfinite(y));
        ASSERT_LT(std::fabs(y), 2.0f);
    }
    EXPECT_EQ(v->nose_area[0], 0.0f);
    EXPECT_EQ(v->next_reflection[1], 0.0f); // no junction inside the closed run
    EXPECT_EQ(v->next_junction_nose, -1.0f);
}

TEST(VocalTract, HostileTargetDiametersAreNotFollowed) {
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              1e30f, -1e30f}) {
        moduletest::SpContext sp;
        vocal_tract_test::Voice v(sp);
        v->tenseness = 1; // no breath noise: any growth of the peak is the tract's own
        // Every third section gets the bad target, so bad and ordinary sections lie side by side
        // along the whole tract.
        for (int i = 0; i < SP_VOC_SECTIONS; i += 3) v->target_diameter[i] = value;
        float early = 0;
        float late = 0;
        // Each half is 100 blocks, about 1.16 s. Comparing their peaks tells a loud but steady
        // tract from one that feeds on itself, which a single limit could miss.
        for (int half = 0; half < 2; ++half) {
            for (float y : v.render(100 * SP_VOC_BLOCK)) {
                ASSERT_TRUE(std::isfinite(y)) << value;
                (half == 0 ? early : late) = std::max(half == 0 ? early : late, std::fabs(y));
            }
        }
        // loud (the pressure wave doubles past each shut section) but bounded and not growing
        EXPECT_LT(early, 1e4f) << value;
        EXPECT_LE(late, early * 1.01f) << value;
        // Whatever the target, the diameter in use must stay between 0 and 5.
        for (const float d : v->diameter) {
            EXPECT_GE(d, 0.0f) << value;
            EXPECT_LE(d, 5.0f) << value;
        }
    }
}
