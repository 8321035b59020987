// The filter modules' block functions against their one-sample computes: two instances fed the
// same noise, one sample at a time and in blocks of varied length (in place on every other
// block), with the parameters changed between blocks, hostile values and overflowing input
// included. Output and state must agree bit for bit, except for the two-pole resonators, the
// all-pass equaliser and the Korg-35 filter, whose block paths take eight samples at a time in
// double precision: theirs agree to the rounding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_allpass.h"
#include "Tonewright/Native/DSP/sp_bal.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_clip.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_diode.h"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_fofilt.h"
#include "Tonewright/Native/DSP/sp_hilbert.h"
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_pareq.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_tbvcf.h"
#include "Tonewright/Native/DSP/sp_tone.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "tests/support/RenderGuard.hpp"

// Named, so that its helpers meet no other file's in a unity batch.
namespace filterblock {

using moduletest::SpContext;

// Both constants serve only as parameter values in the settings below. NaN compares unequal to
// itself, so a test of the form "parameter differs from the last one seen" holds at every sample
// while it is set, which a block path has to reproduce too.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Block lengths, cycled; 0 and 1 are edge cases, the rest are odd and typical host sizes.
const int kBlockLengths[] = {64, 1, 7, 0, 128, 33, 64, 256, 5, 64};
// Four passes over the ten lengths, which add up to 622, so a render is 2488 samples long. The
// longest settings list has nine entries, so each setting is applied at least four times.
constexpr int kBlocks = 40;

/// Noise in ±0.9 with a few samples large enough to overflow the filters' state, so that the
/// guard of non-finite output runs with finite parameters too.
std::vector<float> input(std::size_t frames, unsigned seed) {
    // The engine's sequence is fixed by the standard but the distribution's mapping is not. A seed
    // therefore repeats within one standard library, and may give other noise under another.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    // 3e38 lies just below the float maximum of about 3.4e38, so doubling it already overflows. At
    // 2488 samples the step of 2900 reaches one index, 1500, which is the 24th sample of block 26
    // (length 64, separate buffers). The filters thus have the blocks from 26 on in which to show
    // their recovery.
    for (std::size_t i = 1500; i < frames; i += 2900) v[i] = 3e38f;
    return v;
}

// Walks the same cycle as the render loops, so the buffers hold exactly what those loops consume.
// A change to how a loop picks its length must be made here too, or the index will run past the
// input.
std::size_t totalFrames() {
    std::size_t n = 0;
    for (int b = 0; b < kBlocks; ++b) n += std::size_t(kBlockLengths[b % std::size(kBlockLengths)]);
    return n;
}

// Compares representations, not values: two NaNs with the same payload match, while +0 and -0
// differ. A plain == would get both cases the other way round.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// Index of the first sample whose bits differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Covers a by index first and compares the lengths only afterwards, so with equal contents the
    // result for unequal lengths is the size of a.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i])) return long(i);
    return a.size() == b.size() ? -1 : long(a.size());
}

/// Index of the first sample where a and b differ by more than -110 dB of the largest magnitude
/// among the 64 samples of a up to it, or -1.
long firstBeyondRounding(const std::vector<float>& a, const std::vector<float>& b) {
    // 10^(-5.5), about 3.16e-6. With a peak of 0.9 in the window, the two outputs may differ by
    // about 2.8e-6.
    const double bound = std::pow(10.0, -110.0 / 20.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        double scale = 0;
        // The window ends at i and looks back at most 63 samples, fewer at the start. Scaling to
        // the recent peak rather than to a[i] alone keeps a zero crossing from demanding an almost
        // exact match, and the short window keeps an old spike from excusing later errors.
        for (std::size_t j = i >= 63 ? i - 63 : 0; j <= i; ++j) scale = std::max(scale, std::fabs(double(a[j])));
        // Written as a negated <= so that a NaN in either output, for which the comparison is
        // false, is reported as a difference. In a window of silence the scale is 0 and b must
        // equal a exactly.
        if (!(std::fabs(double(a[i]) - double(b[i])) <= bound * scale)) return long(i);
    }
    return a.size() == b.size() ? -1 : long(a.size());
}

/// Two outputs of a recursion in double that agree to the rounding of their last bits.
bool nearly(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max({std::fabs(a), std::fabs(b), 1e-30}); }

/// The one-sample and block functions of a module of record M, its settings applied before the
/// blocks (cycled) and a comparison of two records' state.
template <class M>
struct Module {
    // The pointers come first and in this order because the rows fill them by position. sameState
    // and exact stand last with defaults, so that a row which needs neither can leave them out.
    int (*create)(M**);
    int (*init)(sp_data*, M*);
    int (*compute)(sp_data*, M*, float*, float*);
    int (*block)(sp_data*, M*, const float*, float*, int);
    int (*destroy)(M**);
    // Must hold at least one entry, since the render takes the block number modulo its size. An
    // entry changes just the fields it names and the others keep their values from earlier blocks.
    // The first entry of each list does nothing, so block 0 runs on what init left.
    std::vector<std::function<void(M*)>> settings;
    /// Records of plain floats compare whole; records with buffers compare their own way.
    std::function<bool(const M&, const M&)> sameState = [](const M& a, const M& b) {
        return std::memcmp(&a, &b, sizeof(M)) == 0;
    };
    /// Output bit for bit, or to the rounding (firstBeyondRounding).
    bool exact = true;
};

// What one render leaves for the tests to judge. stateMismatchBlock stays -1 while the records
// agree and otherwise keeps the first block that ended in disagreement; nonFinite is gathered from
// the block output alone.
struct Outcome {
    std::vector<float> perSample, blocks;
    int stateMismatchBlock = -1;
    bool nonFinite = false;
};

template <class M>
Outcome renderBothWays(const Module<M>& m, unsigned seed) {
    // Both instances share one context and are set up identically, so a difference between them
    // can come only from the way they are driven.
    SpContext ctx(48000);
    M* a = nullptr;
    M* b = nullptr;
    m.create(&a);
    m.create(&b);
    m.init(ctx, a);
    m.init(ctx, b);
    const std::vector<float> in = input(totalFrames(), seed);
    Outcome r;
    r.perSample.resize(in.size());
    r.blocks.resize(in.size());
    std::size_t at = 0;
    for (int blk = 0; blk < kBlocks; ++blk) {
        const int n = kBlockLengths[blk % std::size(kBlockLengths)];
        // Settings and lengths cycle independently. Six settings against ten lengths repeat only
        // after 30 blocks, but a list of five meets the same two lengths each time: its fourth
        // entry falls on lengths 0 and 5. Where an entry stands in its list therefore decides how
        // many samples it sees.
        const auto& set = m.settings[std::size_t(blk) % m.settings.size()];
        set(a);
        set(b);
        // Constructed after the settings have run and alive to the end of the iteration, so its
        // scope takes in both computes and the state comparison, but neither create and init nor
        // the settings.
        const kxtest::RenderThread rendering;
        for (int i = 0; i < n; ++i) {
            // A copy, because the one-sample functions take their input through a pointer to
            // non-const, and the same input still has to feed the block path.
            float x = in[at + std::size_t(i)];
            m.compute(ctx, a, &x, &r.perSample[at + std::size_t(i)]);
        }
        float* out = r.blocks.data() + at;
        // There are ten lengths, an even number, so a length's place in the table also fixes its
        // buffer mode: 1, 0, 33, 256 and the last 64 always run in place, while 64, 7, 128, 64 and
        // 5 never do. Adding or removing a single length would make them alternate.
        if (blk % 2 == 1) { // in place
            std::memcpy(out, in.data() + at, sizeof(float) * std::size_t(n));
            m.block(ctx, b, out, out, n);
        } else {
            m.block(ctx, b, in.data() + at, out, n);
        }
        // Checked after each block and not just at the end, since records that drift apart may
        // meet again later. Only the first mismatch is kept, as the later ones usually follow from
        // it.
        if (r.stateMismatchBlock < 0 && !m.sameState(*a, *b)) r.stateMismatchBlock = blk;
        at += std::size_t(n);
    }
    // Scanning one output is enough: the per-sample output must match it by bits, or within a
    // bound that a NaN cannot meet.
    for (float v : r.blocks) r.nonFinite = r.nonFinite || !std::isfinite(v);
    m.destroy(&a);
    m.destroy(&b);
    return r;
}

// State comparison for the two delay-loop records, which share these field names. A memcmp of the
// whole record would compare the buffer pointers, and each instance has its own allocation. The
// lengths are compared before the contents, and && stops there if they differ, so the memcmp reads
// equally long buffers.
template <class M>
std::function<bool(const M&, const M&)> loopState() {
    return [](const M& a, const M& b) {
        return sameBits(a.coef, b.coef) && sameBits(a.last_reverb_time, b.last_reverb_time) &&
               a.buffer_pos == b.buffer_pos && a.buffer_length == b.buffer_length &&
               std::memcmp(a.buffer.data, b.buffer.data, sizeof(float) * a.buffer_length) == 0;
    };
}

// Binds the loop time in seconds, which the two-argument init pointer in Module has no room for.
// At 48 kHz 0.0123 s is about 590 samples and the comb's 0.0071 s about 341, both longer than the
// longest block of 256, so one block cannot go round the loop twice.
int allpassInit(sp_data* sp, sp_allpass* p) { return sp_allpass_init(sp, p, 0.0123f); }
int combInit(sp_data* sp, sp_comb* p) { return sp_comb_init(sp, p, 0.0071f); }
// Loops shorter than a block wrap several times within it: three samples, and one.
int shortAllpassInit(sp_data* sp, sp_allpass* p) { return sp_allpass_init(sp, p, 3.0f / 48000.0f); }
int shortCombInit(sp_data* sp, sp_comb* p) { return sp_comb_init(sp, p, 0.0f); }

/// One row per module: a name and the render of both ways.
struct Row {
    // Hides the record type behind a std::function, so that modules with different records fit
    // into one vector. exact is copied out because the Module itself is no longer reachable once
    // it is captured.
    std::string name;
    std::function<Outcome(unsigned)> render;
    bool exact = true;
};

// Takes the Module by value and captures a copy, so the caller may alter its own Module afterwards
// and add it again as another row. Where the Module is given as a braced list, M has to be named
// at the call, since it cannot be deduced from braces.
template <class M>
Row row(std::string name, Module<M> m) {
    return {std::move(name), [m](unsigned seed) { return renderBothWays(m, seed); }, m.exact};
}

// Builds the whole table anew at each call. The rows hold only functions and settings; instances
// are created and destroyed inside each render, so rows and seeds share no state.
std::vector<Row> rows() {
    std::vector<Row> r;
    // The hostile values stand between ordinary ones, so the list also tests the way back: after
    // NaN and 1e30 the frequency returns to 80 Hz, and both paths must leave the bad value in the
    // same state.
    r.push_back(row<sp_tone>("tone", {sp_tone_create, sp_tone_init, sp_tone_compute, sp_tone_compute_block,
                                      sp_tone_destroy,
                                      {[](sp_tone*) {}, [](sp_tone* p) { p->freq = 250; },
                                       [](sp_tone* p) { p->freq = 5000; }, [](sp_tone* p) { p->freq = kNaN; },
                                       [](sp_tone* p) { p->freq = 1e30f; }, [](sp_tone* p) { p->freq = 80; }}}));
    r.push_back(row<sp_atone>("atone", {sp_atone_create, sp_atone_init, sp_atone_compute, sp_atone_compute_block,
                                        sp_atone_destroy,
                                        {[](sp_atone*) {}, [](sp_atone* p) { p->freq = 3000; },
                                         [](sp_atone* p) { p->freq = kInf; }, [](sp_atone* p) { p->freq = 40; }}}));
    r.push_back(row<sp_dcblock>("dcblock", {sp_dcblock_create, sp_dcblock_init, sp_dcblock_compute,
                                            sp_dcblock_compute_block, sp_dcblock_destroy,
                                            {[](sp_dcblock*) {}, [](sp_dcblock* p) { p->gain = 0.995f; },
                                             [](sp_dcblock* p) { p->gain = kNaN; },
                                             [](sp_dcblock* p) { p->gain = 1.0f; },
                                             [](sp_dcblock* p) { p->gain = 1e30f; }}}));
    // The frequency of 1e30 in the last entry outlives its block. The next round's first two
    // entries leave freq alone, so it stays until the third sets 700.
    Module<sp_reson> reson{sp_reson_create,
                           sp_reson_init,
                           sp_reson_compute,
                           sp_reson_compute_block,
                           sp_reson_destroy,
                           {[](sp_reson*) {}, [](sp_reson* p) { p->bw = -200; }, [](sp_reson* p) { p->freq = 700; },
                            [](sp_reson* p) { p->bw = kNaN; }, [](sp_reson* p) { p->bw = 50; },
                            [](sp_reson* p) { p->freq = 1e30f; }}};
    reson.exact = false;
    // Only the recursion's outputs y1 and y2 get a tolerance; everything around them must match by
    // bits. The counts 5 and 4 rely on those floats lying next to each other in the record in the
    // order given, so a field added or moved in sp_reson means changing them here.
    reson.sameState = [](const sp_reson& a, const sp_reson& b) {
        return std::memcmp(&a, &b, 5 * sizeof(float)) == 0 && nearly(a.y1, b.y1) && nearly(a.y2, b.y2) &&
               std::memcmp(&a.cos_freq, &b.cos_freq, 4 * sizeof(float)) == 0; // freq ... c3; cos_freq ... two_pi_over_sr
    };
    r.push_back(row("reson", reson));
    // The frequency of 0 is still in force when q becomes NaN, so that block runs with both. The
    // last entry sets the two together to bring the module back to ordinary values.
    Module<sp_mode> mode{sp_mode_create,
                         sp_mode_init,
                         sp_mode_compute,
                         sp_mode_compute_block,
                         sp_mode_destroy,
                         {[](sp_mode*) {}, [](sp_mode* p) { p->q = 5; }, [](sp_mode* p) { p->freq = 2000; },
                          [](sp_mode* p) { p->freq = 0; }, [](sp_mode* p) { p->q = kNaN; },
                          [](sp_mode* p) { p->freq = 300, p->q = 20; }}};
    mode.exact = false;
    // The parameters are compared by bits for the sake of NaN as well: nearly() is false for NaN,
    // so a q of NaN held by both records would count as a mismatch there.
    mode.sameState = [](const sp_mode& a, const sp_mode& b) {
        return std::memcmp(&a, &b, 3 * sizeof(float)) == 0 && nearly(a.y1, b.y1) && nearly(a.y2, b.y2) &&
               std::memcmp(&a.a0, &b.a0, 7 * sizeof(float)) == 0; // freq, q, x1; a0 ... sr
    };
    r.push_back(row("mode", mode));
    Module<sp_eqfil> eqfil{sp_eqfil_create,
                           sp_eqfil_init,
                           sp_eqfil_compute,
                           sp_eqfil_compute_block,
                           sp_eqfil_destroy,
                           {[](sp_eqfil*) {}, [](sp_eqfil* p) { p->gain = 0.25f; },
                            [](sp_eqfil* p) { p->freq = 3000, p->bw = 400; }, [](sp_eqfil* p) { p->gain = kInf; },
                            [](sp_eqfil* p) { p->bw = kNaN, p->gain = 1.5f; }, [](sp_eqfil* p) { p->bw = 90; }}};
    eqfil.exact = false;
    // As with the resonators, z1 and z2 alone are compared with a tolerance, and the counts of 3
    // and 5 floats follow the record's layout.
    eqfil.sameState = [](const sp_eqfil& a, const sp_eqfil& b) {
        return std::memcmp(&a, &b, 3 * sizeof(float)) == 0 && nearly(a.z1, b.z1) && nearly(a.z2, b.z2) &&
               std::memcmp(&a.sr, &b.sr, 5 * sizeof(float)) == 0; // freq, bw, gain; sr ... d
    };
    r.push_back(row("eqfil", eqfil));
    // The mode left by init is in force for blocks 0 and 1. The third entry then sets 1 and the
    // fifth 2, and no entry restores the first value, so later rounds alternate between 1 and 2.
    // Likewise q stays at 0 until the second entry comes round again.
    r.push_back(row<sp_pareq>("pareq", {sp_pareq_create, sp_pareq_init, sp_pareq_compute, sp_pareq_compute_block,
                                        sp_pareq_destroy,
                                        {[](sp_pareq*) {}, [](sp_pareq* p) { p->gain = 3, p->q = 2; },
                                         [](sp_pareq* p) { p->mode = 1; }, [](sp_pareq* p) { p->freq = 400; },
                                         [](sp_pareq* p) { p->mode = 2, p->gain = 0.3f; },
                                         [](sp_pareq* p) { p->q = 0; }, [](sp_pareq* p) { p->gain = kNaN; },
                                         [](sp_pareq* p) { p->gain = 2; }}}));
    // 30000 Hz lies above half the sample rate of 48000, and 0 is the lower edge. Each comes after
    // an ordinary value, so the step into the edge case is tested along with the case itself.
    r.push_back(row<sp_butlp>("butlp", {sp_butlp_create, sp_butlp_init, sp_butlp_compute, sp_butlp_compute_block,
                                        sp_butlp_destroy,
                                        {[](sp_butlp*) {}, [](sp_butlp* p) { p->freq = 300; },
                                         [](sp_butlp* p) { p->freq = 0; }, [](sp_butlp* p) { p->freq = 30000; },
                                         [](sp_butlp* p) { p->freq = kNaN; },
                                         [](sp_butlp* p) { p->freq = 2500; }}}));
    r.push_back(row<sp_buthp>("buthp", {sp_buthp_create, sp_buthp_init, sp_buthp_compute, sp_buthp_compute_block,
                                        sp_buthp_destroy,
                                        {[](sp_buthp*) {}, [](sp_buthp* p) { p->freq = 120; },
                                         [](sp_buthp* p) { p->freq = -5; }, [](sp_buthp* p) { p->freq = 1e30f; },
                                         [](sp_buthp* p) { p->freq = 6000; }}}));
    // The bandwidth of 0 carries over into the entry with a NaN frequency. The last entry sets
    // both fields, which ends the two conditions at once.
    r.push_back(row<sp_butbp>("butbp", {sp_butbp_create, sp_butbp_init, sp_butbp_compute, sp_butbp_compute_block,
                                        sp_butbp_destroy,
                                        {[](sp_butbp*) {}, [](sp_butbp* p) { p->freq = 2000, p->bw = 100; },
                                         [](sp_butbp* p) { p->bw = 0; }, [](sp_butbp* p) { p->freq = kNaN; },
                                         [](sp_butbp* p) { p->freq = 500, p->bw = 300; }}}));
    r.push_back(row<sp_butbr>("butbr", {sp_butbr_create, sp_butbr_init, sp_butbr_compute, sp_butbr_compute_block,
                                        sp_butbr_destroy,
                                        {[](sp_butbr*) {}, [](sp_butbr* p) { p->freq = 4000; },
                                         [](sp_butbr* p) { p->bw = -1; }, [](sp_butbr* p) { p->bw = kInf; },
                                         [](sp_butbr* p) { p->bw = 250; }}}));
    Module<sp_allpass> allpass{sp_allpass_create,
                               allpassInit,
                               sp_allpass_compute,
                               sp_allpass_compute_block,
                               sp_allpass_destroy,
                               {[](sp_allpass*) {}, [](sp_allpass* p) { p->reverb_time = 0.4f; },
                                [](sp_allpass* p) { p->reverb_time = kNaN; },
                                [](sp_allpass* p) { p->reverb_time = 9; }}};
    allpass.sameState = loopState<sp_allpass>();
    r.push_back(row("allpass", allpass));
    Module<sp_comb> comb{sp_comb_create,
                         combInit,
                         sp_comb_compute,
                         sp_comb_compute_block,
                         sp_comb_destroy,
                         {[](sp_comb*) {}, [](sp_comb* p) { p->reverb_time = 0; },
                          [](sp_comb* p) { p->reverb_time = 1.5f; }, [](sp_comb* p) { p->reverb_time = -2; }}};
    comb.sameState = loopState<sp_comb>();
    r.push_back(row("comb", comb));
    // The rows already added hold their own copies, so changing init here affects just the row
    // that follows. Settings and state comparison are reused as they are.
    allpass.init = shortAllpassInit;
    r.push_back(row("allpass, 3-sample loop", allpass));
    comb.init = shortCombInit;
    r.push_back(row("comb, 1-sample loop", comb));
    Module<sp_streson> streson{sp_streson_create,
                               sp_streson_init,
                               sp_streson_compute,
                               sp_streson_compute_block,
                               sp_streson_destroy,
                               {[](sp_streson*) {}, [](sp_streson* p) { p->freq = 97.5f; },
                                [](sp_streson* p) { p->feedback = 0.99f; }, [](sp_streson* p) { p->freq = kNaN; },
                                [](sp_streson* p) { p->freq = 1e30f, p->feedback = 0.5f; },
                                [](sp_streson* p) { p->freq = 10; }}};
    // Compares the buffer's contents and not its pointer, as loopState does, but with this
    // record's own field names. The positions are compared as well, since equal contents with
    // shifted positions would diverge in the next block.
    streson.sameState = [](const sp_streson& a, const sp_streson& b) {
        return sameBits(a.lp_state, b.lp_state) && sameBits(a.ap_state, b.ap_state) && a.write_pos == b.write_pos &&
               a.read_pos == b.read_pos &&
               std::memcmp(a.buffer.data, b.buffer.data, sizeof(float) * std::size_t(a.size)) == 0;
    };
    r.push_back(row("streson", streson));
    r.push_back(row<sp_moogladder>(
        "moogladder", {sp_moogladder_create, sp_moogladder_init, sp_moogladder_compute, sp_moogladder_compute_block,
                       sp_moogladder_destroy,
                       {[](sp_moogladder*) {}, [](sp_moogladder* p) { p->res = 0.9f; },
                        [](sp_moogladder* p) { p->freq = 300; }, [](sp_moogladder* p) { p->res = -1; },
                        [](sp_moogladder* p) { p->freq = kNaN; },
                        [](sp_moogladder* p) { p->freq = 5000, p->res = 0.5f; }}}));
    r.push_back(row<sp_lpf18>("lpf18", {sp_lpf18_create, sp_lpf18_init, sp_lpf18_compute, sp_lpf18_compute_block,
                                        sp_lpf18_destroy,
                                        {[](sp_lpf18*) {}, [](sp_lpf18* p) { p->cutoff = 3000, p->res = 0.3f; },
                                         [](sp_lpf18* p) { p->distortion = 0; },
                                         [](sp_lpf18* p) { p->cutoff = kNaN; },
                                         [](sp_lpf18* p) { p->cutoff = 500, p->distortion = 1e30f; },
                                         [](sp_lpf18* p) { p->distortion = 4; }}}));
    // An asymmetry of 0.9 stays in force from the third entry to the end of the render, as no
    // other entry sets that field. The distortion of -1 lasts one block, until the next entry puts
    // it back to 1.
    r.push_back(row<sp_tbvcf>("tbvcf", {sp_tbvcf_create, sp_tbvcf_init, sp_tbvcf_compute, sp_tbvcf_compute_block,
                                        sp_tbvcf_destroy,
                                        {[](sp_tbvcf*) {}, [](sp_tbvcf* p) { p->freq = 1500, p->res = 0.4f; },
                                         [](sp_tbvcf* p) { p->asymmetry = 0.9f; },
                                         [](sp_tbvcf* p) { p->distortion = -1; },
                                         [](sp_tbvcf* p) { p->distortion = 1, p->freq = 800; }}}));
    // 40000 Hz is above half the sample rate and stays set through the next two blocks, until the
    // third entry brings 3000 back. The NaN resonance lasts one block.
    r.push_back(row<sp_diode>("diode", {sp_diode_create, sp_diode_init, sp_diode_compute, sp_diode_compute_block,
                                        sp_diode_destroy,
                                        {[](sp_diode*) {}, [](sp_diode* p) { p->res = 0.5f; },
                                         [](sp_diode* p) { p->freq = 3000; }, [](sp_diode* p) { p->res = kNaN; },
                                         [](sp_diode* p) { p->res = 0.9f, p->freq = 40000; }}}));
    r.push_back(row<sp_fofilt>("fofilt", {sp_fofilt_create, sp_fofilt_init, sp_fofilt_compute,
                                          sp_fofilt_compute_block, sp_fofilt_destroy,
                                          {[](sp_fofilt*) {}, [](sp_fofilt* p) { p->freq = 400; },
                                           [](sp_fofilt* p) { p->attack = 0.001f, p->decay = 0.2f; },
                                           [](sp_fofilt* p) { p->attack = 0; },
                                           [](sp_fofilt* p) { p->attack = 0.01f, p->freq = 2500; }}}));
    Module<sp_wpkorg35> korg{sp_wpkorg35_create,
                             sp_wpkorg35_init,
                             sp_wpkorg35_compute,
                             sp_wpkorg35_compute_block,
                             sp_wpkorg35_destroy,
                             {[](sp_wpkorg35*) {}, [](sp_wpkorg35* p) { p->res = 1.7f; },
                              [](sp_wpkorg35* p) { p->drive = 2; }, [](sp_wpkorg35* p) { p->cutoff = 300, p->res = 0; },
                              [](sp_wpkorg35* p) { p->res = kNaN; },
                              [](sp_wpkorg35* p) { p->cutoff = 4000, p->res = 1.2f, p->drive = 0; }}};
    korg.exact = false;
    // The three filter states are allowed the rounding of the eight-at-a-time path; the floats
    // before and after them must match by bits. The counts of 5 and 6 depend on the order of
    // fields in sp_wpkorg35.
    korg.sameState = [](const sp_wpkorg35& a, const sp_wpkorg35& b) {
        return std::memcmp(&a, &b, 5 * sizeof(float)) == 0 && nearly(a.lp1_state, b.lp1_state) &&
               nearly(a.lp2_state, b.lp2_state) && nearly(a.hp_state, b.hp_state) &&
               std::memcmp(&a.loop_gain, &b.loop_gain, 6 * sizeof(float)) == 0; // coefficients; loop_gain ... last_res
    };
    r.push_back(row("wpkorg35", korg));
    // The knee's k follows the limit; a sample whose output is not finite keeps the k before it.
    r.push_back(row<sp_clip>("clip", {sp_clip_create, sp_clip_init, sp_clip_compute, sp_clip_compute_block,
                                      sp_clip_destroy,
                                      {[](sp_clip*) {}, [](sp_clip* p) { p->limit = 0.3f; },
                                       [](sp_clip* p) { p->limit = kNaN; }, [](sp_clip* p) { p->limit = 0.5f; },
                                       [](sp_clip* p) { p->limit = kInf; }, [](sp_clip* p) { p->limit = 0; },
                                       [](sp_clip* p) { p->limit = -0.4f; }, [](sp_clip* p) { p->limit = 1e30f; },
                                       [](sp_clip* p) { p->limit = 2; }}}));
    return r;
}

} // namespace filterblock

using namespace filterblock;

TEST(FilterBlockPath, BlocksMatchTheOneSampleCompute) {
    for (const Row& r : rows()) {
        // Two seeds give two different noises. The large sample falls on index 1500 with either,
        // as its position does not depend on the seed.
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(r.name + " seed " + std::to_string(seed));
            // The checks below are EXPECTs, so one failing module does not keep the remaining rows
            // from running. The trace names the module and the seed in each failure message.
            const Outcome o = r.render(seed);
            if (r.exact)
                EXPECT_EQ(firstDifference(o.perSample, o.blocks), -1) << "first differing sample";
            else
                EXPECT_EQ(firstBeyondRounding(o.perSample, o.blocks), -1) << "first sample beyond the rounding";
            EXPECT_EQ(o.stateMismatchBlock, -1) << "first block after which the records differ";
            EXPECT_FALSE(o.nonFinite);
        }
    }
}

// Each row's settings must reach both paths: a module whose output ignores them would pass the
// comparison above trivially. A sanity check on the fixture, not on the modules.
TEST(FilterBlockPath, SettingsChangeTheOutput) {
    for (const Row& r : rows()) {
        SCOPED_TRACE(r.name);
        const Outcome o = r.render(3);
        double energy = 0;
        // Summed in double because the square of a sample near the float maximum would overflow a
        // float. The test asks for more than silence in the block output; a NaN in it would make
        // the sum NaN and fail the comparison as well.
        for (float v : o.blocks) energy += double(v) * v;
        EXPECT_GT(energy, 0.0);
    }
}

// Has a loop of its own because the balancer reads two inputs, a signal and a comparator, which
// the function pointers in Module cannot express.
TEST(FilterBlockPath, BalanceBlocksMatchTheOneSampleCompute) {
    SpContext ctx(48000);
    sp_bal* a = nullptr;
    sp_bal* b = nullptr;
    sp_bal_create(&a);
    sp_bal_create(&b);
    sp_bal_init(ctx, a);
    sp_bal_init(ctx, b);
    std::vector<float> sig = input(totalFrames(), 4);
    std::vector<float> comp = input(totalFrames(), 5);
    // Scales the large sample as well, to 7.5e37. It stands at index 1500 in both inputs, so
    // signal and comparator peak at the same sample.
    for (float& c : comp) c *= 0.25f; // a quieter comparator
    std::vector<float> perSample(sig.size()), blocks(sig.size());
    std::size_t at = 0;
    for (int blk = 0; blk < kBlocks; ++blk) {
        const int n = kBlockLengths[blk % std::size(kBlockLengths)];
        // Blocks 24 and 25 are 128 and 33 samples long, the first with separate buffers and the
        // second in place, so both ways meet the case. They cover samples 1316 to 1476 and end
        // before the large sample at 1500.
        if (blk == 24 || blk == 25) { // a signal power decayed below the normal range meets silence
            // The smallest normal float is about 1.18e-38, so 3e-39 is subnormal. It is written
            // into both records, and the silence into the shared input, so the two paths still
            // start from equal conditions.
            for (sp_bal* p : {a, b}) p->signal_power = 3e-39f;
            std::fill_n(sig.begin() + std::ptrdiff_t(at), n, 0.0f);
        }
        const kxtest::RenderThread rendering;
        for (int i = 0; i < n; ++i) {
            float s = sig[at + std::size_t(i)];
            float c = comp[at + std::size_t(i)];
            sp_bal_compute(ctx, a, &s, &c, &perSample[at + std::size_t(i)]);
        }
        float* out = blocks.data() + at;
        if (blk % 2 == 1) { // in place over the signal
            std::memcpy(out, sig.data() + at, sizeof(float) * std::size_t(n));
            sp_bal_compute_block(ctx, b, out, comp.data() + at, out, n);
        } else {
            sp_bal_compute_block(ctx, b, sig.data() + at, comp.data() + at, out, n);
        }
        // The whole record is compared by bytes after each block, and the first mismatch ends the
        // test, which names the block where the paths part.
        ASSERT_EQ(std::memcmp(a, b, sizeof(sp_bal)), 0) << "block " << blk;
        at += std::size_t(n);
    }
    EXPECT_EQ(firstDifference(perSample, blocks), -1);
    sp_bal_destroy(&a);
    sp_bal_destroy(&b);
}

// Separate from the table because the transformer writes two outputs per input sample. It is given
// no settings; what varies is the block length and which output, if either, shares the input's
// buffer.
TEST(FilterBlockPath, HilbertBlocksMatchTheOneSampleCompute) {
    SpContext ctx(48000);
    sp_hilbert* a = nullptr;
    sp_hilbert* b = nullptr;
    sp_hilbert_create(&a);
    sp_hilbert_create(&b);
    sp_hilbert_init(ctx, a);
    sp_hilbert_init(ctx, b);
    std::vector<float> in = input(totalFrames(), 6);
    // The noise already lies within ±0.9, so this changes only the large sample, which becomes
    // 0.9.
    for (float& x : in) x = std::min(x, 0.9f); // no overflow: the transformer has no guard
    std::vector<float> one1(in.size()), one2(in.size()), block1(in.size()), block2(in.size());
    std::size_t at = 0;
    for (int blk = 0; blk < kBlocks; ++blk) {
        const int n = kBlockLengths[blk % std::size(kBlockLengths)];
        const kxtest::RenderThread rendering;
        for (int i = 0; i < n; ++i) {
            float x = in[at + std::size_t(i)];
            sp_hilbert_compute(ctx, a, &x, &one1[at + std::size_t(i)], &one2[at + std::size_t(i)]);
        }
        float* out1 = block1.data() + at;
        float* out2 = block2.data() + at;
        // In place over either output on two blocks of three.
        if (blk % 3 != 0) std::memcpy(blk % 3 == 1 ? out1 : out2, in.data() + at, sizeof(float) * std::size_t(n));
        // Block number modulo 3 picks the buffer: 0 reads the separate input, 1 reads from the
        // first output and 2 from the second. A block function that stores to an output before
        // reading the input at that index would fail here. As 3 and the ten lengths share no
        // factor, each length meets all three cases within 30 blocks.
        const float* source = blk % 3 == 0 ? in.data() + at : (blk % 3 == 1 ? out1 : out2);
        sp_hilbert_compute_block(ctx, b, source, out1, out2, n);
        ASSERT_EQ(std::memcmp(a, b, sizeof(sp_hilbert)), 0) << "block " << blk;
        at += std::size_t(n);
    }
    EXPECT_EQ(firstDifference(one1, block1), -1);
    EXPECT_EQ(firstDifference(one2, block2), -1);
    sp_hilbert_destroy(&a);
    sp_hilbert_destroy(&b);
}
