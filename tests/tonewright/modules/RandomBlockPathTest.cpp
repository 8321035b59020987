// The block paths of the random generators and the sample-and-hold against their one-sample
// paths: twin records on twin contexts, the same parameter changes between blocks (hostile values
// included), blocks of 0 to 256 frames. Outputs, records and the contexts' random state must
// agree bit for bit after every block, so the generators draw the same values in the same order.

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
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_trigger.h"
#include "tests/support/RenderGuard.hpp"

// A named namespace: the test files share translation units.
namespace randomblocks {

using moduletest::SpContext;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using blockpath::kBlockLengths;
using blockpath::Outcome;
constexpr int kBlocks = 240;

/// One module of record M: made and initialised on a context, its parameters written before
/// block b, one frame (frame index, output) and a block (first frame, outputs, length).
template <class M>
struct Twin {
    std::function<void(sp_data*, M*)> init;
    std::function<void(M*, int)> set;
    std::function<void(sp_data*, M*, std::size_t, float*)> one;
    std::function<void(sp_data*, M*, std::size_t, float*, int)> block;
};

template <class M>
Outcome renderBothWays(const Twin<M>& t) {
    SpContext spOne(48000);
    SpContext spBlock(48000);
    M a{};
    M b{};
    t.init(spOne, &a);
    t.init(spBlock, &b);
    std::vector<float> one, blocks;
    Outcome r;
    std::size_t at = 0;
    for (int blk = 0; blk < kBlocks; ++blk) {
        const int n = kBlockLengths[blk % std::size(kBlockLengths)];
        t.set(&a, blk);
        t.set(&b, blk);
        one.resize(at + std::size_t(n));
        blocks.resize(at + std::size_t(n));
        {
            const kxtest::RenderThread rendering;
            for (int i = 0; i < n; ++i) t.one(spOne, &a, at + std::size_t(i), &one[at + std::size_t(i)]);
            t.block(spBlock, &b, at, blocks.data() + at, n);
        }
        if (r.recordMismatch < 0 && std::memcmp(&a, &b, sizeof(M)) != 0) r.recordMismatch = blk;
        if (r.seedMismatch < 0 && spOne.get()->seed != spBlock.get()->seed) r.seedMismatch = blk;
        at += std::size_t(n);
    }
    blockpath::compareOutputs(one, blocks, r);
    return r;
}

template <class M>
void expectSameBothWays(const std::string& name, const Twin<M>& t) {
    SCOPED_TRACE(name);
    const Outcome o = renderBothWays(t);
    blockpath::expectAgreement(o, "the fixture must make the module draw");
}

/// `normal` on most blocks; NaN, infinity or a huge value on a few.
float sometimes(int block, float normal, int every) {
    switch (block % every) {
    case 3: return kNaN;
    case 5: return kInf;
    case 8: return -3e38f;
    default: return normal;
    }
}

/// A generator of no input, through its one-sample compute and its block function.
template <class M>
Twin<M> generator(int (*init)(sp_data*, M*), int (*compute)(sp_data*, M*, float*, float*),
                  int (*computeBlock)(sp_data*, M*, const float*, float*, int), std::function<void(M*, int)> set) {
    Twin<M> t;
    t.init = [init](sp_data* s, M* p) { init(s, p); };
    t.set = std::move(set);
    t.one = [compute](sp_data* s, M* p, std::size_t, float* out) { compute(s, p, nullptr, out); };
    t.block = [computeBlock](sp_data* s, M* p, std::size_t, float* out, int n) { computeBlock(s, p, nullptr, out, n); };
    return t;
}

void generatorsDrawTheOneSamplePathsValuesInOrder() {
    // randh: holds from one sample (freq at or above the rate, 0, NaN) to hundreds; a range whose
    // width overflows (every draw put back); min and max NaN or infinite.
    expectSameBothWays("randh", generator<sp_randh>(sp_randh_init, sp_randh_compute, sp_randh_compute_block,
                                                    [](sp_randh* p, int b) {
                                                        const float freqs[] = {700, 48000, 100, 0, 3000, 96000, 250};
                                                        p->freq = sometimes(b, freqs[b % 7], 13);
                                                        p->min = b % 11 == 4 ? kNaN : (b % 11 == 7 ? -3e38f : -0.5f);
                                                        p->max = b % 17 == 9 ? kInf : (b % 11 == 7 ? 3e38f : 1.5f);
                                                    }));
    // randi: rates from slow to one segment per sample and beyond, negative and hostile rates.
    expectSameBothWays("randi", generator<sp_randi>(sp_randi_init, sp_randi_compute, sp_randi_compute_block,
                                                    [](sp_randi* p, int b) {
                                                        const float rates[] = {300, 48000, 2000, -700, 90000, 40};
                                                        p->rate = sometimes(b, rates[b % 6], 11);
                                                        p->min = b % 13 == 2 ? kNaN : -1.0f;
                                                        p->max = b % 13 == 6 ? 3e38f : (b % 19 == 4 ? kInf : 2.0f);
                                                        if (b % 13 == 6) p->min = -3e38f;
                                                    }));
    // rspline: segments of a few samples to thousands; crossed and hostile rates and ranges.
    expectSameBothWays("rspline", generator<sp_rspline>(sp_rspline_init, sp_rspline_compute,
                                                        sp_rspline_compute_block, [](sp_rspline* p, int b) {
                                                            p->rate_min = sometimes(b, 50.0f + float(b % 4) * 400, 17);
                                                            p->rate_max = b % 7 == 1 ? 10.0f : 5000.0f;
                                                            p->min = b % 11 == 6 ? kNaN : -1.0f;
                                                            p->max = b % 13 == 10 ? 3e38f : 1.0f;
                                                            if (b % 13 == 10) p->min = -3e38f;
                                                        }));
}

void sampleAndHoldMatchesTheOneSamplePath() {
    // Triggers of every kind (NaN and negative ones trigger too), some on every frame.
    std::vector<float> trigger(40000), input(40000);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < trigger.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        input[i] = float(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
        const std::uint32_t pick = seed % 23;
        trigger[i] = pick == 0 ? 1.0f : (pick == 1 ? -2.0f : (pick == 2 ? kNaN : (i / 1000 % 9 == 4 ? 1.0f : 0.0f)));
    }
    Twin<sp_samphold> t;
    t.init = [](sp_data* s, sp_samphold* p) { sp_samphold_init(s, p); };
    t.set = [](sp_samphold*, int) {};
    t.one = [&](sp_data* s, sp_samphold* p, std::size_t i, float* out) {
        float g = trigger[i];
        float x = input[i];
        sp_samphold_compute(s, p, &g, &x, out);
    };
    t.block = [&](sp_data* s, sp_samphold* p, std::size_t at, float* out, int n) {
        if (at % 2 == 1) { // in place over the input
            std::copy_n(&input[at], n, out);
            sp_samphold_compute_block(s, p, &trigger[at], out, out, n);
        } else {
            sp_samphold_compute_block(s, p, &trigger[at], &input[at], out, n);
        }
    };
    expectSameBothWays("samphold", t);
}

} // namespace randomblocks

TEST(RandomBlockPath, GeneratorsDrawTheOneSamplePathsValuesInOrder) {
    randomblocks::generatorsDrawTheOneSamplePathsValuesInOrder();
}

TEST(RandomBlockPath, SampleAndHoldMatchesTheOneSamplePath) { randomblocks::sampleAndHoldMatchesTheOneSamplePath(); }
