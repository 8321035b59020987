// The grain generators: grain starts per period of the fundamental (or density), octaviation,
// the pool of grains, and each grain's samples against the published formulas computed here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_fof.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "tests/support/RenderGuard.hpp"

namespace grain_module_test {

using kxtest::kModuleRate;
using kxtest::SpContext;

constexpr double kPi = std::numbers::pi;
constexpr std::int64_t kCycle = 16777216;

/// A table owned for a test's length, filled by `value(i)`.
class Table {
public:
    template <class F>
    Table(sp_data* sp, std::size_t size, F value) {
        sp_ftbl_create(sp, &ft_, size);
        for (std::size_t i = 0; i < size; ++i) ft_->table[i] = value(i);
    }
    ~Table() { sp_ftbl_destroy(&ft_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    operator sp_ftbl*() const { return ft_; }
    sp_ftbl* operator->() const { return ft_; }

private:
    sp_ftbl* ft_ = nullptr;
};

/// The tables of the tests: a 4096-entry sine and a 1024-entry linear rise 0 ... 1.
struct Tables {
    explicit Tables(sp_data* sp)
        : sine(sp, 4096, [](std::size_t i) { return float(std::sin(2 * kPi * double(i) / 4096)); }),
          rise(sp, 1024, [](std::size_t i) { return float(i) / 1024.0f; }) {}
    Table sine;
    Table rise;
};

/// Sample of the k-th grain start at a phase step of `inc` per sample, the first on sample 0.
std::int64_t startOf(std::int64_t k, std::int64_t inc) { return (k * kCycle + inc - 1) / inc; }

std::vector<float> render(sp_data* sp, sp_fof* fof, std::size_t n) {
    std::vector<float> out(n);
    const kxtest::RenderThread rendering;
    for (float& v : out) sp_fof_compute(sp, fof, nullptr, &v);
    return out;
}

std::vector<float> render(sp_data* sp, sp_fog* fog, std::size_t n) {
    std::vector<float> out(n);
    const kxtest::RenderThread rendering;
    for (float& v : out) sp_fog_compute(sp, fog, nullptr, &v);
    return out;
}

float peak(const std::vector<float>& v, std::int64_t from, std::int64_t to) {
    float p = 0;
    for (std::int64_t n = from; n < to; ++n) p = std::max(p, std::abs(v[static_cast<std::size_t>(n)]));
    return p;
}

TEST(GrainFof, InitSetsTheDefaults) {
    SpContext sp;
    Tables t(sp);
    auto fof = KX_OWNED(fof);
    ASSERT_EQ(sp_fof_init(sp, fof, t.sine, t.rise, 20, 0.0f), 1);
    EXPECT_EQ(fof->amp, 0.5f);
    EXPECT_EQ(fof->fundamental, 100.0f);
    EXPECT_EQ(fof->formant, 500.0f);
    EXPECT_EQ(fof->bandwidth, 50.0f);
    EXPECT_EQ(fof->rise_time, 0.003f);
    EXPECT_EQ(fof->duration, 0.02f);
    EXPECT_EQ(fof->decay_time, 0.0007f);
    EXPECT_EQ(fof->fund_phase, kCycle);
    EXPECT_EQ(fof->fof_count, -1);
    EXPECT_EQ(fof->fof_type, 1);
    EXPECT_EQ(fof->pool.size, 20);
    int free = 0;
    for (sp_fof_grain* g = fof->pool.head.next_free; g != nullptr; g = g->next_free) ++free;
    EXPECT_EQ(free, 20);
    EXPECT_EQ(fof->pool.head.next_active, nullptr);
}

// One grain with rise, exponential decay and the backwards window at its end:
// v = sin(formant phase) * rise[n * rise_inc] * decay window * amp * pre_amp * exp_amp^n, with
// pre_amp = (1 / exp_amp)^s making up for the decay over the rise of s samples.
TEST(GrainFof, GrainFollowsTheFormantWaveFunction) {
    SpContext sp;
    Tables t(sp);
    auto fof = KX_OWNED(fof);
    ASSERT_EQ(sp_fof_init(sp, fof, t.sine, t.rise, 10, 0.0f), 1);
    fof->fundamental = 10;
    fof->formant = 1000;
    fof->rise_time = 0.003f;
    fof->decay_time = 0.001f;
    const std::vector<float> out = render(sp, fof, 4500);

    const float F1 = t.sine->phaseFactor;
    const auto formInc = static_cast<std::int64_t>(1000.0f * F1);
    const auto riseInc = static_cast<std::int64_t>(double(F1) / double(0.003f));
    const std::int64_t s = kCycle / riseInc;
    const auto decayInc = static_cast<std::int64_t>(double(F1) / double(0.001f));
    const auto decaySamples = static_cast<std::int64_t>(0.001f * kModuleRate);
    const double expAmp = float(std::exp(50.0 * -kPi / kModuleRate));
    const double preAmp = std::pow(double(1.0f / float(expAmp)), double(s));
    const std::int64_t length = static_cast<std::int64_t>(0.02f * kModuleRate);
    ASSERT_EQ(length, 882);
    EXPECT_NEAR(fof->pre_amp, preAmp, 1e-5 * preAmp);
    for (std::int64_t n = 0; n < length; ++n) {
        double v = std::sin(2 * kPi * double(n * formInc % kCycle) / double(kCycle));
        if (n * riseInc <= 0xFFFFFF) v *= double((n * riseInc) >> 14) / 1024.0;
        if (length - n <= decaySamples) {
            const std::int64_t phase = std::max<std::int64_t>(0, 0xFFFFFF - (n - (length - decaySamples)) * decayInc);
            v *= double(phase >> 14) / 1024.0;
        }
        ASSERT_NEAR(out[n], v * 0.5 * preAmp * std::pow(expAmp, double(n)), 1e-4) << n;
    }
    const std::int64_t next = startOf(1, static_cast<std::int64_t>(10.0f * F1));
    for (std::int64_t n = length; n < next; ++n) ASSERT_EQ(out[n], 0.0f) << n;
    EXPECT_NE(out[next + 1], 0.0f);
}

// Octaviation n.f: a grain every 2^n periods; the odd ones of those at (n + 1 - octaviation)
// times the amplitude.
TEST(GrainFof, OctaviationThinsAndSoftensTheGrains) {
    struct Case {
        float octaviation;
        float gains[8]; // of periods 0 ... 7
    } cases[] = {{0.0f, {1, 1, 1, 1, 1, 1, 1, 1}},
                 {1.0f, {1, 0, 1, 0, 1, 0, 1, 0}},
                 {1.5f, {1, 0, 0.5f, 0, 1, 0, 0.5f, 0}},
                 {2.25f, {1, 0, 0, 0, 0.75f, 0, 0, 0}}};
    for (const Case& c : cases) {
        SpContext sp;
        Tables t(sp);
        auto fof = KX_OWNED(fof);
        ASSERT_EQ(sp_fof_init(sp, fof, t.sine, t.rise, 10, 0.0f), 1);
        fof->amp = 1;
        fof->formant = 1000;
        fof->bandwidth = 0;
        fof->rise_time = 0;
        fof->decay_time = 0;
        fof->duration = 0.005f;
        fof->octaviation = c.octaviation;
        const std::vector<float> out = render(sp, fof, 3600);
        const auto inc = static_cast<std::int64_t>(100.0f * t.sine->phaseFactor);
        for (int k = 0; k < 8; ++k) {
            const std::int64_t start = startOf(k, inc);
            EXPECT_NEAR(peak(out, start, startOf(k + 1, inc)), c.gains[k], 2e-3)
                << "octaviation " << c.octaviation << " period " << k;
        }
    }
}

// A grain due while every grain of the pool plays is skipped: the next period's grain plays.
TEST(GrainFof, ExhaustedPoolSkipsTheGrain) {
    for (const int pool : {0, 1, 2}) {
        SpContext sp;
        Tables t(sp);
        auto fof = KX_OWNED(fof);
        ASSERT_EQ(sp_fof_init(sp, fof, t.sine, t.rise, pool, 0.0f), 1);
        fof->formant = 1000;
        fof->duration = 0.015f; // 661 samples: one and a half periods
        const std::vector<float> out = render(sp, fof, 1600);
        const auto inc = static_cast<std::int64_t>(100.0f * t.sine->phaseFactor);
        const std::int64_t end0 = 661, start2 = startOf(2, inc);
        if (pool == 0) {
            EXPECT_EQ(peak(out, 0, 1600), 0.0f);
        } else if (pool == 1) {
            EXPECT_EQ(peak(out, end0, start2), 0.0f);
            EXPECT_GT(peak(out, start2, start2 + 200), 0.1f);
        } else {
            EXPECT_GT(peak(out, end0, start2), 0.1f);
        }
    }
}

// The initial phase in cycles: 0 starts on the first sample, others after the rest of the cycle;
// a negative phase is wrapped upwards and gets its pool like any other.
TEST(GrainFof, InitialPhaseDelaysTheFirstGrain) {
    struct Case {
        float phase;
        std::int64_t fundPhase;
    } cases[] = {{0.0f, kCycle}, {0.25f, kCycle / 4}, {-0.25f, 3 * kCycle / 4}, {-1.75f, kCycle / 4}, {1.0f, 0}};
    for (const Case& c : cases) {
        SpContext sp;
        Tables t(sp);
        auto fof = KX_OWNED(fof);
        ASSERT_EQ(sp_fof_init(sp, fof, t.sine, t.rise, 4, c.phase), 1) << c.phase;
        EXPECT_EQ(fof->fund_phase, c.fundPhase) << c.phase;
        EXPECT_EQ(fof->pool.size, 4) << c.phase;
        const auto inc = static_cast<std::int64_t>(100.0f * t.sine->phaseFactor);
        const std::int64_t first = c.fundPhase >= kCycle ? 0 : (kCycle - c.fundPhase + inc - 1) / inc;
        float out = 0;
        for (std::int64_t n = 0; n < first; ++n) sp_fof_compute(sp, fof, nullptr, &out);
        EXPECT_EQ(fof->pool.head.next_active, nullptr) << c.phase;
        sp_fof_compute(sp, fof, nullptr, &out);
        EXPECT_NE(fof->pool.head.next_active, nullptr) << c.phase;
    }
}

TEST(GrainFof, PoolSizeOutOfRangeIsRefusedAndPlaysSilence) {
    SpContext sp;
    Tables t(sp);
    for (const int pool : {-1, SP_FOF_MAX_GRAINS + 1}) {
        auto fof = KX_OWNED(fof);
        EXPECT_EQ(sp_fof_init(sp, fof, t.sine, t.rise, pool, 0.0f), 0) << pool;
        EXPECT_EQ(peak(render(sp, fof, 1000), 0, 1000), 0.0f) << pool;
        auto fog = KX_OWNED(fog);
        EXPECT_EQ(sp_fog_init(sp, fog, t.sine, t.rise, pool, 0.0f), 0) << pool;
        EXPECT_EQ(peak(render(sp, fog, 1000), 0, 1000), 0.0f) << pool;
    }
}

// A bandwidth so wide that the make-up gain overflows starts no grain instead of playing NaN; the
// grains come back with a sane bandwidth.
TEST(GrainFof, OverflowingGainStartsNoGrain) {
    SpContext sp;
    Tables t(sp);
    auto fof = KX_OWNED(fof);
    ASSERT_EQ(sp_fof_init(sp, fof, t.sine, t.rise, 10, 0.0f), 1);
    fof->bandwidth = 1e30f;
    const std::vector<float> wide = render(sp, fof, 441);
    EXPECT_EQ(fof->pool.head.next_active, nullptr);
    EXPECT_EQ(peak(wide, 0, 441), 0.0f);
    fof->bandwidth = 50;
    const std::vector<float> sane = render(sp, fof, 441);
    EXPECT_GT(peak(sane, 0, 441), 0.1f);
}

// ---- sp_fog ----

// A ramp table (entry i holds i) shows where each grain reads: start_fraction 0.5 starts every
// grain at entry L / 2 and the transposition steps it on.
TEST(GrainFog, StartFractionStartsEveryGrainMidTable) {
    for (const float transposition : {1.0f, 0.5f, 2.0f}) {
        SpContext sp;
        Tables t(sp);
        Table ramp(sp, 1000, [](std::size_t i) { return float(i); });
        auto fog = KX_OWNED(fog);
        ASSERT_EQ(sp_fog_init(sp, fog, ramp, t.rise, 10, 0.0f), 1);
        fog->amp = 1;
        fog->density = 100;
        fog->start_fraction = 0.5f;
        fog->transposition = transposition;
        fog->bandwidth = 0;
        fog->rise_time = 0;
        fog->decay_time = 0;
        fog->duration = 0.005f; // 220 samples
        const std::vector<float> out = render(sp, fog, 3000);
        const auto inc = static_cast<std::int64_t>(100.0f * ramp->phaseFactor);
        for (int k = 0; k < 6; ++k) {
            const std::int64_t start = startOf(k, inc);
            for (std::int64_t j = 0; j < 220; ++j)
                ASSERT_EQ(out[start + j], 500.0f + transposition * float(j)) << "grain " << k << " sample " << j;
            for (std::int64_t n = start + 220; n < startOf(k + 1, inc); ++n) ASSERT_EQ(out[n], 0.0f) << n;
        }
    }
}

// As in sp_fof, a grain due while the whole pool plays is skipped.
TEST(GrainFog, ExhaustedPoolSkipsTheGrain) {
    SpContext sp;
    Tables t(sp);
    Table ramp(sp, 1000, [](std::size_t i) { return 1.0f + float(i); });
    auto fog = KX_OWNED(fog);
    ASSERT_EQ(sp_fog_init(sp, fog, ramp, t.rise, 1, 0.0f), 1);
    fog->density = 100;
    fog->duration = 0.015f; // 661 samples: one and a half periods
    const std::vector<float> out = render(sp, fog, 1600);
    const auto inc = static_cast<std::int64_t>(100.0f * ramp->phaseFactor);
    const std::int64_t start2 = startOf(2, inc);
    EXPECT_EQ(peak(out, 661, start2), 0.0f);
    EXPECT_GT(peak(out, start2, start2 + 200), 1.0f);
}

// The first grain's rise reads the window forwards at F1 / rise_time per sample.
TEST(GrainFog, RiseShapesTheGrainStart) {
    SpContext sp;
    Tables t(sp);
    Table ramp(sp, 1000, [](std::size_t i) { return float(i); });
    auto fog = KX_OWNED(fog);
    ASSERT_EQ(sp_fog_init(sp, fog, ramp, t.rise, 10, 0.0f), 1);
    fog->amp = 1;
    fog->start_fraction = 0.5f;
    fog->bandwidth = 0;
    fog->rise_time = 0.002f;
    fog->decay_time = 0;
    const std::vector<float> out = render(sp, fog, 200);
    const auto riseInc = static_cast<std::int64_t>(double(ramp->phaseFactor) / double(0.002f));
    for (std::int64_t j = 0; j < 200; ++j) {
        const double rise = j * riseInc <= 0xFFFFFF ? double((j * riseInc) >> 14) / 1024.0 : 1.0;
        ASSERT_NEAR(out[j], (500.0 + double(j)) * rise, 1e-3) << j;
    }
}

} // namespace grain_module_test
