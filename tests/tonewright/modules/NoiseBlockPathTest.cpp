// The block paths of the pink noise, the plucked string and the dripping water against their
// one-sample paths: twin records on twin contexts, the same parameter changes and triggers
// (hostile values included), blocks of 0 to 256 frames. Outputs, records, tables and the contexts'
// random state must agree bit for bit after every block. The bar's grid step, which takes several
// points per pass, against the scheme's formula computed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BlockPathTwins.hpp"
#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_bar.h"
#include "Tonewright/Native/DSP/sp_drip.h"
#include "Tonewright/Native/DSP/sp_noise.h"
#include "Tonewright/Native/DSP/sp_pluck.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "tests/support/RenderGuard.hpp"

// A named namespace: the test files share translation units.
namespace noiseblocks {

using moduletest::SpContext;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using blockpath::kBlockLengths;
using blockpath::Outcome;

/// One module of record M on twin contexts: its parameters written before block b, its trigger
/// input at frame i (0 for none), and whether two records hold the same state.
template <class M>
struct Twin {
    std::function<void(sp_data*, M*)> init;
    std::function<void(M*, int)> set;
    std::function<float(std::size_t)> trigger;
    std::function<int(sp_data*, M*, float*, float*)> one;
    std::function<int(sp_data*, M*, const float*, float*, int)> block;
    std::function<bool(const M&, const M&)> same;
    std::function<void(M*)> destroy = [](M*) {};
};

template <class M>
Outcome renderBothWays(const Twin<M>& t, int blocks) {
    SpContext spOne(48000);
    SpContext spBlock(48000);
    M a{};
    M b{};
    t.init(spOne, &a);
    t.init(spBlock, &b);
    std::vector<float> one, many, triggers;
    Outcome r;
    std::size_t at = 0;
    for (int blk = 0; blk < blocks; ++blk) {
        const int n = kBlockLengths[blk % std::size(kBlockLengths)];
        t.set(&a, blk);
        t.set(&b, blk);
        one.resize(at + std::size_t(n));
        many.resize(at + std::size_t(n));
        triggers.resize(at + std::size_t(n));
        bool anyTrigger = false;
        for (int i = 0; i < n; ++i) {
            triggers[at + std::size_t(i)] = t.trigger(at + std::size_t(i));
            anyTrigger = anyTrigger || triggers[at + std::size_t(i)] != 0.0f;
        }
        {
            const kxtest::RenderThread rendering;
            for (int i = 0; i < n; ++i) {
                float in = triggers[at + std::size_t(i)];
                t.one(spOne, &a, &in, &one[at + std::size_t(i)]);
            }
            // A block without a trigger goes without its input every other time.
            const float* in = !anyTrigger && blk % 2 == 0 ? nullptr : triggers.data() + at;
            t.block(spBlock, &b, in, many.data() + at, n);
        }
        if (r.recordMismatch < 0 && !t.same(a, b)) r.recordMismatch = blk;
        if (r.seedMismatch < 0 && spOne.get()->seed != spBlock.get()->seed) r.seedMismatch = blk;
        at += std::size_t(n);
    }
    t.destroy(&a);
    t.destroy(&b);
    blockpath::compareOutputs(one, many, r);
    return r;
}

template <class M>
void expectSameBothWays(const std::string& name, const Twin<M>& t, int blocks = 240) {
    SCOPED_TRACE(name);
    const Outcome o = renderBothWays(t, blocks);
    blockpath::expectAgreement(o, "the fixture must make the module sound");
}

/// `normal` on most blocks; NaN, infinity or a huge value on a few.
float sometimes(int block, float normal, int every) {
    switch (block % every) {
    case 3: return kNaN;
    case 5: return kInf;
    case 8: return -3e38f;
    case 9: return 1e30f;
    default: return normal;
    }
}

bool sameBits(const void* a, const void* b, std::size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

void pinkNoiseMatchesTheOneSamplePath() {
    Twin<sp_pinknoise> t;
    t.init = [](sp_data* s, sp_pinknoise* p) { sp_pinknoise_init(s, p); };
    t.set = [](sp_pinknoise* p, int b) {
        p->amp = sometimes(b, b % 4 == 1 ? -0.7f : 1.0f, 13);
        // Near the counter's wrap, which skips the all-ones value.
        if (b == 100) p->counter = 0xFFFFFFF0u;
        if (b == 150) p->counter = 0xFFFFFFFDu;
    };
    t.trigger = [](std::size_t) { return 0.0f; };
    t.one = sp_pinknoise_compute;
    t.block = sp_pinknoise_compute_block;
    t.same = [](const sp_pinknoise& a, const sp_pinknoise& b) { return sameBits(&a, &b, sizeof a); };
    expectSameBothWays("pinknoise", t);
}

/// The plucked string's state, its table included (the records hold their own table pointers).
bool samePluck(const sp_pluck& a, const sp_pluck& b) {
    if (!sameBits(&a.amp, &b.amp, sizeof a.amp) || !sameBits(&a.freq, &b.freq, sizeof a.freq) ||
        a.phase != b.phase || a.N != b.N || a.idle != b.idle)
        return false;
    return a.N < 1 || sameBits(a.buf.data, b.buf.data, (std::size_t(a.N) + 1) * sizeof(float));
}

void pluckMatchesTheOneSamplePath() {
    // Strings of several lengths (64 entries at the shortest); playback from slow to a pass per
    // sample and beyond, hostile frequencies and amplitudes; plucks now and then, some held over
    // frames; tables of tiny and subnormal values, where halving rounds.
    for (const float initFreq : {110.0f, 2000.0f, 31.0f}) {
        Twin<sp_pluck> t;
        t.init = [initFreq](sp_data* s, sp_pluck* p) {
            *p = sp_pluck{};
            sp_pluck_init(s, p, initFreq);
        };
        t.set = [initFreq](sp_pluck* p, int b) {
            const float freqs[] = {initFreq, initFreq * 3.7f, 0.0f, initFreq * 0.31f, 48000.0f * 300.0f, -50.0f};
            p->freq = sometimes(b, freqs[b % 6], 17);
            p->amp = b % 23 == 11 ? kNaN : (b % 23 == 15 ? 3e38f : 0.5f);
            if (b % 40 == 20 && p->N > 0) {
                // All tiny, or a value halving down into the subnormal range between odd ones.
                auto* table = static_cast<float*>(p->buf.data);
                const float tiny[] = {1e-39f, -3e-38f, 1.2e-38f, 0.0f, 7e-45f, 2e-37f, -1e-36f};
                for (int k = 0; k <= p->N; ++k)
                    table[k] = b % 80 == 20 ? tiny[k % 7] : (k % 150 == 0 ? 0.25f : (k % 3 != 0 ? 7e-45f : 0.0f));
            }
        };
        t.trigger = [](std::size_t i) {
            if (i == 3) return 1.0f;
            if (i % 5000 >= 2500 && i % 5000 < 2503) return i % 2 == 0 ? -1.0f : kNaN;
            return 0.0f;
        };
        t.one = sp_pluck_compute;
        t.block = sp_pluck_compute_block;
        t.same = samePluck;
        t.destroy = [](sp_pluck* p) { sp_auxdata_free(&p->buf); };
        expectSameBothWays("pluck at " + std::to_string(initFreq) + " Hz", t, 480);
    }
}

void dripMatchesTheOneSamplePath() {
    // Droplets often (and never, and hostile intensities), retuned and hostile frequencies, damping
    // and energy returns changing between blocks, restarts now and then; one model falls silent
    // within the run.
    for (const float decay : {3.0f, 0.05f}) {
        Twin<sp_drip> t;
        t.init = [decay](sp_data* s, sp_drip* p) { sp_drip_init(s, p, decay); };
        t.set = [](sp_drip* p, int b) {
            const float counts[] = {10, 4000, 0, 0.5f, 30000};
            p->intensity = sometimes(b, counts[b % 5], 19);
            p->freq0 = b % 7 == 2 ? kNaN : 450.0f + float(b % 5) * 30;
            p->freq1 = sometimes(b, 600.0f + float(b % 3) * 100, 23);
            p->freq2 = b % 11 == 6 ? 1e30f : 720.0f;
            p->damping = b % 13 == 4 ? kInf : float(b % 4) * 0.1f;
            p->energy_return = b % 9 == 1 ? float(b % 5) : (b % 9 == 7 ? kNaN : 0.0f);
            p->amp = b % 29 == 17 ? 3e38f : 0.3f;
        };
        t.trigger = [](std::size_t i) { return i % 3000 == 1500 ? 1.0f : (i % 7000 == 6999 ? kNaN : 0.0f); };
        t.one = sp_drip_compute;
        t.block = sp_drip_compute_block;
        t.same = [](const sp_drip& a, const sp_drip& b) { return sameBits(&a, &b, sizeof a); };
        expectSameBothWays("drip, decay " + std::to_string(decay) + " s", t);
    }
}

/// The bar's grid after one compute against the scheme's formula computed here, for grids of
/// several sizes (eight, four and one point per pass all taken) on every instruction set.
void barStepFollowsTheScheme() {
    for (const bool baseline : {false, true}) {
        sp_simd_force_baseline(baseline ? 1 : 0);
        for (const float stiffness : {3.0f, 1.0f, 0.5f, 7.0f}) {
            SCOPED_TRACE("stiffness " + std::to_string(stiffness) + (baseline ? ", baseline" : ""));
            SpContext sp(48000);
            sp_bar* bar = nullptr;
            sp_bar_create(&bar);
            ASSERT_EQ(sp_bar_init(sp, bar, stiffness, 0.001f), 1);
            bar->left_end = 3;  // free: the boundary writes reach the grid's outer points
            bar->right_end = 2; // pivoting
            const int n = bar->N;
            const int len = n + 5;
            float zero = 0.0f, y = 0.0f;
            long differing = 0;
            for (int step = 0; step < 200; ++step) {
                sp_bar_compute(sp, bar, &zero, &y); // struck on the first
                // The step to come, from copies of the two grids it reads.
                std::vector<float> p(bar->w1, bar->w1 + len), q(bar->w2, bar->w2 + len);
                p[1] = 2.0f * p[2] - p[3];
                p[0] = 3.0f * p[1] - 3.0f * p[2] + p[3];
                p[std::size_t(n + 2)] = 0.0f;
                p[std::size_t(n + 3)] = -p[std::size_t(n + 1)];
                std::vector<float> expected(static_cast<std::size_t>(len));
                for (int i = 2; i <= n + 2; ++i) {
                    const auto at = [](const std::vector<float>& v, int k) { return v[std::size_t(k)]; };
                    expected[std::size_t(i)] = bar->s0 * at(p, i) + bar->s1 * (at(p, i + 1) + at(p, i - 1)) +
                                               bar->s2 * (at(p, i + 2) + at(p, i - 2)) + bar->t0 * at(q, i) +
                                               bar->t1 * (at(q, i + 1) + at(q, i - 1));
                }
                sp_bar_compute(sp, bar, &zero, &y);
                for (int i = 2; i <= n + 2; ++i)
                    differing += std::memcmp(&expected[std::size_t(i)], &bar->w1[i], sizeof(float)) != 0;
            }
            EXPECT_EQ(differing, 0);
            EXPECT_NE(y, 0.0f);
            sp_bar_destroy(&bar);
        }
    }
    sp_simd_force_baseline(0);
}

} // namespace noiseblocks

TEST(NoiseBlockPath, PinkNoiseMatchesTheOneSamplePath) { noiseblocks::pinkNoiseMatchesTheOneSamplePath(); }

TEST(NoiseBlockPath, PluckMatchesTheOneSamplePathThroughPassesAndPlucks) {
    noiseblocks::pluckMatchesTheOneSamplePath();
}

TEST(NoiseBlockPath, DripMatchesTheOneSamplePathDrawForDraw) { noiseblocks::dripMatchesTheOneSamplePath(); }

TEST(NoiseBlockPath, BarStepFollowsTheSchemeOnEveryInstructionSet) { noiseblocks::barStepFollowsTheScheme(); }
