#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tonewright/Native/DSP/sp_math.h"

#define THERMAL 0.000025f

/* Saturator: the identity below 0.5, tanh up to 4, 1 beyond, odd-symmetric. */
static float saturate(float x)
{
    const float a = fabsf(x);
    float s;
    if (a >= 4.0f)
        s = 1.0f;
    else if (a < 0.5f)
        s = a;
    else
        s = tanhf(a);
    return x < 0 ? -s : s;
}

int sp_moogladder_create(sp_moogladder** p)
{
    *p = (sp_moogladder*)malloc(sizeof(sp_moogladder));
    return 1;
}

int sp_moogladder_destroy(sp_moogladder** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_moogladder_init(sp_data* sp, sp_moogladder* p)
{
    (void)sp;
    p->freq = 1000;
    p->res = 0.4f;
    for (int i = 0; i < 4; ++i) p->stage[i] = 0;
    for (int i = 0; i < 3; ++i) p->stage_tanh[i] = 0;
    p->last_stage4 = 0;
    p->out_avg = 0;
    p->last_freq = 0;
    p->last_res = -1;
    p->amp_comp = 0;
    p->tuning = 0;
    return 1;
}

/* Gain compensation and tuning for the cutoff freq. The fits hold up to half the sample rate, and
   a higher cutoff acts as that: from about 0.79 of the rate the compensation turns negative and
   the feedback with it. */
static void coefficients(sp_data* sp, float freq, float* amp_comp, float* tuning)
{
    const double ratio = (double)freq / (double)sp->sampleRate;
    const double fc = ratio > 0.5 ? 0.5 : ratio;
    const double f = 0.5 * fc;
    const double fc2 = fc * fc;
    const double fcr = 1.8730 * fc2 * fc + 0.4955 * fc2 - 0.6490 * fc + 0.9988;
    *amp_comp = (float)(-3.9364 * fc2 + 1.8409 * fc + 0.9968);
    *tuning = (float)((1.0 - exp(-SP_TWO_PI * f * fcr)) / (double)THERMAL);
}

/* The resonance in use: negative acts as 0 and above SP_MOOGLADDER_MAX_RES as that (NaN stays). */
static float resonance(float res)
{
    return res < 0 ? 0 : (res > SP_MOOGLADDER_MAX_RES ? SP_MOOGLADDER_MAX_RES : res);
}

/* Coefficients for the cutoff and the resonance r in use. */
static void update(sp_data* sp, sp_moogladder* p, float r)
{
    if (p->freq != p->last_freq || r != p->last_res) {
        coefficients(sp, p->freq, &p->amp_comp, &p->tuning);
        p->last_freq = p->freq;
        p->last_res = r;
    }
}

static int moogladder_compute_unguarded(sp_data* sp, sp_moogladder* p, float* in, float* out)
{
    const float r = resonance(p->res);
    update(sp, p, r);
    const float res4 = 4.0f * r * p->amp_comp;
    const float tuning = p->tuning;
    float* stage = p->stage;
    float* st = p->stage_tanh;
    for (int pass = 0; pass < 2; ++pass) {
        const float u = *in - res4 * p->out_avg;
        stage[0] += tuning * (saturate(u * THERMAL) - st[0]);
        st[0] = saturate(stage[0] * THERMAL);
        stage[1] += tuning * (st[0] - st[1]);
        st[1] = saturate(stage[1] * THERMAL);
        stage[2] += tuning * (st[1] - st[2]);
        st[2] = saturate(stage[2] * THERMAL);
        stage[3] += tuning * (st[2] - saturate(stage[3] * THERMAL));
        p->out_avg = (stage[3] + p->last_stage4) * 0.5f;
        p->last_stage4 = stage[3];
    }
    *out = p->out_avg;
    return 1;
}

int sp_moogladder_compute(sp_data* sp, sp_moogladder* p, float* in, float* out)
{
    const sp_moogladder saved = *p;
    const int result = moogladder_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* The state stays in locals; a sample that is not finite is written as 0 and leaves the state as
   it was, and the record is written back only when some sample was kept (as the one-sample guard
   would leave it). */
int sp_moogladder_compute_block(sp_data* sp, sp_moogladder* p, const float* in, float* out, int n)
{
    sp_moogladder s = *p;
    const float r = resonance(s.res);
    update(sp, &s, r);
    const float res4 = 4.0f * r * s.amp_comp;
    const float tuning = s.tuning;
    float s0 = s.stage[0], s1 = s.stage[1], s2 = s.stage[2], s3 = s.stage[3];
    float t0 = s.stage_tanh[0], t1 = s.stage_tanh[1], t2 = s.stage_tanh[2];
    float last4 = s.last_stage4;
    float avg = s.out_avg;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        float n0 = s0, n1 = s1, n2 = s2, n3 = s3;
        float m0 = t0, m1 = t1, m2 = t2;
        float nl = last4, na = avg;
        for (int pass = 0; pass < 2; ++pass) {
            const float u = x - res4 * na;
            n0 += tuning * (saturate(u * THERMAL) - m0);
            m0 = saturate(n0 * THERMAL);
            n1 += tuning * (m0 - m1);
            m1 = saturate(n1 * THERMAL);
            n2 += tuning * (m1 - m2);
            m2 = saturate(n2 * THERMAL);
            n3 += tuning * (m2 - saturate(n3 * THERMAL));
            na = (n3 + nl) * 0.5f;
            nl = n3;
        }
        if (isfinite(na)) {
            s0 = n0, s1 = n1, s2 = n2, s3 = n3;
            t0 = m0, t1 = m1, t2 = m2;
            last4 = nl;
            avg = na;
            out[i] = na;
            kept = 1;
        } else {
            out[i] = 0.0f;
        }
    }
    if (kept) {
        s.stage[0] = s0, s.stage[1] = s1, s.stage[2] = s2, s.stage[3] = s3;
        s.stage_tanh[0] = t0, s.stage_tanh[1] = t1, s.stage_tanh[2] = t2;
        s.last_stage4 = last4;
        s.out_avg = avg;
        *p = s;
    }
    return 1;
}

/* Four lanes, one filter each, in the element-wise vector types of the compiler: every lane does
   the one-sample arithmetic in its order. */
typedef float sp_ml_v4f __attribute__((vector_size(16)));
typedef int32_t sp_ml_v4i __attribute__((vector_size(16)));

static inline int all_lanes(sp_ml_v4i m)
{
#if defined(__SSE2__)
    return _mm_movemask_ps((__m128)m) == 0xF;
#else
    return (m[0] & m[1] & m[2] & m[3]) != 0;
#endif
}

static inline int any_lane(sp_ml_v4i m)
{
#if defined(__SSE2__)
    return _mm_movemask_ps((__m128)m) != 0;
#else
    return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}

/* m ? a : b per lane (m all ones or all zeros). */
static inline sp_ml_v4f select4(sp_ml_v4i m, sp_ml_v4f a, sp_ml_v4f b)
{
    return (sp_ml_v4f)(((sp_ml_v4i)a & m) | ((sp_ml_v4i)b & ~m));
}

/* Out of line, so that the rare call to tanh does not crowd the registers of the common case. */
__attribute__((noinline, cold)) static sp_ml_v4f saturate4_each(sp_ml_v4f x)
{
    sp_ml_v4f s;
    for (int k = 0; k < 4; ++k) s[k] = saturate(x[k]);
    return s;
}

/* saturate() below 0.5 in magnitude: the magnitude with the sign of a negative x, so -0 gives +0
   as it does there. */
static inline sp_ml_v4f linear4(sp_ml_v4f x)
{
    const sp_ml_v4i sign = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    return (sp_ml_v4f)(((sp_ml_v4i)x & ~sign) | ((x < 0.0f) & sign));
}

/* The lanes not below 0.5 in magnitude (NaN among them): where a saturator is not linear4. */
static inline sp_ml_v4i beyond_linear(sp_ml_v4f x)
{
    const sp_ml_v4f a = (sp_ml_v4f)((sp_ml_v4i)x & (sp_ml_v4i){INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX});
    return ~(a < 0.5f);
}

/* linear4(x), adding to `beyond` the lanes where x is not below 0.5 in magnitude or is NaN: a
   magnitude's bits, read as an integer, exceed those of the largest float below 0.5 there. */
static inline sp_ml_v4f linear4_noting(sp_ml_v4f x, sp_ml_v4i* beyond)
{
    const sp_ml_v4i sign = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    const sp_ml_v4i a = (sp_ml_v4i)x & ~sign;
    *beyond |= a > (sp_ml_v4i){0x3EFFFFFF, 0x3EFFFFFF, 0x3EFFFFFF, 0x3EFFFFFF};
    return (sp_ml_v4f)(a | ((x < 0.0f) & sign));
}

/* saturate() per lane, linear4 for all four at once when all are below 0.5. */
static inline sp_ml_v4f saturate4(sp_ml_v4f x)
{
    if (__builtin_expect(!any_lane(beyond_linear(x)), 1)) return linear4(x);
    return saturate4_each(x);
}

/* The loops over the groups and passes unrolled, so that the groups' steps interleave. */
#define SP_ML_UNROLL _Pragma("GCC unroll 4")

/* One group of four lanes: the records' fields, a vector each. */
typedef struct ladder4 {
    sp_ml_v4f s0, s1, s2, s3, t0, t1, t2, last4, avg, last_freq, last_res, amp_comp, tuning, r;
} ladder4;

static inline void ladder4_load(ladder4* g, sp_moogladder* const p[4])
{
    for (int k = 0; k < 4; ++k) {
        const sp_moogladder* q = p[k];
        g->s0[k] = q->stage[0], g->s1[k] = q->stage[1], g->s2[k] = q->stage[2], g->s3[k] = q->stage[3];
        g->t0[k] = q->stage_tanh[0], g->t1[k] = q->stage_tanh[1], g->t2[k] = q->stage_tanh[2];
        g->last4[k] = q->last_stage4;
        g->avg[k] = q->out_avg;
        g->last_freq[k] = q->last_freq;
        g->last_res[k] = q->last_res;
        g->amp_comp[k] = q->amp_comp;
        g->tuning[k] = q->tuning;
        g->r[k] = resonance(q->res);
    }
}

static inline void ladder4_store(const ladder4* g, sp_moogladder* const p[4], const float* const freq[4], int n)
{
    for (int k = 0; k < 4; ++k) {
        sp_moogladder* q = p[k];
        q->freq = freq[k][n - 1];
        q->stage[0] = g->s0[k], q->stage[1] = g->s1[k], q->stage[2] = g->s2[k], q->stage[3] = g->s3[k];
        q->stage_tanh[0] = g->t0[k], q->stage_tanh[1] = g->t1[k], q->stage_tanh[2] = g->t2[k];
        q->last_stage4 = g->last4[k];
        q->out_avg = g->avg[k];
        q->last_freq = g->last_freq[k];
        q->last_res = g->last_res[k];
        q->amp_comp = g->amp_comp[k];
        q->tuning = g->tuning[k];
    }
}

/* One sample's two passes with every saturator, from the group's state. */
static inline void ladder4_passes(const ladder4* g, sp_ml_v4f x, sp_ml_v4f res4, sp_ml_v4f tune, sp_ml_v4f n[9])
{
    sp_ml_v4f n0 = g->s0, n1 = g->s1, n2 = g->s2, n3 = g->s3;
    sp_ml_v4f m0 = g->t0, m1 = g->t1, m2 = g->t2;
    sp_ml_v4f nl = g->last4, na = g->avg;
    for (int pass = 0; pass < 2; ++pass) {
        const sp_ml_v4f u = x - res4 * na;
        n0 += tune * (saturate4(u * THERMAL) - m0);
        m0 = saturate4(n0 * THERMAL);
        n1 += tune * (m0 - m1);
        m1 = saturate4(n1 * THERMAL);
        n2 += tune * (m1 - m2);
        m2 = saturate4(n2 * THERMAL);
        n3 += tune * (m2 - saturate4(n3 * THERMAL));
        na = (n3 + nl) * 0.5f;
        nl = n3;
    }
    n[0] = n0, n[1] = n1, n[2] = n2, n[3] = n3, n[4] = m0, n[5] = m1, n[6] = m2, n[7] = nl, n[8] = na;
}

/* Keeps the sample's new state (n as ladder4_passes leaves it) where it is finite, the guard per
   lane: a lane whose sample is not finite gives 0 and keeps its state and coefficients. */
static inline sp_ml_v4f ladder4_commit(ladder4* g, const sp_ml_v4f n[9], sp_ml_v4i changed, sp_ml_v4f f,
                                       sp_ml_v4f comp, sp_ml_v4f tune)
{
    const sp_ml_v4f largest = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    const sp_ml_v4f na = n[8];
    const sp_ml_v4f magnitude = (sp_ml_v4f)((sp_ml_v4i)na & (sp_ml_v4i){INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX});
    const sp_ml_v4i kept = magnitude <= largest;
    if (__builtin_expect(all_lanes(kept), 1)) {
        g->s0 = n[0], g->s1 = n[1], g->s2 = n[2], g->s3 = n[3];
        g->t0 = n[4], g->t1 = n[5], g->t2 = n[6];
        g->last4 = n[7];
        g->avg = na;
        g->last_freq = select4(changed, f, g->last_freq);
        g->last_res = select4(changed, g->r, g->last_res);
        g->amp_comp = comp;
        g->tuning = tune;
        return na;
    }
    const sp_ml_v4i renewed = kept & changed;
    g->s0 = select4(kept, n[0], g->s0), g->s1 = select4(kept, n[1], g->s1);
    g->s2 = select4(kept, n[2], g->s2), g->s3 = select4(kept, n[3], g->s3);
    g->t0 = select4(kept, n[4], g->t0), g->t1 = select4(kept, n[5], g->t1), g->t2 = select4(kept, n[6], g->t2);
    g->last4 = select4(kept, n[7], g->last4);
    g->avg = select4(kept, na, g->avg);
    g->last_freq = select4(renewed, f, g->last_freq);
    g->last_res = select4(renewed, g->r, g->last_res);
    g->amp_comp = select4(kept, comp, g->amp_comp);
    g->tuning = select4(kept, tune, g->tuning);
    return (sp_ml_v4f)((sp_ml_v4i)na & kept);
}

/* G groups side by side, sample by sample, so that their chains of dependent steps overlap.
   Each sample first runs every group's two passes with the saturators as linear4, noting any
   saturator input at 0.5 or beyond (or NaN); a group that had one runs its sample again with
   every saturator, from the same state. */
static inline __attribute__((always_inline)) void ladder_groups(sp_data* sp, const int G, sp_moogladder* const* p,
                                                                const float* const* in, const float* const* freq,
                                                                float* const* out, int n)
{
    ladder4 g[4];
    SP_ML_UNROLL for (int j = 0; j < G; ++j) ladder4_load(&g[j], p + 4 * j);
    for (int i = 0; i < n; ++i) {
        sp_ml_v4f x[4], f[4], comp[4], tune[4], res4[4];
        sp_ml_v4i changed[4];
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            const float* const* lin = in + 4 * j;
            const float* const* lfreq = freq + 4 * j;
            x[j] = (sp_ml_v4f){lin[0][i], lin[1][i], lin[2][i], lin[3][i]};
            f[j] = (sp_ml_v4f){lfreq[0][i], lfreq[1][i], lfreq[2][i], lfreq[3][i]};
            /* update(): a lane whose cutoff or resonance differs from the last takes new coefficients. */
            changed[j] = (f[j] != g[j].last_freq) | (g[j].r != g[j].last_res);
            comp[j] = g[j].amp_comp, tune[j] = g[j].tuning;
            if (__builtin_expect(any_lane(changed[j]), 0)) {
                for (int k = 0; k < 4; ++k) {
                    if (!changed[j][k]) continue;
                    float c, t;
                    coefficients(sp, f[j][k], &c, &t);
                    comp[j][k] = c;
                    tune[j][k] = t;
                }
            }
            res4[j] = 4.0f * g[j].r * comp[j];
        }
        sp_ml_v4f n0[4], n1[4], n2[4], n3[4], m0[4], m1[4], m2[4], nl[4], na[4];
        sp_ml_v4i beyond[4];
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            n0[j] = g[j].s0, n1[j] = g[j].s1, n2[j] = g[j].s2, n3[j] = g[j].s3;
            m0[j] = g[j].t0, m1[j] = g[j].t1, m2[j] = g[j].t2;
            nl[j] = g[j].last4, na[j] = g[j].avg;
            beyond[j] = (sp_ml_v4i){0, 0, 0, 0};
        }
        SP_ML_UNROLL for (int pass = 0; pass < 2; ++pass) {
            SP_ML_UNROLL for (int j = 0; j < G; ++j) {
                const sp_ml_v4f m = linear4_noting((x[j] - res4[j] * na[j]) * THERMAL, &beyond[j]);
                n0[j] += tune[j] * (m - m0[j]);
            }
            SP_ML_UNROLL for (int j = 0; j < G; ++j) {
                const sp_ml_v4f m = linear4_noting(n0[j] * THERMAL, &beyond[j]);
                n1[j] += tune[j] * (m - m1[j]);
                m0[j] = m;
            }
            SP_ML_UNROLL for (int j = 0; j < G; ++j) {
                const sp_ml_v4f m = linear4_noting(n1[j] * THERMAL, &beyond[j]);
                n2[j] += tune[j] * (m - m2[j]);
                m1[j] = m;
            }
            SP_ML_UNROLL for (int j = 0; j < G; ++j) {
                const sp_ml_v4f w = linear4_noting(n3[j] * THERMAL, &beyond[j]);
                const sp_ml_v4f m = linear4_noting(n2[j] * THERMAL, &beyond[j]);
                n3[j] += tune[j] * (m - w);
                m2[j] = m;
                na[j] = (n3[j] + nl[j]) * 0.5f;
                nl[j] = n3[j];
            }
        }
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            sp_ml_v4f next[9] = {n0[j], n1[j], n2[j], n3[j], m0[j], m1[j], m2[j], nl[j], na[j]};
            if (__builtin_expect(any_lane(beyond[j]), 0)) ladder4_passes(&g[j], x[j], res4[j], tune[j], next);
            const sp_ml_v4f y = ladder4_commit(&g[j], next, changed[j], f[j], comp[j], tune[j]);
            float* const* lout = out + 4 * j;
            lout[0][i] = y[0], lout[1][i] = y[1], lout[2][i] = y[2], lout[3][i] = y[3];
        }
    }
    SP_ML_UNROLL for (int j = 0; j < G; ++j) ladder4_store(&g[j], p + 4 * j, freq + 4 * j, n);
}

static void ladder_groups1(sp_data* sp, sp_moogladder* const* p, const float* const* in, const float* const* freq,
                           float* const* out, int n)
{
    ladder_groups(sp, 1, p, in, freq, out, n);
}

static void ladder_groups2(sp_data* sp, sp_moogladder* const* p, const float* const* in, const float* const* freq,
                           float* const* out, int n)
{
    ladder_groups(sp, 2, p, in, freq, out, n);
}

static void ladder_groups3(sp_data* sp, sp_moogladder* const* p, const float* const* in, const float* const* freq,
                           float* const* out, int n)
{
    ladder_groups(sp, 3, p, in, freq, out, n);
}

static void ladder_groups4(sp_data* sp, sp_moogladder* const* p, const float* const* in, const float* const* freq,
                           float* const* out, int n)
{
    ladder_groups(sp, 4, p, in, freq, out, n);
}

int sp_moogladder_compute4(sp_data* sp, sp_moogladder* const p[4], const float* const in[4],
                           const float* const freq[4], float* const out[4], int n)
{
    return sp_moogladder_compute_lanes(sp, 4, p, in, freq, out, n);
}

int sp_moogladder_compute_lanes(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in,
                                const float* const* freq, float* const* out, int n)
{
    if (n <= 0 || lanes <= 0 || lanes % 4 != 0 || lanes > SP_MOOGLADDER_MAX_LANES) return 1;
    switch (lanes / 4) {
    case 1: ladder_groups1(sp, p, in, freq, out, n); break;
    case 2: ladder_groups2(sp, p, in, freq, out, n); break;
    case 3: ladder_groups3(sp, p, in, freq, out, n); break;
    default: ladder_groups4(sp, p, in, freq, out, n); break;
    }
    return 1;
}
