// The ladder filter's four-lane function (and its form for up to 32 lanes, whose groups of four
// or eight step side by side) against its one-sample compute: filters, each with its own cutoff
// moving every sample, its own resonance and its own input, run side by side in stretches of
// varied length (in place on every other stretch) and one at a time with the cutoff written
// before each sample. Output and records must agree bit for bit, also where hostile cutoffs,
// resonances and inputs bring the saturator and the guard of non-finite samples into play in
// one lane while the others stay linear. Cutoffs that hold still over a whole stretch in every
// lane (the synth's usual case) are read once; their stretches must agree as well, also where the
// caller gives each lane's one cutoff instead of a cutoff per sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "tests/support/RenderGuard.hpp"

// Named, so that its helpers meet no other file's in a unity batch.
namespace ladderfour {

using moduletest::SpContext;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kFrames = 4000;

// Stretch lengths, cycled: 0 and 1 are edge cases, 256 the kernel's longest.
const int kStretches[] = {64, 1, 7, 0, 256, 33, 128, 5, 200};

/// One lane's material: its input, its cutoff for every sample, and its resonance for each
/// stretch (changed between stretches).
struct Lane {
    std::string name;
    std::vector<float> input;
    std::vector<float> cutoff;
    std::vector<float> resonance;
};

std::vector<float> noise(unsigned seed, float amplitude) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(kFrames);
    for (float& x : v) x = dist(generator);
    return v;
}

std::vector<float> sweep(float centre, float depth, float period) {
    std::vector<float> v(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        v[i] = centre * std::exp2(depth * std::sin(6.2831853f * static_cast<float>(i) / period));
    }
    return v;
}

std::vector<Lane> lanes() {
    std::vector<Lane> r;
    // A cutoff moving every sample, the synth's case.
    r.push_back({"sweep", noise(1, 0.9f), sweep(2000, 1.5f, 700), {0.3f, 0.3f, 0.6f, 0.3f}});
    // A still cutoff: only the first sample computes coefficients.
    r.push_back({"still", noise(2, 0.9f), std::vector<float>(kFrames, 800), {0.4f, 0.4f, 0.4f, 0.99f}});
    // Steps, held for a while, including 0, -0, the top of the range and beyond Nyquist.
    {
        std::vector<float> c(kFrames);
        const float steps[] = {500, 0.0f, -0.0f, 22050, 40000, 12, 3000, -300};
        for (std::size_t i = 0; i < kFrames; ++i) c[i] = steps[(i / 97) % std::size(steps)];
        r.push_back({"steps", noise(3, 0.5f), c, {0.1f, -0.5f, 0.0f, 1.5f}});
    }
    // Input loud enough for every branch of the saturator (tanh, the ceiling) and to overflow.
    {
        std::vector<float> x = noise(4, 300000.0f);
        for (std::size_t i = 700; i < kFrames; i += 1300) x[i] = 3e38f;
        r.push_back({"loud", x, sweep(5000, 0.5f, 300), {0.9f, 2.0f, 0.5f, 0.2f}});
    }
    // Hostile cutoffs now and then: NaN, infinity, 1e30.
    {
        std::vector<float> c = sweep(1500, 1.0f, 900);
        const float hostile[] = {kNaN, kInf, 1e30f, -kInf};
        for (std::size_t i = 150, h = 0; i < kFrames; i += 411, ++h) {
            for (std::size_t j = i; j < i + 9 && j < kFrames; ++j) c[j] = hostile[h % std::size(hostile)];
        }
        r.push_back({"hostile cutoff", noise(5, 0.9f), c, {0.5f, 0.7f, 0.2f, 0.5f}});
    }
    // Hostile resonances for whole stretches, and non-finite input samples.
    {
        std::vector<float> x = noise(6, 0.9f);
        for (std::size_t i = 333; i < kFrames; i += 877) x[i] = (i / 877) % 2 ? kNaN : -kInf;
        r.push_back({"hostile resonance", x, sweep(900, 0.3f, 150), {kNaN, 0.3f, 1e30f, 0.6f, kInf, 0.1f}});
    }
    return r;
}

float resonanceAt(const Lane& lane, std::size_t stretch) { return lane.resonance[stretch % lane.resonance.size()]; }

/// Cutoffs that hold still within each stretch of compareLanes, stepping through `values`
/// between stretches; with `lastMoves` the last sample of every third stretch differs (by its sign
/// alone when the held value is 0).
std::vector<float> heldPerStretch(const std::vector<float>& values, bool lastMoves) {
    std::vector<float> c(kFrames);
    std::size_t start = 0;
    for (std::size_t s = 0; start < kFrames; ++s) {
        const std::size_t n = std::min<std::size_t>(std::size_t(kStretches[s % std::size(kStretches)]), kFrames - start);
        const float v = values[s % values.size()];
        std::fill_n(c.begin() + std::ptrdiff_t(start), n, v);
        if (lastMoves && s % 3 == 0 && n > 1) c[start + n - 1] = v == 0.0f ? -v : v * 1.5f;
        start += n;
    }
    return c;
}

/// Lanes whose cutoffs hold still over every stretch: ordinary values, 0 and -0, beyond Nyquist,
/// and NaN and infinity held for whole stretches (their coefficients never stick).
std::vector<Lane> heldLanes() {
    std::vector<Lane> r;
    r.push_back({"held", noise(11, 0.9f), heldPerStretch({1200, 3000, 450, 20000}, false), {0.3f, 0.6f}});
    r.push_back({"held zero", noise(12, 0.5f), heldPerStretch({0.0f, -0.0f, 800}, false), {0.2f}});
    r.push_back({"held hostile", noise(13, 0.9f), heldPerStretch({kNaN, 900, kInf, 40000, -kInf}, false), {0.5f, 1e30f}});
    r.push_back({"held loud", noise(14, 300000.0f), heldPerStretch({5000, 700}, false), {0.9f, 0.4f}});
    r.push_back({"held, last moves", noise(15, 0.9f), heldPerStretch({2500, 0.0f, 600}, true), {0.4f}});
    return r;
}

/// Whether the n cutoffs from c have the bits of the first.
bool stillOver(const float* c, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
        if (std::memcmp(&c[i], &c[0], sizeof(float)) != 0) return false;
    return true;
}

/// Runs the lanes (indices into `all`; 4 through sp_moogladder_compute4, more through
/// sp_moogladder_compute_lanes) both ways and compares. With `oneCutoff`, a stretch whose cutoffs
/// hold in every lane goes through sp_moogladder_compute_lanes_at with each lane's one cutoff.
void compareLanes(const std::vector<Lane>& all, const std::vector<std::size_t>& pick, int rate,
                  bool oneCutoff = false) {
    const SpContext sp(rate);
    const int lanes = static_cast<int>(pick.size());
    std::vector<sp_moogladder> reference(pick.size());
    std::vector<sp_moogladder> fast(pick.size());
    std::vector<std::vector<float>> expected(pick.size());
    std::vector<std::vector<float>> actual(pick.size());
    for (int k = 0; k < lanes; ++k) {
        sp_moogladder_init(sp, &reference[k]);
        sp_moogladder_init(sp, &fast[k]);
        expected[k].assign(kFrames, -1.0f);
        actual[k].assign(kFrames, -1.0f);
    }
    std::vector<const Lane*> lane;
    std::string label;
    for (const std::size_t k : pick) {
        lane.push_back(&all[k]);
        label += (label.empty() ? "" : " | ") + all[k].name;
    }
    label += " at " + std::to_string(rate);
    std::vector<sp_moogladder*> records(pick.size());
    std::vector<const float*> in(pick.size());
    std::vector<const float*> freq(pick.size());
    std::vector<float*> out(pick.size());
    std::vector<float> cutoff(pick.size());
    std::size_t start = 0;
    {
        const kxtest::RenderThread rendering;
        for (std::size_t s = 0; start < kFrames; ++s) {
            const std::size_t n = std::min<std::size_t>(std::size_t(kStretches[s % std::size(kStretches)]), kFrames - start);
            const bool inPlace = s % 2 == 1;
            for (int k = 0; k < lanes; ++k) {
                const float res = resonanceAt(*lane[k], s);
                reference[k].res = res;
                fast[k].res = res;
                for (std::size_t i = start; i < start + n; ++i) {
                    reference[k].freq = lane[k]->cutoff[i];
                    float x = lane[k]->input[i];
                    sp_moogladder_compute(sp, &reference[k], &x, &expected[k][i]);
                }
                if (inPlace) std::copy_n(lane[k]->input.begin() + std::ptrdiff_t(start), n, actual[k].begin() + std::ptrdiff_t(start));
                records[k] = &fast[k];
                in[k] = inPlace ? actual[k].data() + start : lane[k]->input.data() + start;
                freq[k] = lane[k]->cutoff.data() + start;
                out[k] = actual[k].data() + start;
            }
            bool still = oneCutoff && n > 0;
            for (int k = 0; k < lanes && still; ++k) {
                still = stillOver(freq[k], n);
                cutoff[std::size_t(k)] = freq[k][0];
            }
            if (still) {
                sp_moogladder_compute_lanes_at(sp, lanes, records.data(), in.data(), cutoff.data(), out.data(),
                                               static_cast<int>(n));
            } else if (lanes == 4) {
                sp_moogladder_compute4(sp, records.data(), in.data(), freq.data(), out.data(), static_cast<int>(n));
            } else {
                sp_moogladder_compute_lanes(sp, lanes, records.data(), in.data(), freq.data(), out.data(),
                                            static_cast<int>(n));
            }
            start += n;
            for (int k = 0; k < lanes; ++k) {
                ASSERT_EQ(0, std::memcmp(&reference[k], &fast[k], sizeof(sp_moogladder)))
                    << label << ": lane " << k << "'s record after the stretch ending at " << start;
            }
        }
    }
    for (int k = 0; k < lanes; ++k) {
        for (std::size_t i = 0; i < kFrames; ++i) {
            ASSERT_EQ(0, std::memcmp(&expected[k][i], &actual[k][i], sizeof(float)))
                << label << ": lane " << k << " sample " << i << ": " << expected[k][i] << " vs " << actual[k][i];
        }
    }
}

TEST(LadderFourLanes, EachLaneMatchesTheOneSampleComputeBitForBit) {
    const std::vector<Lane> all = lanes();
    // Every lane material in every lane position, beside different neighbours.
    const std::vector<std::vector<std::size_t>> picks = {{0, 1, 2, 3}, {4, 5, 0, 1}, {2, 3, 4, 5},
                                                         {5, 0, 3, 2}, {1, 4, 5, 0}, {3, 2, 1, 4}};
    for (const auto& pick : picks) compareLanes(all, pick, 48000);
    compareLanes(all, picks[0], 44100);
}

/// The instruction sets the lanes can run on: as chosen (AVX-512VL where the CPU has it), AVX2 at
/// most, and the baseline's four-lane vectors.
enum class Isa { chosen, avx2, baseline };

void useIsa(Isa isa) {
    sp_simd_force_avx2(isa == Isa::avx2 ? 1 : 0);
    if (isa == Isa::baseline) sp_simd_force_baseline(1);
}

TEST(LadderFourLanes, GroupsSideBySideMatchTheOneSampleComputeBitForBit) {
    // 8 to 32 lanes: a group whose lanes leave the saturator's linear range, or meet the guard,
    // beside groups that stay linear, in every group position; in the eight-lane vectors where the
    // CPU has AVX2 (with AVX-512VL's registers where it has those: up to four groups in one run)
    // and in the four-lane ones (runs of up to four groups one after the other).
    const std::vector<Lane> all = lanes();
    for (const Isa isa : {Isa::chosen, Isa::avx2, Isa::baseline}) {
        useIsa(isa);
        for (const std::size_t lanes : {std::size_t(8), std::size_t(12), std::size_t(16), std::size_t(20),
                                        std::size_t(24), std::size_t(32)}) {
            for (std::size_t offset = 0; offset < all.size(); offset += 2) {
                std::vector<std::size_t> pick;
                for (std::size_t k = 0; k < lanes; ++k) pick.push_back((k * 5 + offset) % all.size());
                compareLanes(all, pick, 48000);
            }
        }
        // The quiet lanes alone: every group stays linear, the common case.
        compareLanes(all, {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0}, 44100);
    }
    useIsa(Isa::chosen);
}

TEST(LadderFourLanes, CutoffsHeldOverAStretchMatchTheOneSampleComputeBitForBit) {
    // Every lane's cutoff still over each stretch, so the stretch reads them once; a lane whose
    // last cutoff moves (by its sign alone at 0) takes every stretch it moves in sample by sample.
    // Then the same with each lane's one cutoff given where all hold.
    const std::vector<Lane> held = heldLanes();
    for (const bool oneCutoff : {false, true}) {
        for (const Isa isa : {Isa::chosen, Isa::avx2, Isa::baseline}) {
            useIsa(isa);
            for (const std::size_t lanes :
                 {std::size_t(4), std::size_t(8), std::size_t(12), std::size_t(16), std::size_t(24), std::size_t(32)}) {
                for (std::size_t offset = 0; offset < held.size(); ++offset) {
                    std::vector<std::size_t> pick;
                    for (std::size_t k = 0; k < lanes; ++k) pick.push_back((k * 3 + offset) % held.size());
                    compareLanes(held, pick, 48000, oneCutoff);
                }
            }
        }
    }
    useIsa(Isa::chosen);
}

#if defined(__SSE2__)
/// Sets MXCSR's FTZ and DAZ bits to `mode` for its lifetime.
struct DenormalMode {
    explicit DenormalMode(unsigned mode) : saved(_mm_getcsr()) { _mm_setcsr((saved & ~0x8040u) | mode); }
    ~DenormalMode() { _mm_setcsr(saved); }
    DenormalMode(const DenormalMode&) = delete;
    DenormalMode& operator=(const DenormalMode&) = delete;
    const unsigned saved;
};

TEST(LadderFourLanes, TinyStagesMatchTheOneSampleComputeUnderEveryDenormalMode) {
    // Input fading from full scale to below the smallest normal float, so that the saturators'
    // inputs (a stage times 0.000025) pass through the denormals: with denormals kept, read as
    // zero alone, and read as zero with denormal results flushed (the engine's mode). The lanes'
    // linear form must keep the one-sample compute's bits in each.
    const auto fading = [](unsigned seed, float decades) {
        std::vector<float> x = noise(seed, 1.0f);
        for (std::size_t i = 0; i < kFrames; ++i) x[i] *= std::pow(10.0f, -decades * float(i) / float(kFrames));
        return x;
    };
    std::vector<Lane> tiny;
    tiny.push_back({"fading", fading(21, 44), sweep(2000, 1.0f, 500), {0.3f, 0.6f}});
    tiny.push_back({"fading still", fading(22, 50), std::vector<float>(kFrames, 1500), {0.2f}});
    for (const unsigned mode : {0u, 0x0040u, 0x8040u}) {
        SCOPED_TRACE(mode);
        const DenormalMode denormals(mode);
        for (const Isa isa : {Isa::chosen, Isa::avx2, Isa::baseline}) {
            useIsa(isa);
            compareLanes(tiny, {0, 1, 1, 0}, 48000);
            compareLanes(tiny, {0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0}, 48000);
        }
        useIsa(Isa::chosen);
    }
}
#endif

TEST(LadderFourLanes, TheMaterialReachesTheSaturatorAndTheGuard) {
    // The comparison above is only as strong as its material: the loud lane must drive the
    // ladder's stages past the saturator's linear range, the hostile lanes must give samples
    // that the guard silences.
    const std::vector<Lane> all = lanes();
    const SpContext sp(48000);
    for (const std::size_t which : {std::size_t(3), std::size_t(4), std::size_t(5)}) {
        sp_moogladder filter;
        sp_moogladder_init(sp, &filter);
        filter.res = resonanceAt(all[which], 0);
        int silenced = 0;
        float loudestStage = 0;
        {
            const kxtest::RenderThread rendering;
            for (std::size_t i = 0; i < kFrames; ++i) {
                filter.freq = all[which].cutoff[i];
                float x = all[which].input[i];
                float y = 1.0f;
                sp_moogladder_compute(sp, &filter, &x, &y);
                if (y == 0.0f && x != 0.0f) ++silenced;
                loudestStage = std::max(loudestStage, std::fabs(filter.stage[1]));
                EXPECT_TRUE(std::isfinite(y));
            }
        }
        if (which == 3) {
            EXPECT_GE(loudestStage, 0.5f) << all[which].name; // the stages are kept in the saturators' units
        } else {
            EXPECT_GT(silenced, 0) << all[which].name;
        }
    }
}

} // namespace ladderfour
