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

/* saturate() per lane: below 0.5 in magnitude (the usual case, taken for all four at once when
   all are there) the magnitude with the sign of a negative x, so -0 gives +0 as it does there. */
static inline sp_ml_v4f saturate4(sp_ml_v4f x)
{
    const sp_ml_v4i sign = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    const sp_ml_v4f a = (sp_ml_v4f)((sp_ml_v4i)x & ~sign);
    if (__builtin_expect(all_lanes(a < 0.5f), 1)) return (sp_ml_v4f)((sp_ml_v4i)a | ((x < 0.0f) & sign));
    return saturate4_each(x);
}

int sp_moogladder_compute4(sp_data* sp, sp_moogladder* const p[4], const float* const in[4],
                           const float* const freq[4], float* const out[4], int n)
{
    if (n <= 0) return 1;
    sp_ml_v4f s0, s1, s2, s3, t0, t1, t2, last4, avg, last_freq, last_res, amp_comp, tuning, r;
    for (int k = 0; k < 4; ++k) {
        const sp_moogladder* q = p[k];
        s0[k] = q->stage[0], s1[k] = q->stage[1], s2[k] = q->stage[2], s3[k] = q->stage[3];
        t0[k] = q->stage_tanh[0], t1[k] = q->stage_tanh[1], t2[k] = q->stage_tanh[2];
        last4[k] = q->last_stage4;
        avg[k] = q->out_avg;
        last_freq[k] = q->last_freq;
        last_res[k] = q->last_res;
        amp_comp[k] = q->amp_comp;
        tuning[k] = q->tuning;
        r[k] = resonance(q->res);
    }
    const float* in0 = in[0], * in1 = in[1], * in2 = in[2], * in3 = in[3];
    const float* f0 = freq[0], * f1 = freq[1], * f2 = freq[2], * f3 = freq[3];
    float* out0 = out[0], * out1 = out[1], * out2 = out[2], * out3 = out[3];
    const sp_ml_v4f largest = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    for (int i = 0; i < n; ++i) {
        const sp_ml_v4f x = {in0[i], in1[i], in2[i], in3[i]};
        const sp_ml_v4f f = {f0[i], f1[i], f2[i], f3[i]};
        /* update(): a lane whose cutoff or resonance differs from the last takes new coefficients. */
        const sp_ml_v4i changed = (f != last_freq) | (r != last_res);
        sp_ml_v4f comp = amp_comp, tune = tuning;
        if (any_lane(changed)) {
            for (int k = 0; k < 4; ++k) {
                if (!changed[k]) continue;
                float c, t;
                coefficients(sp, f[k], &c, &t);
                comp[k] = c;
                tune[k] = t;
            }
        }
        const sp_ml_v4f res4 = 4.0f * r * comp;
        sp_ml_v4f n0 = s0, n1 = s1, n2 = s2, n3 = s3;
        sp_ml_v4f m0 = t0, m1 = t1, m2 = t2;
        sp_ml_v4f nl = last4, na = avg;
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
        /* The guard per lane: a lane whose sample is not finite writes 0 and keeps its state and
           coefficients as they were. */
        const sp_ml_v4f magnitude = (sp_ml_v4f)((sp_ml_v4i)na & (sp_ml_v4i){INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX});
        const sp_ml_v4i kept = magnitude <= largest;
        const sp_ml_v4f y = (sp_ml_v4f)((sp_ml_v4i)na & kept);
        if (all_lanes(kept)) {
            s0 = n0, s1 = n1, s2 = n2, s3 = n3;
            t0 = m0, t1 = m1, t2 = m2;
            last4 = nl;
            avg = na;
            last_freq = select4(changed, f, last_freq);
            last_res = select4(changed, r, last_res);
            amp_comp = comp;
            tuning = tune;
        } else {
            const sp_ml_v4i renewed = kept & changed;
            s0 = select4(kept, n0, s0), s1 = select4(kept, n1, s1);
            s2 = select4(kept, n2, s2), s3 = select4(kept, n3, s3);
            t0 = select4(kept, m0, t0), t1 = select4(kept, m1, t1), t2 = select4(kept, m2, t2);
            last4 = select4(kept, nl, last4);
            avg = select4(kept, na, avg);
            last_freq = select4(renewed, f, last_freq);
            last_res = select4(renewed, r, last_res);
            amp_comp = select4(kept, comp, amp_comp);
            tuning = select4(kept, tune, tuning);
        }
        out0[i] = y[0], out1[i] = y[1], out2[i] = y[2], out3[i] = y[3];
    }
    for (int k = 0; k < 4; ++k) {
        sp_moogladder* q = p[k];
        q->freq = freq[k][n - 1];
        q->stage[0] = s0[k], q->stage[1] = s1[k], q->stage[2] = s2[k], q->stage[3] = s3[k];
        q->stage_tanh[0] = t0[k], q->stage_tanh[1] = t1[k], q->stage_tanh[2] = t2[k];
        q->last_stage4 = last4[k];
        q->out_avg = avg[k];
        q->last_freq = last_freq[k];
        q->last_res = last_res[k];
        q->amp_comp = amp_comp[k];
        q->tuning = tuning[k];
    }
    return 1;
}
