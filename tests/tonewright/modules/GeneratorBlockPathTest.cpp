// The block paths of the oscillator, panner, envelope and decimator modules against their
// one-sample paths: twin modules, the same input, the same parameter changes between blocks
// (hostile values included), blocks of 0 to 256 frames; the outputs must match bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_fold.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "tests/support/RenderGuard.hpp"

// A named namespace: the test files share translation units.
namespace generatorblocks {

using kxtest::SpContext;

// NaN and infinity are written into parameters and, in some tests, into input frames.
// expectSameBothWays still wants finite output, so both paths of a module have to silence such
// values, and at the same frames.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// Block lengths, cycled: single frames, an empty block, odd and long blocks.
constexpr int kBlockLengths[] = {1, 7, 64, 0, 33, 128, 5, 256, 19, 2};

/// One module driven both ways. `set` writes the parameters before block b (the same values to
/// both twins); `one` renders one frame of `channels` outputs, `block` n frames.
template <class M>
struct Twin {
    // `make` has to create the module and also initialise it, since expectSameBothWays goes
    // straight on to `set` and rendering. The std::function members let a test bind a table or a
    // start phase by capture; whatever is captured by reference must outlive the
    // expectSameBothWays call.
    std::function<M*(sp_data*)> make;
    std::function<void(M*)> destroy;
    std::function<void(M*, int)> set;
    std::function<void(sp_data*, M*, const float*, float**)> one;
    std::function<void(sp_data*, M*, const float*, float**, int)> block;
    // `one` and `block` are handed two output pointers whatever this says, and the first
    // `channels` of them are compared. There are two output buffers per twin, so 2 is the upper
    // limit.
    int channels = 1;
};

/// First index at which two renders differ bit for bit, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while two NaNs with
    // the same bits count as equal. The length of `a` sets the range, so `b` must be at least as
    // long.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    return -1;
}

/// Renders `input` (one value per frame, or per frame and input channel when `inputs` is 2)
/// both ways and compares every output channel bit for bit.
template <class M>
void expectSameBothWays(const std::string& name, const Twin<M>& twin, const std::vector<float>& input,
                        int inputs = 1) {
    SCOPED_TRACE(name);
    // Each twin gets its own sp_data, so that nothing one path changes in the context can reach
    // the other.
    SpContext spOne;
    SpContext spBlock;
    M* a = twin.make(spOne);
    M* b = twin.make(spBlock);
    const std::size_t frames = input.size() / static_cast<std::size_t>(inputs);
    // Outputs start at -1, so a frame that just one path leaves unwritten differs from the other's
    // unless that sample is itself -1. The block buffers hold one entry more than there are
    // frames; the resize before the comparison cuts it off.
    std::vector<std::vector<float>> outOne(2, std::vector<float>(frames, -1.0f));
    std::vector<std::vector<float>> outBlock(2, std::vector<float>(frames + 1, -1.0f));
    std::vector<std::vector<float>> in(2, std::vector<float>(frames + 1, 0.0f));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < inputs; ++c) in[c][i] = input[i * static_cast<std::size_t>(inputs) + static_cast<std::size_t>(c)];
    {
        // The buffers are allocated before this scope and compared after it, so that little more
        // than the parameter writes and the compute calls runs under the guard.
        const kxtest::RenderThread rendering;
        std::size_t at = 0;
        for (int blockIndex = 0; at < frames; ++blockIndex) {
            // The ten lengths add up to 515 frames, and the last block is cut to what is left. An
            // empty block leaves `at` where it is but still advances blockIndex, so the loop goes
            // on; the block function is called with n = 0 and must not disturb its state, or the
            // frames after it would differ.
            const int length = std::min<int>(kBlockLengths[blockIndex % std::size(kBlockLengths)],
                                             static_cast<int>(frames - at));
            // Both twins get the values for the same block index before either renders. The
            // one-sample twin then holds them for `length` frames, which is what a block call does
            // by its nature.
            twin.set(a, blockIndex);
            twin.set(b, blockIndex);
            for (int i = 0; i < length; ++i) {
                const float frameIn[2] = {in[0][at + i], in[1][at + i]};
                float* frameOut[2] = {&outOne[0][at + i], &outOne[1][at + i]};
                twin.one(spOne, a, frameIn, frameOut);
            }
            const float* blockIn[2] = {&in[0][at], &in[1][at]};
            float* blockOut[2] = {&outBlock[0][at], &outBlock[1][at]};
            twin.block(spBlock, b, blockIn[0], blockOut, length);
            at += static_cast<std::size_t>(length);
        }
    }
    for (int c = 0; c < twin.channels; ++c) {
        outBlock[c].resize(frames);
        const long at = firstDifference(outOne[c], outBlock[c]);
        EXPECT_EQ(at, -1) << "channel " << c << ": one-sample " << (at < 0 ? 0 : outOne[c][at]) << ", block "
                          << (at < 0 ? 0 : outBlock[c][at]);
        // Equal bits alone would let through a NaN or infinity that both paths produce alike, so
        // finiteness is checked separately, hostile parameters included.
        for (float v : outBlock[c]) ASSERT_TRUE(std::isfinite(v));
    }
    twin.destroy(a);
    twin.destroy(b);
}

/// Noise in -1 ... 1 from a 32-bit linear congruential generator.
std::vector<float> noise(std::size_t frames, std::uint32_t seed = 1) {
    std::vector<float> v(frames);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, so the sequence is the same on every run and
        // platform with IEEE floats. From seed 1 the state becomes 1015568748, its top 24 bits
        // 3967065, and the sample about -0.5271. The largest value, 16777215, gives just under 1.
        x = static_cast<float>(seed >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
    return v;
}

/// A pulse train: `value` on every frame that is a multiple of `period` past `offset`, else 0.
std::vector<float> pulses(std::size_t frames, std::size_t period, std::size_t offset, float value = 1) {
    std::vector<float> v(frames, 0.0f);
    // With 8 frames, period 3 and offset 1 the pulses fall on frames 1, 4 and 7. An offset past
    // the end gives silence; the period must not be 0, as the loop would then stay on one frame.
    for (std::size_t i = offset; i < frames; i += period) v[i] = value;
    return v;
}

/// A table owned for the test's length.
struct Table {
    sp_ftbl* ft = nullptr;
    Table(sp_data* sp, std::size_t size, const std::function<float(std::size_t, std::size_t)>& f) {
        sp_ftbl_create(sp, &ft, size);
        // The loop writes size + 1 entries: the last, the guard, repeats entry 0 through i % size,
        // for interpolation that reads one entry past the end. The modulo also means that size
        // must not be 0 here.
        for (std::size_t i = 0; i <= size; ++i) ft->table[i] = f(i % size, size);
    }
    // Tables are declared after the SpContext they were created with, so they are destroyed before
    // it.
    ~Table() { sp_ftbl_destroy(&ft); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

float sine(std::size_t i, std::size_t n) { return static_cast<float>(std::sin(2 * M_PI * double(i) / double(n))); }
float cosine(std::size_t i, std::size_t n) { return static_cast<float>(std::cos(2 * M_PI * double(i) / double(n))); }

/// A hostile value now and then: NaN, infinity or a huge number on some blocks, else `normal`.
float sometimes(int block, float normal, int every = 9) {
    // With the default of 9, blocks 4, 6 and 7 of each nine are hostile, and ordinary blocks in
    // between show whether both paths recover alike. As 9 and the ten block lengths have no common
    // factor, each hostile value meets each length once in 90 blocks, or 4635 frames. A smaller
    // `every` would cut off the later cases.
    switch (block % every) {
    case 4: return kNaN;
    case 6: return kInf;
    case 7: return 1e30f;
    default: return normal;
    }
}

// Makes a Twin's `destroy`. It names M, so a `using M = ...` must be in scope where the macro is
// used. The destroy functions take the address of the pointer; here that is the lambda's own copy,
// and the caller's pointer is not touched.
#define KX_PLAIN(T) \
    [](M* p) { T##_destroy(&p); }

/// Keeps the block functions on their baseline paths for its lifetime.
struct BaselinePaths {
    // The call in the initialiser list sets the mode and also yields `wide`, so the paths are
    // already chosen when the constructor ends.
    explicit BaselinePaths(bool on) : wide(sp_simd_force_baseline(on ? 1 : 0)) {}
    // This switches back to the unforced state, not to the one found at construction, so these
    // objects must not be nested: the inner one would end the outer one's effect early.
    ~BaselinePaths() { sp_simd_force_baseline(0); }
    BaselinePaths(const BaselinePaths&) = delete;
    BaselinePaths& operator=(const BaselinePaths&) = delete;
    /// Whether the block functions take their AVX2 paths.
    const int wide;
};

bool cpuHasAvx2() {
#if defined(__x86_64__)
    // The run-time check is on the CPU the test runs on, not on the compiler's target flags. On
    // other architectures the answer is false, and onEveryPath then expects `wide` to be 0 in both
    // passes.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

/// Runs `body` on the widest paths the CPU has, then on the baseline paths.
template <class Body>
void onEveryPath(const Body& body) {
    // Where the CPU has AVX2 the block functions take their AVX2 paths unless told otherwise.
    for (bool baseline : {false, true}) {
        SCOPED_TRACE(baseline ? "baseline paths" : "widest paths");
        const BaselinePaths paths(baseline);
        // Checks that the switch really took effect. Without this, a pass meant for the wide paths
        // could run the baseline twice and still succeed.
        EXPECT_EQ(paths.wide, !baseline && cpuHasAvx2() ? 1 : 0);
        body();
    }
}

// The body is a plain function so that onEveryPath can call it once per pass, building all tables
// and modules anew each time.
void tableOscillatorsMatchTheOneSamplePath();

TEST(GeneratorBlockPath, TableOscillatorsMatchTheOneSamplePathOnEveryPath) {
    onEveryPath(tableOscillatorsMatchTheOneSamplePath);
}

void tableOscillatorsMatchTheOneSamplePath() {
    SpContext sp;
    // Sizes that are a power of two and one that is not, 1000, so that phase wrapping by bit mask
    // and by any other means would both have to be right.
    Table pow2(sp, 4096, sine);
    Table odd(sp, 1000, sine);
    Table cos(sp, 8192, cosine);
    Table square(sp, 4096, [](std::size_t i, std::size_t n) { return i < n / 2 ? 1.0f : -1.0f; });
    Table empty(sp, 1, sine);
    // The table is created with one entry and then declared empty: building it with size 0 would
    // divide by zero in the Table constructor, and this way memory still stands behind the
    // pointer.
    empty.ft->size = 0;
    // Tables of one to three entries wrap every neighbour; their guard entry differs from the first.
    Table one(sp, 1, sine), two(sp, 2, cosine), three(sp, 3, cosine);
    // A path that reads the guard entry instead of wrapping to entry 0 picks up 9, far outside the
    // -1 ... 1 of the other entries, and so differs from a path that wraps. For the table of two,
    // entries 0 and 1 are 1 and -1 and entry 2 is 9.
    for (sp_ftbl* tiny : {one.ft, two.ft, three.ft}) tiny->table[tiny->size] = 9.0f;
    const std::vector<float> silence(6000, 0.0f);

    for (sp_ftbl* table : {pow2.ft, odd.ft, empty.ft, one.ft, two.ft}) {
        using M = sp_osc;
        Twin<M> t;
        t.make = [table](sp_data* s) { M* p; sp_osc_create(&p); sp_osc_init(s, p, table, 0.3f); return p; };
        t.destroy = KX_PLAIN(sp_osc);
        t.set = [](M* p, int b) {
            // Every fifth block subtracts 900 so that the phase also runs backwards: block 2 gives
            // 110 + 194 - 900 = -596 Hz.
            p->freq = sometimes(b, 110.0f + 97.0f * float(b % 13) - (b % 5 == 2 ? 900.0f : 0.0f));
            p->amp = b % 11 == 8 ? kInf : 0.5f;
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_osc_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_osc_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("osc, table of " + std::to_string(table->size), t, silence);
    }
    {
        using M = sp_oscmorph;
        // Being static, the array can be used by the lambda without a capture and stays valid
        // while a module refers to it. It is filled by assignments and not by an initialiser
        // because this function runs once per pass with new tables: an initialiser would run in
        // the first pass alone and leave pointers to destroyed tables in the second.
        static sp_ftbl* tables[3];
        tables[0] = pow2.ft;
        tables[1] = square.ft;
        tables[2] = pow2.ft;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_oscmorph_create(&p); sp_oscmorph_init(s, p, tables, 3, 0); return p; };
        t.destroy = KX_PLAIN(sp_oscmorph);
        t.set = [](M* p, int b) {
            p->freq = sometimes(b, 200.0f + 31.0f * float(b % 7));
            // The position goes from -0.5 up to 0.23 * 7 = 1.61, so it leaves 0 ... 1 on both
            // sides.
            p->position = b % 10 == 3 ? kNaN : (b % 10 == 5 ? -0.5f : 0.23f * float(b % 8));
            p->amp = b % 13 == 9 ? kNaN : 0.4f;
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_oscmorph_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_oscmorph_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("oscmorph", t, silence);
    }
    for (sp_ftbl* table : {odd.ft, pow2.ft, one.ft, two.ft, three.ft}) {
        using M = sp_posc3;
        Twin<M> t;
        t.make = [table](sp_data* s) { M* p; sp_posc3_create(&p); sp_posc3_init(s, p, table); return p; };
        t.destroy = KX_PLAIN(sp_posc3);
        t.set = [](M* p, int b) {
            // Block 1 gives 300 + 53 - 1200 = -847 Hz, so neighbouring entries are also needed
            // while reading backwards.
            p->freq = sometimes(b, 300.0f + 53.0f * float(b % 9) - (b % 5 == 1 ? 1200.0f : 0.0f));
            p->amp = b % 11 == 10 ? kInf : 0.7f;
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_posc3_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_posc3_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("posc3, table of " + std::to_string(table->size), t, silence);
    }
    for (sp_ftbl* table : {pow2.ft, one.ft, two.ft}) {
        using M = sp_fosc;
        Twin<M> t;
        t.make = [table](sp_data* s) { M* p; sp_fosc_create(&p); sp_fosc_init(s, p, table); return p; };
        t.destroy = KX_PLAIN(sp_fosc);
        t.set = [](M* p, int b) {
            p->freq = sometimes(b, 150.0f + 41.0f * float(b % 6));
            // an index of 1e6 swings the carrier's step past the 32-bit range
            p->index = b % 7 == 2 ? kNaN : (b % 13 == 3 ? 1e6f : 0.5f * float(b % 5));
            p->modulator = b % 3 == 0 ? 2.0f : 1.5f;
            p->carrier = 1.0f;
            p->amp = b % 12 == 11 ? kInf : 0.4f;
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_fosc_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_fosc_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("fosc, table of " + std::to_string(table->size), t, silence);
    }
    for (sp_ftbl* table : {cos.ft, one.ft, two.ft}) {
        using M = sp_gbuzz;
        Twin<M> t;
        t.make = [table](sp_data* s) { M* p; sp_gbuzz_create(&p); sp_gbuzz_init(s, p, table, 0); return p; };
        t.destroy = KX_PLAIN(sp_gbuzz);
        t.set = [](M* p, int b) {
            p->freq = sometimes(b, 100.0f + 20.0f * float(b % 4));
            // The cycles of 6, 17, 7 and 5 blocks drift against each other, so the odd values meet
            // in changing combinations. Ratio 1 matters because the closed form of a geometric sum
            // divides by 1 - ratio. Block 8, for instance, has 19 frames at 100 Hz with 9
            // harmonics from the 2nd at ratio 1.
            p->harmonics = b % 6 == 1 ? kNaN : (b % 17 == 5 ? 1e9f : float(1 + b % 12));
            p->lowest_harmonic = b % 7 == 3 ? -5.0f : float(b % 3);
            p->ratio = b % 5 == 3 ? 1.0f : (b % 5 == 4 ? kNaN : 0.3f + 0.1f * float(b % 4));
            p->amp = 0.4f;
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_gbuzz_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_gbuzz_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("gbuzz, table of " + std::to_string(table->size), t, silence);
    }
}

TEST(GeneratorBlockPath, PhaseRampAndWarpMatchTheOneSamplePath) {
    onEveryPath([] {
        {
            using M = sp_phasor;
            Twin<M> t;
            t.make = [](sp_data* s) { M* p; sp_phasor_create(&p); sp_phasor_init(s, p, 0.25f); return p; };
            t.destroy = KX_PLAIN(sp_phasor);
            // A non-finite step leaves the ramp silent for good, so the hostile values come last.
            t.set = [](M* p, int b) { p->freq = b < 85 ? 440.0f - 120.0f * float(b % 8) : sometimes(b, 300.0f); };
            t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_phasor_compute(s, p, const_cast<float*>(in), out[0]); };
            t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_phasor_compute_block(s, p, in, out[0], n); };
            // The 5000 frames make 98 blocks. Block 85 begins at frame 4225 and is the first
            // hostile one: 85 % 9 = 4 gives NaN. Shortening the input much would drop the hostile
            // part; moving the limit of 85 forward would silence frames that now test the ramp.
            expectSameBothWays("phasor", t, std::vector<float>(5000, 0.0f));
        }
        {
            // Slow ramps, whose stretches inside one binade are written without the running sum:
            // steps halfway between two multiples of the top binades' spacing (ties), a step just past
            // one, falling steps, and start phases outside 0 ... 1.
            using M = sp_phasor;
            // u is the spacing of floats in 0.5 ... 1, and half of it that in 0.25 ... 0.5. So
            // 3u/2 is a tie in the upper binade and 5u/4, or 2.5 spacings, one in the lower. Ties
            // round to even: from an odd multiple of u, adding 3u/2 moves by u, and from the even
            // one reached then by 2u each time. The extra 2^-40 breaks the tie, so that step moves
            // by 2u from either.
            const float u = 0x1p-24f;
            const float steps[] = {3 * u / 2, 5 * u / 4, 3 * u / 2 + 0x1p-40f, 1.0f / 480.0f, -1.0f / 700.0f, 0.0f, 1.0f / 300.0f};
            for (float start : {0.75f, 0.3f, 1.75f, -0.5f, 3.0f}) {
                Twin<M> t;
                t.make = [start](sp_data* s) { M* p; sp_phasor_create(&p); sp_phasor_init(s, p, start); return p; };
                t.destroy = KX_PLAIN(sp_phasor);
                t.set = [&steps](M* p, int b) {
                    // With this set to 1, `freq` is itself the phase step per frame, and the exact
                    // steps above are not rounded by a division by the sample rate. Each step is
                    // held for three blocks, so the seven take 21 blocks to come round.
                    p->one_over_sr = 1.0f;
                    p->freq = steps[(b / 3) % std::size(steps)];
                };
                t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_phasor_compute(s, p, const_cast<float*>(in), out[0]); };
                t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_phasor_compute_block(s, p, in, out[0], n); };
                expectSameBothWays("slow phasor from " + std::to_string(start), t, std::vector<float>(6000, 0.0f));
            }
        }
        {
            using M = sp_pdhalf;
            Twin<M> t;
            t.make = [](sp_data* s) { M* p; sp_pdhalf_create(&p); sp_pdhalf_init(s, p); return p; };
            t.destroy = KX_PLAIN(sp_pdhalf);
            t.set = [](M* p, int b) {
                // The amount runs from -1.5 to 1.5, past -1 and 1 on both sides, and a full scale
                // of 0 or infinity tries any division by it.
                p->amount = b % 9 == 4 ? kNaN : -1.5f + 0.375f * float(b % 9);
                p->bipolar = float(b % 2);
                p->full_scale = b % 7 == 3 ? 0.0f : (b % 7 == 5 ? kInf : 1.0f);
            };
            t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_pdhalf_compute(s, p, const_cast<float*>(in), out[0]); };
            t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_pdhalf_compute_block(s, p, in, out[0], n); };
            std::vector<float> in = noise(4000, 7);
            // Frame 100 lies inside block 4 (frames 72 to 104) and frame 2000 inside one of the
            // 256-frame blocks, so the bad samples have good ones before and after them within the
            // same call.
            in[100] = kNaN;
            in[2000] = -kInf;
            expectSameBothWays("pdhalf", t, in);
        }
    });
}

TEST(GeneratorBlockPath, BandLimitedOscillatorsMatchTheOneSamplePath) {
    const std::vector<float> silence(9000, 0.0f);
    // The regular frequencies are broken up by standstill, NaN, a negative one, one close to half
    // of common sample rates, and 10 Hz, which is below the floor of 23.4489 Hz that
    // PulseReference applies further down.
    auto frequency = [](int b) {
        switch (b % 8) {
        case 1: return 0.0f;
        case 2: return 10.0f;
        case 3: return kNaN;
        case 5: return 19000.0f;
        case 6: return -300.0f;
        default: return 55.0f + 101.0f * float(b % 11);
        }
    };
    {
        using M = sp_blsaw;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_blsaw_create(&p); sp_blsaw_init(s, p); return p; };
        t.destroy = KX_PLAIN(sp_blsaw);
        // In these three modules the parameters are reached through pointers held by the module,
        // so they are written through `*p->...`, after `make` has run init.
        t.set = [&](M* p, int b) {
            *p->freq = frequency(b);
            *p->amp = b % 10 == 7 ? kInf : 0.8f;
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_blsaw_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_blsaw_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("blsaw", t, silence);
    }
    {
        using M = sp_blsquare;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_blsquare_create(&p); sp_blsquare_init(s, p); return p; };
        t.destroy = KX_PLAIN(sp_blsquare);
        t.set = [&](M* p, int b) {
            *p->freq = frequency(b);
            *p->amp = 0.8f;
            *p->width = b % 7 == 0 ? 0.0f : (b % 7 == 4 ? kNaN : 0.1f * float(b % 7));
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_blsquare_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_blsquare_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("blsquare", t, silence);
    }
    {
        using M = sp_bltriangle;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_bltriangle_create(&p); sp_bltriangle_init(s, p); return p; };
        t.destroy = KX_PLAIN(sp_bltriangle);
        t.set = [&](M* p, int b) {
            *p->freq = frequency(b);
            *p->amp = 0.8f;
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_bltriangle_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_bltriangle_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("bltriangle", t, silence);
    }
}

TEST(GeneratorBlockPath, BandLimitedSquareMatchesTheOneSamplePathInLongBlocks) {
    // The pulse's block path works in stretches of at most 256 frames, its jumps' corrections
    // reaching into the next stretch: blocks beyond that, widths 0 and 1, a width glide under
    // way across calls, and steps of half a cycle or more (a frequency above the rate, 1e30,
    // infinity) must give the one-sample path's bits.
    struct Setting {
        float frequency;
        float width;
        int frames;
    };
    // The lengths sit around multiples of 256: 1025 leaves a last stretch of one frame, 2048
    // leaves none, and 9 is shorter than one stretch. At 44100 Hz, 60000 Hz is a step of about
    // 1.36 cycles per frame.
    const Setting settings[] = {
        {440.0f, 0.5f, 3000}, {19000.0f, 0.0f, 1500}, {23.0f, 1.0f, 2600}, {60000.0f, 0.3f, 700},
        {1e30f, 0.5f, 40},    {311.1f, 0.25f, 1025},  {97.0f, kNaN, 2048}, {-300.0f, 0.5f, 9},
        {1000.0f, 0.5f, 4500},
        {kInf, 0.5f, 300},
    };
    SpContext spOne(44100);
    SpContext spBlock(44100);
    sp_blsquare* a;
    sp_blsquare* b;
    sp_blsquare_create(&a);
    sp_blsquare_create(&b);
    sp_blsquare_init(spOne, a);
    sp_blsquare_init(spBlock, b);
    std::size_t frames = 0;
    for (const Setting& setting : settings) frames += std::size_t(setting.frames);
    std::vector<float> one(frames, -1.0f);
    std::vector<float> block(frames, -1.0f);
    {
        const kxtest::RenderThread rendering;
        std::size_t at = 0;
        for (const Setting& setting : settings) {
            for (sp_blsquare* p : {a, b}) {
                *p->freq = setting.frequency;
                *p->amp = 0.8f;
                *p->width = setting.width;
            }
            // Neither module is initialised again between settings, so phase, width glide and
            // pending corrections carry over from one setting to the next in both. The block twin
            // takes each setting in a single call, up to 4500 frames, which expectSameBothWays
            // with its 256-frame limit does not reach.
            for (int i = 0; i < setting.frames; ++i) sp_blsquare_compute(spOne, a, nullptr, &one[at + std::size_t(i)]);
            sp_blsquare_compute_block(spBlock, b, nullptr, &block[at], setting.frames);
            at += std::size_t(setting.frames);
        }
    }
    const long at = firstDifference(one, block);
    EXPECT_EQ(at, -1) << "one-sample " << (at < 0 ? 0 : one[std::size_t(at)]) << ", block "
                      << (at < 0 ? 0 : block[std::size_t(at)]);
    sp_blsquare_destroy(&a);
    sp_blsquare_destroy(&b);
}

void squaresSteppedTogetherMatchTheirOwnBlockPaths();

TEST(GeneratorBlockPath, BandLimitedSquaresSteppedTogetherMatchTheirOwnBlockPaths) {
    // Nineteen squares (a group of sixteen and three more), among them ones whose step leaves
    // [0, 1), over blocks shorter and longer than the 256-frame stretch, with their frequencies,
    // widths and amplitudes (some not finite, whose samples are silenced) changed between blocks;
    // with the widest, 256-bit and baseline vectors chosen.
    for (const int isa : {0, 1, 2}) {
        SCOPED_TRACE(isa == 0 ? "widest" : (isa == 1 ? "AVX2 at most" : "baseline"));
        // Pass 1 caps the vectors at AVX2; the other passes lift that cap first, and pass 2 then
        // asks for the baseline.
        sp_simd_force_avx2(isa == 1 ? 1 : 0);
        if (isa == 2) sp_simd_force_baseline(1);
        squaresSteppedTogetherMatchTheirOwnBlockPaths();
    }
    sp_simd_force_avx2(0);
}

void squaresSteppedTogetherMatchTheirOwnBlockPaths() {
    constexpr int kCount = 19;
    // The three lists have 10, 6 and 7 entries and are indexed by oscillator and block with
    // different strides, so neighbours in a group differ and each oscillator gets new settings in
    // each block. In block 0, oscillator 3 has NaN Hz and an infinite amplitude while oscillator
    // 8, in the same group of sixteen, has 1e30 Hz and width 1: one's trouble must not leak into
    // another's samples.
    const float frequencies[] = {440.0f, 19000.0f, 23.0f, 60000.0f, 1e30f, 311.1f, 97.0f, -300.0f, 1000.0f, kNaN};
    const float widths[] = {0.5f, 0.0f, 1.0f, 0.3f, kNaN, 0.25f};
    const float amplitudes[] = {1.0f, kInf, 1.0f, kNaN, 1.0f, 1.0f, 1.0f};
    // The longest block, 2500, is also the stride of the output buffers below. A longer block
    // needs that number raised too, or one oscillator would write into the next one's samples.
    const int blocks[] = {256, 3, 16, 300, 1000, 7, 256, 2500, 64};
    SpContext sp(44100);
    sp_blsquare* together[kCount];
    sp_blsquare* alone[kCount];
    for (int v = 0; v < kCount; ++v) {
        for (sp_blsquare** p : {&together[v], &alone[v]}) {
            sp_blsquare_create(p);
            sp_blsquare_init(sp, *p);
        }
    }
    std::vector<float> a(kCount * 2500), b(kCount * 2500);
    {
        const kxtest::RenderThread rendering;
        for (std::size_t k = 0; k < std::size(blocks); ++k) {
            const int n = blocks[k];
            float* outs[kCount];
            for (int v = 0; v < kCount; ++v) {
                for (sp_blsquare* p : {together[v], alone[v]}) {
                    *p->freq = frequencies[(std::size_t(v) * 3 + k) % std::size(frequencies)];
                    *p->amp = (0.1f + 0.05f * float(v)) * amplitudes[(std::size_t(v) * 5 + k) % std::size(amplitudes)];
                    *p->width = widths[(std::size_t(v) + k) % std::size(widths)];
                }
                outs[v] = &a[std::size_t(v) * 2500];
                sp_blsquare_compute_block(sp, alone[v], nullptr, &b[std::size_t(v) * 2500], n);
            }
            // Steps all nineteen at once, after each `alone` twin has rendered the same block by
            // itself with the same settings.
            sp_blsquare_compute_blocks(sp, kCount, together, outs, n);
            for (int v = 0; v < kCount; ++v) {
                const float* x = &a[std::size_t(v) * 2500];
                const float* y = &b[std::size_t(v) * 2500];
                // The comparison happens inside the block loop because the next block writes over
                // the same samples. `at` stops at the first difference or at n; the message reads
                // x[at] and y[at] only on failure, when at < n.
                int at = 0;
                while (at < n && std::memcmp(&x[at], &y[at], sizeof(float)) == 0) ++at;
                ASSERT_EQ(at, n) << "oscillator " << v << ", block " << k << ": alone " << y[at] << ", together "
                                 << x[at];
            }
        }
    }
    for (int v = 0; v < kCount; ++v) {
        sp_blsquare_destroy(&together[v]);
        sp_blsquare_destroy(&alone[v]);
    }
}

TEST(GeneratorBlockPath, PannersMatchTheOneSamplePathAcrossPanAndLawChanges) {
    onEveryPath([] {
        // Pan and law change between blocks; NaN and infinite pans (silent, as today) and a NaN input.
        auto pan = [](int b) {
            // The ordinary pans step from -0.9 to 0.9, with the two ends given exactly as -1 and
            // 1.
            switch (b % 10) {
            case 2: return kNaN;
            case 5: return kInf;
            case 7: return -1.0f;
            case 8: return 1.0f;
            default: return -0.9f + 0.2f * float(b % 10);
            }
        };
        // The law holds for three blocks while the pan changes with each, so there are changes of
        // the pan alone and of both together. panReference looks at the low two bits alone, so
        // types 4 to 7 are laws 0 to 3 again.
        auto law = [](int b) { return static_cast<std::uint32_t>((b / 3) % 8); };
        std::vector<float> mono = noise(6000, 3);
        mono[500] = kNaN;
        {
            using M = sp_pan2;
            Twin<M> t;
            t.channels = 2;
            t.make = [](sp_data* s) { M* p; sp_pan2_create(&p); sp_pan2_init(s, p); return p; };
            t.destroy = KX_PLAIN(sp_pan2);
            t.set = [&](M* p, int b) {
                p->pan = pan(b);
                p->type = law(b);
            };
            t.one = [](sp_data* s, M* p, const float* in, float** out) {
                sp_pan2_compute(s, p, const_cast<float*>(in), out[0], out[1]);
            };
            t.block = [](sp_data* s, M* p, const float* in, float** out, int n) {
                sp_pan2_compute_block(s, p, in, out[0], out[1], n);
            };
            expectSameBothWays("pan2", t, mono);
        }
    });
}

TEST(GeneratorBlockPath, StereoPannerMatchesTheOneSamplePath) {
    onEveryPath([] {
        // Twin's `block` passes one input pointer, and this panner reads two, so the block loop of
        // expectSameBothWays is written out here.
        SpContext spOne;
        SpContext spBlock;
        auto a = KX_OWNED(panst);
        auto b = KX_OWNED(panst);
        sp_panst_init(spOne, a);
        sp_panst_init(spBlock, b);
        const std::size_t frames = 5000;
        std::vector<float> left = noise(frames, 5);
        std::vector<float> right = noise(frames, 9);
        left[300] = kNaN;
        right[301] = kInf;
        std::vector<float> oneL(frames), oneR(frames), blockL(frames), blockR(frames);
        // The repeated 0.7 is deliberate in effect: blocks 6 and 7 have the same pan and, as 6 / 2
        // = 7 / 2 = 3, the same law, so gains kept from the block before are used unchanged.
        const float pans[] = {0.0f, -0.3f, kNaN, 1.0f, -1.0f, kInf, 0.7f, 0.7f};
        {
            const kxtest::RenderThread rendering;
            std::size_t at = 0;
            for (int block = 0; at < frames; ++block) {
                const std::size_t length =
                    std::min<std::size_t>(static_cast<std::size_t>(kBlockLengths[block % std::size(kBlockLengths)]), frames - at);
                for (sp_panst* p : {a.get(), b.get()}) {
                    p->pan = pans[block % std::size(pans)];
                    p->type = static_cast<std::uint32_t>(block / 2) % 8u;
                }
                for (std::size_t i = at; i < at + length; ++i) sp_panst_compute(spOne, a, &left[i], &right[i], &oneL[i], &oneR[i]);
                sp_panst_compute_block(spBlock, b, &left[at], &right[at], &blockL[at], &blockR[at], static_cast<int>(length));
                at += length;
            }
        }
        EXPECT_EQ(firstDifference(oneL, blockL), -1);
        EXPECT_EQ(firstDifference(oneR, blockR), -1);
        // In place: the outputs over the inputs give the same frames.
        std::vector<float> inPlaceL = left, inPlaceR = right;
        // Both panners start afresh with equal settings. The block call gets copies to write over,
        // since the one-sample path still reads `left` and `right`; a block path that reads an
        // input after storing over it would differ here.
        sp_panst_init(spBlock, b);
        b->pan = 0.25f;
        b->type = 1;
        sp_panst_init(spOne, a);
        a->pan = 0.25f;
        a->type = 1;
        for (std::size_t i = 0; i < frames; ++i) sp_panst_compute(spOne, a, &left[i], &right[i], &oneL[i], &oneR[i]);
        sp_panst_compute_block(spBlock, b, inPlaceL.data(), inPlaceR.data(), inPlaceL.data(), inPlaceR.data(), static_cast<int>(frames));
        EXPECT_EQ(firstDifference(oneL, inPlaceL), -1);
        EXPECT_EQ(firstDifference(oneR, inPlaceR), -1);
    });
}

TEST(GeneratorBlockPath, PanGainsFollowPanAndLawChanges) {
    // The cached gains are recomputed when pan or law changes: every law at every landmark, each
    // preceded by another pan and law, gives the gains of a fresh panner.
    SpContext sp;
    auto kept = KX_OWNED(pan2);
    sp_pan2_init(sp, kept);
    // Within one law the pan changes alone; going on to the next law, -0.0 turns to -1, so both
    // change. The input is 1, so the two outputs are the gains themselves.
    const float pans[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, -0.0f};
    for (std::uint32_t type = 0; type < 8; ++type) {
        for (float pan : pans) {
            auto fresh = KX_OWNED(pan2);
            sp_pan2_init(sp, fresh);
            fresh->pan = pan;
            fresh->type = type;
            kept->pan = pan;
            kept->type = type;
            float one = 1;
            float freshGains[2];
            float keptGains[2];
            sp_pan2_compute(sp, fresh, &one, &freshGains[0], &freshGains[1]);
            sp_pan2_compute(sp, kept, &one, &keptGains[0], &keptGains[1]);
            EXPECT_EQ(std::memcmp(freshGains, keptGains, sizeof freshGains), 0) << "type " << type << ", pan " << pan;
        }
    }
}

TEST(GeneratorBlockPath, EnvelopesMatchTheOneSamplePath) {
    // A gate that rises, falls, rises to half level and rises again mid-decay; triggers (and the
    // release trigger 2) inside blocks and on block edges.
    const std::size_t frames = 30000;
    std::vector<float> gate(frames, 0.0f);
    for (std::size_t i = 10; i < 9000; ++i) gate[i] = 1.0f;
    for (std::size_t i = 12000; i < 16000; ++i) gate[i] = 0.5f;
    for (std::size_t i = 16000; i < 26000; ++i) gate[i] = i < 17000 ? 0.7f : 1.0f;
    // Triggers fall on frames 3, 3114, 6225 and so on up to 28002. The period of 3111 does not
    // divide evenly by the 515-frame cycle of block lengths, so they land at different places
    // within blocks.
    std::vector<float> triggers = pulses(frames, 3111, 3);
    triggers[20000] = 2.0f;
    // Callers shift `b` for each parameter so that NaN reaches them in different blocks: for the
    // ADSR, release gets it when b % 17 is 4, decay at 5 and attack at 6. The time of 0 follows
    // three blocks later for each.
    auto times = [](int b, float normal) { return b % 17 == 6 ? kNaN : (b % 17 == 9 ? 0.0f : normal); };
    {
        using M = sp_adsr;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_adsr_create(&p); sp_adsr_init(s, p); return p; };
        t.destroy = KX_PLAIN(sp_adsr);
        t.set = [&](M* p, int b) {
            p->attack = times(b, 0.02f + 0.01f * float(b % 3));
            p->decay = times(b + 1, 0.05f);
            p->sustain = b % 13 == 5 ? kInf : 0.6f;
            p->release = times(b + 2, 0.04f);
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_adsr_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_adsr_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("adsr", t, gate);
    }
    {
        using M = sp_tadsr;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_tadsr_create(&p); sp_tadsr_init(s, p); return p; };
        t.destroy = KX_PLAIN(sp_tadsr);
        t.set = [&](M* p, int b) {
            p->attack = times(b, 0.01f);
            p->decay = times(b + 3, 0.02f);
            p->sustain = 0.5f;
            p->release = times(b + 5, 0.03f);
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_tadsr_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_tadsr_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("tadsr", t, triggers);
    }
    {
        using M = sp_tenv2;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_tenv2_create(&p); sp_tenv2_init(s, p); return p; };
        t.destroy = KX_PLAIN(sp_tenv2);
        t.set = [&](M* p, int b) {
            p->attack = times(b, 0.03f);
            p->release = times(b + 1, 0.05f);
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_tenv2_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_tenv2_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("tenv2", t, triggers);
    }
    {
        using M = sp_tenvx;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_tenvx_create(&p); sp_tenvx_init(s, p); return p; };
        t.destroy = KX_PLAIN(sp_tenvx);
        t.set = [&](M* p, int b) {
            p->attack = times(b, 0.01f);
            p->hold = times(b + 2, 0.02f);
            p->release = times(b + 4, 0.03f);
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_tenvx_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_tenvx_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("tenvx", t, triggers);
    }
    // The segments' block paths compute eight samples side by side: with the widest, 256-bit
    // and baseline vectors chosen.
    for (const int isa : {0, 1, 2}) {
        SCOPED_TRACE(isa == 0 ? "widest" : (isa == 1 ? "AVX2 at most" : "baseline"));
        sp_simd_force_avx2(isa == 1 ? 1 : 0);
        if (isa == 2) sp_simd_force_baseline(1);
        {
            using M = sp_expon;
            Twin<M> t;
            t.make = [](sp_data* s) { M* p; sp_expon_create(&p); sp_expon_init(s, p); return p; };
            t.destroy = KX_PLAIN(sp_expon);
            t.set = [&](M* p, int b) {
                // A start of -1e30 and an end of 0.9 have opposite signs, and no real exponential
                // runs from one to the other; the result must still be finite and equal on both
                // paths.
                p->start = b % 13 == 5 ? kNaN : (b % 13 == 8 ? -1e30f : 0.001f);
                p->end = b % 11 == 3 ? kInf : (b % 11 == 7 ? 1e30f : 0.9f);
                p->duration = b % 19 == 4 ? 1e30f : times(b, 0.05f);
            };
            t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_expon_compute(s, p, const_cast<float*>(in), out[0]); };
            t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_expon_compute_block(s, p, in, out[0], n); };
            expectSameBothWays("expon", t, triggers);
        }
        {
            using M = sp_line;
            Twin<M> t;
            t.make = [](sp_data* s) { M* p; sp_line_create(&p); sp_line_init(s, p); return p; };
            t.destroy = KX_PLAIN(sp_line);
            t.set = [&](M* p, int b) {
                // In block 216 both extremes meet: 3e38 minus -3e38 is 6e38, beyond the largest
                // float of about 3.4e38, so a slope computed in float overflows although both ends
                // are finite.
                p->start = b % 13 == 5 ? kNaN : (b % 13 == 8 ? -3e38f : -0.5f);
                p->end = b % 11 == 3 ? kInf : (b % 11 == 7 ? 3e38f : 0.9f);
                p->duration = b % 19 == 4 ? 1e30f : times(b, 0.05f);
            };
            t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_line_compute(s, p, const_cast<float*>(in), out[0]); };
            t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_line_compute_block(s, p, in, out[0], n); };
            expectSameBothWays("line", t, triggers);
        }
    }
    sp_simd_force_avx2(0);
    {
        using M = sp_tseg;
        Twin<M> t;
        t.make = [](sp_data* s) { M* p; sp_tseg_create(&p); sp_tseg_init(s, p, 0.1f); return p; };
        t.destroy = KX_PLAIN(sp_tseg);
        t.set = [&](M* p, int b) {
            // The target alternates with every block, so a segment is often under way when it
            // changes.
            p->end = b % 2 == 0 ? 1.0f : 0.2f;
            // Curve 0 is a case of its own: the usual formula for a curved segment divides by 1 -
            // exp(curve), which is 0 there.
            p->curve = b % 5 == 1 ? 0.0f : (b % 5 == 2 ? kNaN : -3.0f);
            p->duration = times(b, 0.05f);
        };
        t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_tseg_compute(s, p, const_cast<float*>(in), out[0]); };
        t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_tseg_compute_block(s, p, in, out[0], n); };
        expectSameBothWays("tseg", t, triggers);
    }
}

TEST(GeneratorBlockPath, DecimatorMatchesTheOneSamplePathPastItsRebase) {
    using M = sp_fold;
    Twin<M> t;
    t.make = [](sp_data* s) { M* p; sp_fold_create(&p); sp_fold_init(s, p); return p; };
    t.destroy = KX_PLAIN(sp_fold);
    t.set = [](M* p, int b) {
        // Each increment is held for six blocks, so all eleven take 66 blocks. Among them are
        // values below 1, fractional ones, 0, a negative one and ones larger than any block, such
        // as 3000.
        const float increments[] = {1.0f, 2.5f, 0.5f, 7.0f, 3000.0f, 13.3f, -3.0f, 0.0f, 1e30f, 64.0f, 130.5f};
        p->increment = b >= 2600 && b % 3 == 0 ? kNaN : increments[(b / 6) % std::size(increments)];
    };
    t.one = [](sp_data* s, M* p, const float* in, float** out) { sp_fold_compute(s, p, const_cast<float*>(in), out[0]); };
    t.block = [](sp_data* s, M* p, const float* in, float** out, int n) { sp_fold_compute_block(s, p, in, out[0], n); };
    // 140000 frames make 2718 blocks. NaN is kept out until block 2600, which begins at frame
    // 133900, so that the long stretch before it runs on finite increments alone.
    expectSameBothWays("fold", t, noise(140000, 11));
}

// ---- The one-sample paths that changed with the block paths, against the arithmetic written
// out here from the published formulas: the band-limited sawtooth's and triangle's loops and the
// pan laws. (The pulse is held to the ideal pulse's spectrum in OscillatorBandLimitedTest.)

/// x mod 1 keeping the sign, as the band-limited oscillators step their phase.
float fractionOf(float x) { return std::fmod(x, 1.0f); }

struct SawReference {
    // `phase` counts samples within the period, `square` is the last value of the parabola, and
    // `gate` is 0 for the first step because there is no earlier value to take a difference from.
    float sr, phase = 0, square = 0, gate = 0;
    explicit SawReference(int rate) : sr(float(rate)) {}
    float step(float freq, float amp) {
        // Differentiating the parabola x * x gives the sawtooth. At 44100 Hz and 441 Hz the period
        // is 100 samples: phases 1 and 2 give x = -0.98 and -0.96, squares 0.9604 and 0.9216, and
        // -0.0388 * 0.25 * 100 = -0.97 times the amplitude. The grouping of the products is part
        // of the check, as another order may round differently and the test compares bits.
        const float phaseNow = std::fmod(phase + 1.0f, sr / freq);
        const float x = (freq * (2.0f / sr)) * phaseNow - 1.0f;
        const float squareNow = x * x;
        // At 0 Hz the period is infinite and the phase just counts on, so the division by freq is
        // skipped and the output is 0.
        float out = freq == 0.0f ? 0.0f : ((amp / freq) * sr) * ((squareNow - square) * gate);
        phase = phaseNow;
        square = squareNow;
        gate = 0.25f;
        // A phase a frequency that is not finite broke starts again as at init.
        if (!std::isfinite(phase) || !std::isfinite(square)) phase = square = gate = 0.0f;
        // An infinite amplitude silences the sample but leaves the state alone, as amp enters none
        // of the state; the wave goes on in phase once the amplitude is finite again.
        return std::isfinite(out) ? out : 0.0f;
    }
};

/// The triangle: a differentiated parabola minus its copy delayed by half the period, through a
/// leaky integrator (integrate = false: the difference alone).
struct PulseReference {
    float sr;
    bool integrate;
    // The length must be a power of two for the mask 4095 to wrap indices, negative ones too:
    // position 0 with a delay of 50 reads entry -50 & 4095 = 4046. The delay is capped at 2047, so
    // at most 2048 entries back are read, well inside the ring.
    std::vector<float> ring = std::vector<float>(4096, 0.0f);
    float started = 0, phase = 0, square = 0, level = 0;
    int pos = 0;
    PulseReference(int rate, bool triangle) : sr(float(rate)), integrate(triangle) {}
    float step(float freq, float amp, float width) {
        // NaN fails the comparison and also takes the floor, so a NaN frequency does not break the
        // phase here; it reaches the output through freq * amp and is silenced at the end. An
        // infinite one does break the phase and leads to the reset.
        const float f = freq > 23.4489f ? freq : 23.4489f;
        float delay = integrate ? (0.5f * sr) / f : sr * (width / f);
        // Written as a negation so that a NaN delay, for which every comparison is false, becomes
        // 0 as well.
        if (!(delay > 0.0f)) delay = 0.0f;
        if (delay > 2047.0f) delay = 2047.0f;
        const int d = int(delay);
        // Weights for a delay between two samples: 50.25 gives d = 50, wa = 0.75 and wb = 0.25. A
        // whole delay puts all weight on the first.
        const float wa = float(d + 1) - delay;
        const float wb = delay - float(d);
        const float phaseNow = fractionOf(phase + f * (1.0f / sr));
        const float x = 2.0f * phaseNow - 1.0f;
        const float squareNow = x * x;
        const float v = ((0.25f * sr) / f) * ((squareNow - square) * started);
        // The new value is stored before the delayed one is read, so that a delay of 0 reads this
        // very sample.
        ring[std::size_t(pos & 4095)] = v;
        const float delayed = wa * ring[std::size_t((pos - d) & 4095)] + wb * ring[std::size_t((pos - d - 1) & 4095)];
        float out;
        if (integrate) {
            // The difference of the two sawtooths is a square wave of about -1 and 1. At 441 Hz
            // and 44100 Hz it keeps its sign for 50 samples, and 50 * 4 * 441 / 44100 = 2 is the
            // swing from -1 to 1 at amplitude 1. The factor 0.999 lets an offset in the level die
            // away.
            level = 0.999f * level + v - delayed;
            out = ((4.0f / sr) * (freq * amp)) * level;
        } else {
            out = amp * (v - delayed);
        }
        started = 1;
        phase = phaseNow;
        square = squareNow;
        pos = (pos + 1) & 4095;
        // The triangle starts again as at init once its phase or level is broken.
        if (integrate && (!std::isfinite(phase) || !std::isfinite(square) || !std::isfinite(level))) {
            // `pos` need not be reset: with the whole ring at zero, any position is as good as the
            // start.
            std::fill(ring.begin(), ring.end(), 0.0f);
            started = phase = square = level = 0;
        }
        return std::isfinite(out) ? out : 0.0f;
    }
};

TEST(GeneratorBlockPath, BandLimitedOneSamplePathsKeepTheirArithmetic) {
    SpContext sp;
    auto saw = KX_OWNED(blsaw);
    auto triangle = KX_OWNED(bltriangle);
    sp_blsaw_init(sp, saw);
    sp_bltriangle_init(sp, triangle);
    SawReference sawRef(kxtest::kModuleRate);
    PulseReference triangleRef(kxtest::kModuleRate, true);
    const float freqs[] = {440.0f, 0.0f, 10.0f, 19000.0f, kNaN, 97.5f, -220.0f, 3000.0f};
    for (int i = 0; i < 40000; ++i) {
        // The frequency changes every 1000 samples with the state carried on, so each one starts
        // from what the last left behind, including the reset after NaN. The infinite amplitude
        // covers samples 15000 to 17999, across the change to 440 Hz and on to 0 Hz.
        const float freq = freqs[(i / 1000) % std::size(freqs)];
        const float amp = i / 3000 == 5 ? kInf : 0.9f;
        *saw->freq = *triangle->freq = freq;
        *saw->amp = *triangle->amp = amp;
        float got[2];
        sp_blsaw_compute(sp, saw, nullptr, &got[0]);
        sp_bltriangle_compute(sp, triangle, nullptr, &got[1]);
        const float want[2] = {sawRef.step(freq, amp), triangleRef.step(freq, amp, 0.5f)};
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "sample " << i << ": saw " << got[0] << " / " << want[0]
                                                         << ", triangle " << got[1] << " / " << want[1];
    }
}

/// Left and right outputs of a pan law for inputs l and r at position c (each law as published:
/// the trigonometric laws in double, the alternative law's gains rounded to float).
void panReference(std::uint32_t type, float c, float l, float r, bool stereoLinearRight, float* outL, float* outR) {
    switch (type & 3u) {
    case 0: {
        // The angle is rounded to float before the double-precision cosine and sine. Keeping it in
        // double would change low bits of the gains and fail the comparison.
        const float theta = float(double(c) * 1.5707963267948966);
        *outL = float(std::cos(double(theta)) * double(l));
        *outR = float(std::sin(double(theta)) * double(r));
        break;
    }
    case 1:
        *outL = float(std::sqrt(double(c)) * double(l));
        *outR = float(std::sqrt(1.0 - double(c)) * double(r));
        break;
    case 2:
        *outL = float((1.0 - double(c)) * double(l));
        *outR = stereoLinearRight ? r * c : float(double(c) * double(r));
        break;
    default: {
        const double theta = double(c) * 3.141592653589793 * 0.5;
        const float cs = float(std::cos(theta));
        const float sn = float(std::sin(theta));
        *outL = l * float((double(cs) + double(sn)) * 1.4142135623730951 * 0.5);
        *outR = r * float((double(cs) - double(sn)) * 1.4142135623730951 * 0.5);
        break;
    }
    }
    // A NaN or infinite pan makes gains or products that are not finite; each output is silenced
    // by itself, after whichever law was applied.
    if (!std::isfinite(*outL)) *outL = 0.0f;
    if (!std::isfinite(*outR)) *outR = 0.0f;
}

TEST(GeneratorBlockPath, PannersOneSamplePathsKeepThePublishedLaws) {
    SpContext sp;
    auto mono = KX_OWNED(pan2);
    auto stereo = KX_OWNED(panst);
    sp_pan2_init(sp, mono);
    sp_panst_init(sp, stereo);
    const std::vector<float> left = noise(8000, 21);
    const std::vector<float> right = noise(8000, 22);
    const float pans[] = {0.0f, -1.0f, 1.0f, 0.37f, kNaN, -0.81f, kInf, -0.0f, 0.5f};
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The pan changes every 97 frames and the law every 331. Their first common multiple after
        // 0 is 32107, beyond the 8000 frames, so after the start the two change on separate
        // frames, and gains kept across a change of either one would show.
        const float pan = pans[(i / 97) % std::size(pans)];
        const auto type = static_cast<std::uint32_t>((i / 331) % 8);
        mono->pan = stereo->pan = pan;
        mono->type = stereo->type = type;
        float in = left[i];
        float inL = left[i];
        float inR = right[i];
        float got[4];
        float want[4];
        sp_pan2_compute(sp, mono, &in, &got[0], &got[1]);
        sp_panst_compute(sp, stereo, &inL, &inR, &got[2], &got[3]);
        // Maps the pan from -1 ... 1 to the position 0 ... 1: -1 gives 0, 0.37 gives 0.685 and 1
        // gives 1. The mono panner feeds the same input to both sides, the stereo panner one input
        // to each.
        panReference(type, (pan + 1.0f) * 0.5f, in, in, false, &want[0], &want[1]);
        panReference(type, float((double(pan) + 1.0) * 0.5), inL, inR, true, &want[2], &want[3]);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "frame " << i << ", pan " << pan << ", type " << type;
    }
}

#undef KX_PLAIN

} // namespace generatorblocks
