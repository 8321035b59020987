#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <fenv.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"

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

/* Whether x + 0 has the bits of x for every x that is not NaN, but -0 (which gives +0): the
   rounding is to nearest, and denormals are not read as zero (MXCSR's DAZ) while denormal results
   are kept (FTZ clear), where a denormal x would give 0. With both set no product is denormal, so
   no saturator's input is. */
static int plain_zero_add(void)
{
#if defined(__SSE2__)
    const unsigned csr = _mm_getcsr();
    return (csr & 0x6000u) == 0 && (csr & 0x8040u) != 0x0040u;
#else
    return fegetround() == FE_TONEAREST;
#endif
}

/* The loops over the groups and passes unrolled, so that the groups' steps interleave. */
#define SP_ML_UNROLL _Pragma("GCC unroll 4")

/* Four lanes per vector. */
typedef float sp_ml_v4f __attribute__((vector_size(16)));
typedef int32_t sp_ml_v4i __attribute__((vector_size(16)));

/* The 4 x 4 floats of t[0 .. 3], transposed in place. */
static inline void transpose4(sp_ml_v4f t[4])
{
#if defined(__SSE2__)
    __m128 r0 = (__m128)t[0], r1 = (__m128)t[1], r2 = (__m128)t[2], r3 = (__m128)t[3];
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    t[0] = (sp_ml_v4f)r0, t[1] = (sp_ml_v4f)r1, t[2] = (sp_ml_v4f)r2, t[3] = (sp_ml_v4f)r3;
#else
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            const float v = t[a][b];
            t[a][b] = t[b][a];
            t[b][a] = v;
        }
#endif
}
#define ML_W 4
#define ML_VF sp_ml_v4f
#define ML_VI sp_ml_v4i
#define ML_(name) name##4
#define ML_ATTR
#if defined(__SSE2__)
#define ML_MASK(m) _mm_movemask_ps((__m128)(m))
#else
#define ML_MASK(m) (((m)[0] < 0) | ((m)[1] < 0) << 1 | ((m)[2] < 0) << 2 | ((m)[3] < 0) << 3)
#endif
#define ML_FULL 0xF
#define ML_SPLAT(v) ((sp_ml_v4i){v, v, v, v})
#define ML_FSPLAT(v) ((sp_ml_v4f){v, v, v, v})
#define ML_TRANSPOSE(t) transpose4(t)
#include "Tonewright/Native/DSP/sp_moogladder_lanes.inc"

/* One function per group count, each with its own registers and code. */
#define SP_ML_GROUPS4(G)                                                                                    \
    static void groups4x##G(sp_data* sp, sp_moogladder* const* p, const float* const* in, const float* const* freq, \
                            const float* cutoff, float* const* out, int n)                                  \
    {                                                                                                       \
        if (plain_zero_add()) groups4(sp, G, 1, p, in, freq, cutoff, out, n);                               \
        else groups4(sp, G, 0, p, in, freq, cutoff, out, n);                                                \
    }
SP_ML_GROUPS4(1)
SP_ML_GROUPS4(2)
SP_ML_GROUPS4(3)
SP_ML_GROUPS4(4)

#if defined(SP_SIMD_AVX2)
/* Eight lanes per vector, where the CPU has AVX2 (no multiply-add is fused). */
typedef float sp_ml_v8f __attribute__((vector_size(32)));
typedef int32_t sp_ml_v8i __attribute__((vector_size(32)));

/* The 8 x 8 floats of t[0 .. 7], transposed in place. */
static inline SP_AVX2 void transpose8(sp_ml_v8f t[8])
{
    __m256 a[8], b[8];
    for (int k = 0; k < 8; k += 2) {
        a[k] = _mm256_unpacklo_ps((__m256)t[k], (__m256)t[k + 1]);
        a[k + 1] = _mm256_unpackhi_ps((__m256)t[k], (__m256)t[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        b[k] = _mm256_shuffle_ps(a[k], a[k + 2], 0x44);
        b[k + 1] = _mm256_shuffle_ps(a[k], a[k + 2], 0xEE);
        b[k + 2] = _mm256_shuffle_ps(a[k + 1], a[k + 3], 0x44);
        b[k + 3] = _mm256_shuffle_ps(a[k + 1], a[k + 3], 0xEE);
    }
    for (int k = 0; k < 4; ++k) {
        t[k] = (sp_ml_v8f)_mm256_permute2f128_ps(b[k], b[k + 4], 0x20);
        t[k + 4] = (sp_ml_v8f)_mm256_permute2f128_ps(b[k], b[k + 4], 0x31);
    }
}

#define ML_W 8
#define ML_VF sp_ml_v8f
#define ML_VI sp_ml_v8i
#define ML_(name) name##8
#define ML_ATTR SP_AVX2
#define ML_MASK(m) _mm256_movemask_ps((__m256)(m))
#define ML_FULL 0xFF
#define ML_SPLAT(v) ((sp_ml_v8i){v, v, v, v, v, v, v, v})
#define ML_FSPLAT(v) ((sp_ml_v8f){v, v, v, v, v, v, v, v})
#define ML_TRANSPOSE(t) transpose8(t)
#include "Tonewright/Native/DSP/sp_moogladder_lanes.inc"

/* The same eight lanes where the CPU has AVX-512VL: its 32 registers hold two groups' state. */
#define ML_W 8
#define ML_VF sp_ml_v8f
#define ML_VI sp_ml_v8i
#define ML_(name) name##8v
#define ML_ATTR SP_AVX512VL
#define ML_MASK(m) _mm256_movemask_ps((__m256)(m))
#define ML_FULL 0xFF
#define ML_SPLAT(v) ((sp_ml_v8i){v, v, v, v, v, v, v, v})
#define ML_FSPLAT(v) ((sp_ml_v8f){v, v, v, v, v, v, v, v})
#define ML_TRANSPOSE(t) transpose8(t)
#include "Tonewright/Native/DSP/sp_moogladder_lanes.inc"

/* 8 or 16 lanes: one or two groups of eight. */
static SP_AVX2 void lanes8(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in,
                           const float* const* freq, const float* cutoff, float* const* out, int n)
{
    const int add = plain_zero_add();
    if (lanes == 8 && add) groups8(sp, 1, 1, p, in, freq, cutoff, out, n);
    else if (lanes == 8) groups8(sp, 1, 0, p, in, freq, cutoff, out, n);
    else if (add) groups8(sp, 2, 1, p, in, freq, cutoff, out, n);
    else groups8(sp, 2, 0, p, in, freq, cutoff, out, n);
}

static SP_AVX512VL void lanes8v(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in,
                                const float* const* freq, const float* cutoff, float* const* out, int n)
{
    const int add = plain_zero_add();
    if (lanes == 8 && add) groups8v(sp, 1, 1, p, in, freq, cutoff, out, n);
    else if (lanes == 8) groups8v(sp, 1, 0, p, in, freq, cutoff, out, n);
    else if (add) groups8v(sp, 2, 1, p, in, freq, cutoff, out, n);
    else groups8v(sp, 2, 0, p, in, freq, cutoff, out, n);
}
#endif

int sp_moogladder_compute4(sp_data* sp, sp_moogladder* const p[4], const float* const in[4],
                           const float* const freq[4], float* const out[4], int n)
{
    return sp_moogladder_compute_lanes(sp, 4, p, in, freq, out, n);
}

/* The lanes with their cutoffs per sample (freq) or, given `cutoff`, one each. */
static void run_lanes(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in, const float* const* freq,
                      const float* cutoff, float* const* out, int n)
{
    if (n <= 0 || lanes <= 0 || lanes % 4 != 0 || lanes > SP_MOOGLADDER_MAX_LANES) return;
#if defined(SP_SIMD_AVX2)
    if (lanes % 8 == 0 && sp_simd_avx2()) {
        if (sp_simd_avx512()) lanes8v(sp, lanes, p, in, freq, cutoff, out, n);
        else lanes8(sp, lanes, p, in, freq, cutoff, out, n);
        return;
    }
#endif
    switch (lanes / 4) {
    case 1: groups4x1(sp, p, in, freq, cutoff, out, n); break;
    case 2: groups4x2(sp, p, in, freq, cutoff, out, n); break;
    case 3: groups4x3(sp, p, in, freq, cutoff, out, n); break;
    default: groups4x4(sp, p, in, freq, cutoff, out, n); break;
    }
}

int sp_moogladder_compute_lanes(sp_data* sp, int count, sp_moogladder* const* p, const float* const* in,
                                const float* const* freq, float* const* out, int n)
{
    run_lanes(sp, count, p, in, freq, NULL, out, n);
    return 1;
}

int sp_moogladder_compute_lanes_at(sp_data* sp, int count, sp_moogladder* const* p, const float* const* in,
                                   const float* cutoff, float* const* out, int n)
{
    run_lanes(sp, count, p, in, NULL, cutoff, out, n);
    return 1;
}
