// The grain generators' block paths against their one-sample paths: twin generators on twin
// contexts, the same parameter changes between blocks (hostile values included), blocks of 0 to
// 256 frames, pools large and exhausted. Outputs and the grains' states must agree bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_fof.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "tests/support/RenderGuard.hpp"

// A named namespace: the test files share translation units.
namespace grainblocks {

using moduletest::SpContext;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The twelve lengths add up to 582 frames. The zero checks that an empty block changes neither the
// output nor the grains.
constexpr int kBlockLengths[] = {1, 7, 64, 0, 33, 128, 5, 256, 19, 2, 64, 3};

/// NaN, infinity or a huge value on a few blocks, `normal` on the others.
float sometimes(int block, float normal, int every) {
    // A hostile value lasts one block, since the parameters are set again before the next. All
    // three cases need `every` above 8: with 23, NaN falls on blocks 3, 26, 49 and so on.
    switch (block % every) {
    case 3: return kNaN;
    case 5: return std::numeric_limits<float>::infinity();
    case 8: return -1e30f;
    default: return normal;
    }
}

/// The active grains, in list order, as bytes without their links.
std::vector<unsigned char> grains(const sp_fof_pool& pool) {
    std::vector<unsigned char> bytes;
    for (const sp_fof_grain* g = pool.head.next_active; g != nullptr; g = g->next_active) {
        // The copy runs from `remaining` to the end of the grain, so the links must stay declared
        // ahead of that field: they are addresses and differ between the twins.
        const auto* from = reinterpret_cast<const unsigned char*>(&g->remaining);
        const auto* to = reinterpret_cast<const unsigned char*>(g + 1);
        bytes.insert(bytes.end(), from, to);
    }
    return bytes;
}

template <class M>
struct Twin {
    std::function<void(sp_data*, M*, sp_ftbl*, sp_ftbl*, int)> init;
    // Called once for each twin with the same block number, so it must depend on nothing else, or
    // the twins drift apart through their parameters.
    std::function<void(M*, int)> set;
    int (*one)(sp_data*, M*, float*, float*);
    int (*block)(sp_data*, M*, const float*, float*, int);
    int (*create)(M**);
    int (*destroy)(M**);
};

// M must have `pool`, `fund_phase`, `fof_count` and `pre_amp`, which are compared after each block
// until the first mismatch. The output is compared once at the end.
template <class M>
void expectSameBothWays(const std::string& name, const Twin<M>& t, int poolSize) {
    SCOPED_TRACE(name + ", pool " + std::to_string(poolSize));
    SpContext spOne(48000);
    SpContext spBlock(48000);
    sp_ftbl* sine = nullptr;
    sp_ftbl* rise = nullptr;
    sp_ftbl_create(spOne, &sine, 4096);
    sp_ftbl_create(spOne, &rise, 1024);
    // One sine cycle with a ripple of up to 4 percent that makes neighbouring entries uneven, so a
    // read at the wrong entry shows in the output.
    for (int i = 0; i <= 4096; ++i) sine->table[i] = std::sin(0.0015339808f * float(i)) * (1.0f + float(i % 5) * 0.01f);
    for (int i = 0; i <= 1024; ++i) rise->table[i] = float(i) / 1024.0f;
    M* a = nullptr;
    M* b = nullptr;
    t.create(&a);
    t.create(&b);
    t.init(spOne, a, sine, rise, poolSize);
    t.init(spBlock, b, sine, rise, poolSize);
    std::vector<float> one, many;
    std::size_t at = 0;
    int grainMismatch = -1;
    std::size_t loud = 0;
    for (int blk = 0; blk < 400; ++blk) {
        const int n = kBlockLengths[blk % std::size(kBlockLengths)];
        t.set(a, blk);
        t.set(b, blk);
        // Both vectors grow before the render scope opens, and the pointers are taken afresh each
        // block because growing can move the samples.
        one.resize(at + std::size_t(n));
        many.resize(at + std::size_t(n));
        {
            const kxtest::RenderThread rendering;
            for (int i = 0; i < n; ++i) t.one(spOne, a, nullptr, &one[at + std::size_t(i)]);
            t.block(spBlock, b, nullptr, many.data() + at, n);
        }
        // `pre_amp` is compared by its bytes because a NaN would differ from itself and 0 would
        // equal -0.
        if (grainMismatch < 0 && (grains(a->pool) != grains(b->pool) || a->fund_phase != b->fund_phase ||
                                  a->fof_count != b->fof_count || std::memcmp(&a->pre_amp, &b->pre_amp, 4) != 0))
            grainMismatch = blk;
        at += std::size_t(n);
    }
    long firstDifference = -1;
    for (std::size_t i = 0; i < one.size(); ++i) {
        if (firstDifference < 0 && std::memcmp(&one[i], &many[i], sizeof(float)) != 0) firstDifference = long(i);
        EXPECT_TRUE(std::isfinite(many[i]));
        loud += std::fabs(many[i]) > 1e-3f;
    }
    EXPECT_EQ(firstDifference, -1) << "first differing sample";
    EXPECT_EQ(grainMismatch, -1) << "first block after which the grains differ";
    // Two silent outputs would agree as well. The 400 blocks make 19278 samples, so more than 4819
    // must exceed 0.001.
    EXPECT_GT(loud, one.size() / 4) << "the fixture must make grains sound";
    t.destroy(&a);
    t.destroy(&b);
    sp_ftbl_destroy(&sine);
    sp_ftbl_destroy(&rise);
}

} // namespace grainblocks

TEST(GrainBlockPath, FofMatchesTheOneSamplePath) {
    grainblocks::Twin<sp_fof> t;
    t.init = [](sp_data* s, sp_fof* p, sp_ftbl* sine, sp_ftbl* rise, int pool) { sp_fof_init(s, p, sine, rise, pool, 0.0f); };
    t.set = [](sp_fof* p, int b) {
        // Five fundamentals against twelve block lengths repeat only after 60 blocks, so each
        // fundamental meets each length.
        const float fundamentals[] = {200, 1500, 90, 3000, 440};
        p->fundamental = grainblocks::sometimes(b, fundamentals[b % 5], 23);
        p->formant = grainblocks::sometimes(b, 600.0f + float(b % 7) * 250, 17);
        // 1.5 leaves a grain every second period, with every other one of those at half amplitude.
        p->octaviation = b % 31 == 12 ? 1.5f : 0.0f;
        p->bandwidth = b % 13 == 4 ? grainblocks::kNaN : 50.0f + float(b % 3) * 40;
        p->duration = b % 19 == 6 ? 1e30f : 0.02f;
        p->form_mod = static_cast<int16_t>(b % 40 >= 30);
    };
    t.one = sp_fof_compute;
    t.block = sp_fof_compute_block;
    t.create = sp_fof_create;
    t.destroy = sp_fof_destroy;
    // Three grains run out quickly: 256 frames at 1500 Hz hold about eight starts, while a grain
    // of 0.02 s lasts 960 samples.
    for (const int pool : {100, 3}) grainblocks::expectSameBothWays("fof", t, pool);
}

TEST(GrainBlockPath, FogMatchesTheOneSamplePath) {
    grainblocks::Twin<sp_fog> t;
    t.init = [](sp_data* s, sp_fog* p, sp_ftbl* sine, sp_ftbl* rise, int pool) { sp_fog_init(s, p, sine, rise, pool, 0.0f); };
    t.set = [](sp_fog* p, int b) {
        // The negative density comes round every fifth block, apart from the hostile values.
        const float densities[] = {80, 900, 30, 2500, -200};
        p->density = grainblocks::sometimes(b, densities[b % 5], 23);
        p->transposition = grainblocks::sometimes(b, b % 4 == 1 ? -1.5f : 1.0f + float(b % 3) * 0.37f, 17);
        // 3e9 lies far past the table's end and beyond the range of a signed 32-bit integer; the
        // other values start grains between 0.5 and 0.8 of the table.
        p->start_fraction = b % 11 == 7 ? 3e9f : 0.5f + float(b % 4) * 0.1f;
        p->octaviation = b % 29 == 10 ? 2.25f : 0.0f;
        p->duration = b % 19 == 6 ? grainblocks::kNaN : 0.05f;
    };
    t.one = sp_fog_compute;
    t.block = sp_fog_compute_block;
    t.create = sp_fog_create;
    t.destroy = sp_fog_destroy;
    for (const int pool : {100, 4}) grainblocks::expectSameBothWays("fog", t, pool);
}
