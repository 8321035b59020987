// The linear and exponential segments, the two-pole resonators, the all-pass equaliser and the
// Korg-35 filter against their formulas evaluated in double precision, through the block functions in blocks of 1, 64, 512 and 2048 frames and
// through the one-sample computes: every output within -110 dB of the reference's full scale.
// Hostile parameters through the block functions never give an output that is not finite.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "tests/support/RenderGuard.hpp"

namespace {

using moduletest::SpContext;

constexpr int kRate = 48000;
/// -110 dB.
const double kBound = std::pow(10.0, -110.0 / 20.0);
const int kBlockSizes[] = {1, 64, 512, 2048};

/// Runs `body` on the widest block paths the CPU has, then at most AVX2, then the baseline (SSE2).
template <class Body>
void onEveryPath(const Body& body) {
    for (const int isa : {0, 1, 2}) {
        SCOPED_TRACE(isa == 0 ? "widest" : (isa == 1 ? "AVX2 at most" : "baseline"));
        sp_simd_force_avx2(isa == 1 ? 1 : 0);
        if (isa == 2) sp_simd_force_baseline(1);
        body();
    }
    sp_simd_force_avx2(0);
}

/// `in` through `block` in blocks of `size` frames (in place when `inPlace`), under the guard.
std::vector<float> renderBlocks(const std::function<void(const float*, float*, int)>& block,
                                const std::vector<float>& in, int size, bool inPlace = false) {
    std::vector<float> out(in.size());
    if (inPlace) out = in;
    const kxtest::RenderThread rendering;
    for (std::size_t at = 0; at < in.size(); at += std::size_t(size)) {
        const int n = int(std::min<std::size_t>(std::size_t(size), in.size() - at));
        block(inPlace ? out.data() + at : in.data() + at, out.data() + at, n);
    }
    return out;
}

/// `in` through `one` sample by sample, under the guard.
std::vector<float> renderSamples(const std::function<void(float*, float*)>& one, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    const kxtest::RenderThread rendering;
    for (std::size_t i = 0; i < in.size(); ++i) {
        float x = in[i];
        one(&x, &out[i]);
    }
    return out;
}

/// The largest |out - reference| over the reference's largest magnitude, in dB.
double errorDb(const std::vector<float>& out, const std::vector<double>& reference) {
    double worst = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        worst = std::max(worst, std::fabs(double(out[i]) - reference[i]));
        peak = std::max(peak, std::fabs(reference[i]));
    }
    return 20.0 * std::log10(std::max(worst, 1e-300) / peak);
}

void expectWithinBound(const std::vector<float>& out, const std::vector<double>& reference, const std::string& what) {
    ASSERT_EQ(out.size(), reference.size());
    EXPECT_LE(errorDb(out, reference), 20.0 * std::log10(kBound)) << what;
}

// ---- segments ----

struct Segment {
    float start, end, duration;
};

/// A trigger at the first frame, then the segment and 100 frames of its end.
std::vector<float> triggerThenSilence(const Segment& s) {
    std::vector<float> in(std::size_t(s.duration * float(kRate)) + 100, 0.0f);
    in[0] = 1.0f;
    return in;
}

/// The number of samples the segment runs: duration · sr, the product in single precision.
std::size_t steps(const Segment& s) { return std::size_t(s.duration * float(kRate)); }

std::vector<double> lineReference(const Segment& s, std::size_t frames) {
    std::vector<double> r(frames);
    const double samples = double(s.duration) * kRate;
    for (std::size_t k = 0; k < frames; ++k)
        r[k] = k < steps(s) ? double(s.start) + (double(s.end) - double(s.start)) * (double(k) / samples) : s.end;
    return r;
}

std::vector<double> exponReference(const Segment& s, std::size_t frames) {
    std::vector<double> r(frames);
    const double samples = double(s.duration) * kRate;
    for (std::size_t k = 0; k < frames; ++k)
        r[k] = k < steps(s) ? double(s.start) * std::pow(double(s.end) / double(s.start), double(k) / samples) : s.end;
    return r;
}

/// A module's functions: one-sample compute and block path.
template <class M>
struct ModuleFunctions {
    int (*create)(M**);
    int (*init)(sp_data*, M*);
    int (*compute)(sp_data*, M*, float*, float*);
    int (*block)(sp_data*, M*, const float*, float*, int);
    int (*destroy)(M**);
};

const ModuleFunctions<sp_line> kLine{sp_line_create, sp_line_init, sp_line_compute, sp_line_compute_block,
                                   sp_line_destroy};
const ModuleFunctions<sp_expon> kExpon{sp_expon_create, sp_expon_init, sp_expon_compute, sp_expon_compute_block,
                                     sp_expon_destroy};

/// The segment through the block function at each block size and through the one-sample compute.
template <class M>
void expectSegment(const ModuleFunctions<M>& m, const Segment& s, const std::vector<double>& reference) {
    const std::vector<float> in = triggerThenSilence(s);
    const std::string what = "start " + std::to_string(s.start) + ", end " + std::to_string(s.end) + ", duration " +
                             std::to_string(s.duration);
    SpContext sp(kRate);
    for (int size : kBlockSizes) {
        M* p = nullptr;
        m.create(&p);
        m.init(sp, p);
        p->start = s.start;
        p->end = s.end;
        p->duration = s.duration;
        const auto out = renderBlocks([&](const float* x, float* y, int n) { m.block(sp, p, x, y, n); }, in, size);
        expectWithinBound(out, reference, what + ", blocks of " + std::to_string(size));
        EXPECT_EQ(out.back(), s.end) << what << ": the end is held";
        m.destroy(&p);
    }
    M* p = nullptr;
    m.create(&p);
    m.init(sp, p);
    p->start = s.start;
    p->end = s.end;
    p->duration = s.duration;
    expectWithinBound(renderSamples([&](float* x, float* y) { m.compute(sp, p, x, y); }, in), reference,
                      what + ", one sample at a time");
    m.destroy(&p);
}

TEST(DoublePrecisionReference, LinearSegmentIsStartPlusKTimesItsSlope) {
    // Ten seconds: a float sum of the slope would drift from the line by more than the bound.
    for (const Segment& s : {Segment{0.0f, 1.0f, 0.5f}, Segment{-0.5f, 0.9f, 10.0f}, Segment{0.001f, 3.0f, 2.5f},
                             Segment{3.0f, -2.0f, 0.0125f}, Segment{1e30f, -1e30f, 1.0f}}) {
        const std::vector<double> reference = lineReference(s, triggerThenSilence(s).size());
        onEveryPath([&] { expectSegment(kLine, s, reference); });
    }
}

TEST(DoublePrecisionReference, ExponentialSegmentIsStartTimesTheRatioToTheKth) {
    // Ten seconds from 0.001 to 1: a float product by a float ratio ends about 2 % away.
    for (const Segment& s : {Segment{0.000001f, 1.0f, 1.0f}, Segment{0.001f, 1.0f, 10.0f}, Segment{2.0f, 0.01f, 0.75f},
                             Segment{-1.0f, -0.001f, 3.0f}, Segment{1e-30f, 1e30f, 0.25f}}) {
        const std::vector<double> reference = exponReference(s, triggerThenSilence(s).size());
        onEveryPath([&] { expectSegment(kExpon, s, reference); });
    }
}

// A retrigger mid-block restarts the segment at that sample, whatever the block size.
TEST(DoublePrecisionReference, SegmentsRestartAtEachTrigger) {
    const Segment s{0.25f, 0.75f, 0.05f};
    std::vector<float> in(12000, 0.0f);
    const std::size_t triggers[] = {0, 1000, 1001, 4999, 9000};
    for (std::size_t t : triggers) in[t] = 1.0f;
    std::vector<double> line(in.size()), expon(in.size());
    const auto lineSegment = lineReference(s, in.size());
    const auto exponSegment = exponReference(s, in.size());
    std::size_t since = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != 0.0f) since = 0;
        line[i] = lineSegment[since];
        expon[i] = exponSegment[since];
        ++since;
    }
    SpContext sp(kRate);
    for (int size : kBlockSizes) {
        sp_line* l = nullptr;
        sp_expon* e = nullptr;
        sp_line_create(&l);
        sp_expon_create(&e);
        sp_line_init(sp, l);
        sp_expon_init(sp, e);
        l->start = e->start = s.start;
        l->end = e->end = s.end;
        l->duration = e->duration = s.duration;
        expectWithinBound(renderBlocks([&](const float* x, float* y, int n) { sp_line_compute_block(sp, l, x, y, n); },
                                       in, size, size == 64),
                          line, "line, blocks of " + std::to_string(size));
        expectWithinBound(renderBlocks([&](const float* x, float* y, int n) { sp_expon_compute_block(sp, e, x, y, n); },
                                       in, size, size == 512),
                          expon, "expon, blocks of " + std::to_string(size));
        sp_line_destroy(&l);
        sp_expon_destroy(&e);
    }
}

// ---- resonators ----

/// Noise in +-0.5, the same on every run.
std::vector<float> noise(std::size_t frames) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

struct Tuning {
    float freq, second; // q for mode, bandwidth for reson and eqfil, resonance for the Korg-35 filter
};

// The references take the modules' single-precision coefficients (their values are the worked
// ones of ResonatorTest) and run the recursion in double.

std::vector<double> modeReference(const sp_mode& m, const std::vector<float>& in) {
    std::vector<double> r(in.size());
    double x1 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double y = double(m.a0) * x1 - double(m.a1) * y1 - double(m.a2) * y2;
        x1 = in[i];
        y2 = y1;
        y1 = y;
        r[i] = y * double(m.d);
    }
    return r;
}

std::vector<double> resonReference(const sp_reson& m, const std::vector<float>& in) {
    std::vector<double> r(in.size());
    double y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double y = double(m.c1) * in[i] + double(m.c2) * y1 - double(m.c3) * y2;
        y2 = y1;
        y1 = y;
        r[i] = y;
    }
    return r;
}

// The all-pass equaliser: w = x + d(1 + a)·z1 − a·z2, the all-pass a·w − d(1 + a)·z1 + z2, the
// output halfway between the input plus the all-pass and gain times the input less it.
std::vector<double> eqfilReference(const sp_eqfil& m, const std::vector<float>& in) {
    const float a = (1.0f - m.c) / (1.0f + m.c); // the module's coefficients, formed in float
    const float da = m.d * (1.0f + a);
    std::vector<double> r(in.size());
    double z1 = 0, z2 = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double x = in[i];
        const double w = x + double(da) * z1 - double(a) * z2;
        const double y = double(a) * w - double(da) * z1 + z2;
        z2 = z1;
        z1 = w;
        r[i] = 0.5 * (y + x + double(m.gain) * (x - y));
    }
    return r;
}

// The Korg-35 loop without drive: a one-pole low-pass, then a low-pass whose input is the loop
// gain times the first's output plus both loop states through their feedback, a high-pass on the
// resonance times the second's output; each one-pole in its trapezoidal form (state 2y − s).
std::vector<double> korgReference(const sp_wpkorg35& m, const std::vector<float>& in) {
    const double g1 = m.lp1_coef, g2 = m.lp2_coef, gh = m.hp_coef, f2 = m.lp2_fb_coef, fh = m.hp_fb_coef;
    const double k = m.loop_gain, res = m.last_res;
    std::vector<double> r(in.size());
    double s1 = 0, s2 = 0, sh = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double y1 = s1 + (in[i] - s1) * g1;
        s1 = 2 * y1 - s1;
        const double u = k * (y1 + sh * fh + s2 * f2);
        const double y2 = s2 + (u - s2) * g2;
        s2 = 2 * y2 - s2;
        const double yh = y2 * res;
        sh = 2 * (sh + (yh - sh) * gh) - sh;
        r[i] = res > 0 ? y2 : yh;
    }
    return r;
}

template <class M>
struct Resonator : ModuleFunctions<M> {
    void (*tune)(M*, const Tuning&);
    std::vector<double> (*reference)(const M&, const std::vector<float>&);
};

template <class M>
void expectResonator(const Resonator<M>& r, const Tuning& t) {
    const std::vector<float> in = noise(2 * kRate);
    const std::string what = std::to_string(t.freq) + " Hz, " + std::to_string(t.second);
    SpContext sp(kRate);
    M* p = nullptr;
    r.create(&p);
    r.init(sp, p);
    r.tune(p, t);
    float y = 0;
    float zero = 0;
    r.compute(sp, p, &zero, &y); // forms the coefficients
    r.destroy(&p);
    for (int size : kBlockSizes) {
        for (bool inPlace : {false, true}) {
            r.create(&p);
            r.init(sp, p);
            r.tune(p, t);
            const auto out =
                renderBlocks([&](const float* x, float* o, int n) { r.block(sp, p, x, o, n); }, in, size, inPlace);
            expectWithinBound(out, r.reference(*p, in),
                              what + ", blocks of " + std::to_string(size) + (inPlace ? ", in place" : ""));
            r.destroy(&p);
        }
    }
    r.create(&p);
    r.init(sp, p);
    r.tune(p, t);
    const auto out = renderSamples([&](float* x, float* o) { r.compute(sp, p, x, o); }, in);
    expectWithinBound(out, r.reference(*p, in), what + ", one sample at a time");
    r.destroy(&p);
}

const Resonator<sp_mode> kMode{
    {sp_mode_create, sp_mode_init, sp_mode_compute, sp_mode_compute_block, sp_mode_destroy},
    [](sp_mode* m, const Tuning& t) { m->freq = t.freq, m->q = t.second; },
    modeReference};
const Resonator<sp_reson> kReson{
    {sp_reson_create, sp_reson_init, sp_reson_compute, sp_reson_compute_block, sp_reson_destroy},
    [](sp_reson* m, const Tuning& t) { m->freq = t.freq, m->bw = t.second; },
    resonReference};

// Low and narrow resonances amplify the rounding of each step: in single precision the 50 Hz
// mode at Q 100 was 60 dB from this reference, the 500 Hz one at Q 50 90 dB.
TEST(DoublePrecisionReference, ModalResonatorFollowsItsRecursion) {
    for (const Tuning& t : {Tuning{500, 50}, Tuning{50, 100}, Tuning{5000, 100}, Tuning{12000, 0.7f}, Tuning{12, 100}})
        onEveryPath([&] { expectResonator(kMode, t); });
}

TEST(DoublePrecisionReference, TwoPoleResonatorFollowsItsRecursion) {
    for (const Tuning& t : {Tuning{2000, 100}, Tuning{4000, 1000}, Tuning{100, 10}, Tuning{10, 0.1f},
                            Tuning{20000, 5000}})
        onEveryPath([&] { expectResonator(kReson, t); });
}

const Resonator<sp_eqfil> kEqfil{
    {sp_eqfil_create, sp_eqfil_init, sp_eqfil_compute, sp_eqfil_compute_block, sp_eqfil_destroy},
    [](sp_eqfil* m, const Tuning& t) { m->freq = t.freq, m->bw = t.second; },
    eqfilReference};
const Resonator<sp_eqfil> kEqfilCut{
    {sp_eqfil_create, sp_eqfil_init, sp_eqfil_compute, sp_eqfil_compute_block, sp_eqfil_destroy},
    [](sp_eqfil* m, const Tuning& t) { m->freq = t.freq, m->bw = t.second, m->gain = 0.05f; },
    eqfilReference};
const Resonator<sp_wpkorg35> kKorg{
    {sp_wpkorg35_create, sp_wpkorg35_init, sp_wpkorg35_compute, sp_wpkorg35_compute_block, sp_wpkorg35_destroy},
    [](sp_wpkorg35* m, const Tuning& t) { m->cutoff = t.freq, m->res = t.second; },
    korgReference};

TEST(DoublePrecisionReference, AllPassEqualiserFollowsItsRecursion) {
    for (const Tuning& t : {Tuning{1000, 125}, Tuning{40, 2}, Tuning{12000, 3000}, Tuning{200, 1}, Tuning{23000, 50}}) {
        onEveryPath([&] { expectResonator(kEqfil, t); });
        onEveryPath([&] { expectResonator(kEqfilCut, t); });
    }
}

// Resonance 1.99 puts the loop's poles next to the unit circle; 0.05 nearly opens the loop.
TEST(DoublePrecisionReference, Korg35LoopFollowsItsRecursion) {
    for (const Tuning& t : {Tuning{1000, 1}, Tuning{300, 1.99f}, Tuning{8000, 1.5f}, Tuning{30, 0.5f},
                            Tuning{20000, 1.9f}, Tuning{2000, 0.05f}})
        onEveryPath([&] { expectResonator(kKorg, t); });
}

// ---- hostile parameters through the block functions ----

const float kHostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 0.0f, -1.0f, 1e30f, -1e30f, 3e38f};

bool allFinite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

/// Each field at each hostile value, the others at their defaults, in blocks of every size;
/// then the field back at `sane` plays on with finite output.
template <class M>
void expectFiniteWithHostileFields(const char* name, int (*create)(M**), int (*init)(sp_data*, M*),
                                   int (*block)(sp_data*, M*, const float*, float*, int), int (*destroy)(M**),
                                   const std::vector<std::pair<float M::*, float>>& fields,
                                   const std::vector<float>& in) {
    SpContext sp(kRate);
    for (const auto& [field, sane] : fields) {
        for (float v : kHostile) {
            for (int size : kBlockSizes) {
                M* p = nullptr;
                create(&p);
                init(sp, p);
                p->*field = v;
                const auto run = [&](const float* x, float* y, int n) { block(sp, p, x, y, n); };
                EXPECT_TRUE(allFinite(renderBlocks(run, in, size)))
                    << name << ", value " << v << ", blocks of " << size;
                p->*field = sane;
                EXPECT_TRUE(allFinite(renderBlocks(run, in, size))) << name << " after " << v;
                destroy(&p);
            }
        }
    }
}

TEST(DoublePrecisionReference, HostileParametersThroughTheBlockPathsStayFinite) {
    std::vector<float> triggers(6000, 0.0f);
    for (std::size_t i : {0u, 700u, 701u, 3000u}) triggers[i] = 1.0f;
    std::vector<float> signal = noise(6000);
    signal[1500] = 3e38f; // overflows the state
    signal[1501] = -3e38f;
    signal[2000] = std::numeric_limits<float>::quiet_NaN();
    expectFiniteWithHostileFields<sp_line>("line", sp_line_create, sp_line_init, sp_line_compute_block,
                                           sp_line_destroy,
                                           {{&sp_line::start, 0.0f}, {&sp_line::end, 1.0f}, {&sp_line::duration, 0.05f}},
                                           triggers);
    expectFiniteWithHostileFields<sp_expon>(
        "expon", sp_expon_create, sp_expon_init, sp_expon_compute_block, sp_expon_destroy,
        {{&sp_expon::start, 0.001f}, {&sp_expon::end, 1.0f}, {&sp_expon::duration, 0.05f}}, triggers);
    expectFiniteWithHostileFields<sp_mode>("mode", sp_mode_create, sp_mode_init, sp_mode_compute_block,
                                           sp_mode_destroy, {{&sp_mode::freq, 500.0f}, {&sp_mode::q, 50.0f}}, signal);
    expectFiniteWithHostileFields<sp_reson>("reson", sp_reson_create, sp_reson_init, sp_reson_compute_block,
                                            sp_reson_destroy, {{&sp_reson::freq, 4000.0f}, {&sp_reson::bw, 1000.0f}},
                                            signal);
    expectFiniteWithHostileFields<sp_eqfil>(
        "eqfil", sp_eqfil_create, sp_eqfil_init, sp_eqfil_compute_block, sp_eqfil_destroy,
        {{&sp_eqfil::freq, 1000.0f}, {&sp_eqfil::bw, 125.0f}, {&sp_eqfil::gain, 2.0f}}, signal);
    expectFiniteWithHostileFields<sp_wpkorg35>("wpkorg35", sp_wpkorg35_create, sp_wpkorg35_init,
                                               sp_wpkorg35_compute_block, sp_wpkorg35_destroy,
                                               {{&sp_wpkorg35::cutoff, 1000.0f}, {&sp_wpkorg35::res, 1.0f},
                                                {&sp_wpkorg35::drive, 0.0f}},
                                               signal);
}

} // namespace
