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
#include "Tonewright/Native/DSP/sp_simd.h"

#define THERMAL 0.000025f
/* The output from the stages' units: 1 / THERMAL. */
#define OUTPUT_SCALE 40000.0f
/* The bits of LINEAR_LIMIT, 0.4999f: the largest saturator input the lanes' linear form admits
   without checking the steps between, a little below 0.5, so that a step's rounding cannot carry a
   value to 0.5. */
#define LINEAR_LIMIT_BITS 0x3EFFF2E5

/* Saturator on a value in the stages' units: the value itself below 0.5 in magnitude, tanh up to
   4, 1 beyond, odd-symmetric. */
static float saturate(float x)
{
    const float a = fabsf(x);
    if (a < 0.5f)
        return x;
    const float s = a >= 4.0f ? 1.0f : tanhf(a);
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

/* The per-sample step of the stages and the feedback's half gain, from the coefficients. */
static float step_of(float tuning) { return tuning * THERMAL; }
static float half_feedback(float r, float amp_comp) { return 2.0f * r * amp_comp; }

/* One sample on the state in locals, every value in the stages' units: two passes, the feedback
   the mean of the last stage over the half sample before each. Returns the output. Where the
   first saturator is linear, the feedback's share of the first stage's step is formed as
   g * (tx - h * before) - gh * a3, gh = g * h, so that the last stage reaches the first in one
   product. The lanes repeat this arithmetic operation for operation. */
typedef struct ladder_state {
    float a0, a1, a2, a3, t0, t1, t2, mid;
} ladder_state;

static inline float ladder_sample(ladder_state* s, float x, float g, float h, float gh)
{
    const float tx = x * THERMAL;
    float a0 = s->a0, a1 = s->a1, a2 = s->a2, a3 = s->a3;
    float t0 = s->t0, t1 = s->t1, t2 = s->t2;
    float before = s->mid;
    for (int pass = 0; pass < 2; ++pass) {
        const float early = tx - h * before;
        const float v = early - h * a3;
        const float base = a0 - g * t0;
        a0 = fabsf(v) < 0.5f ? (base + g * early) - gh * a3 : base + g * saturate(v);
        t0 = saturate(a0);
        a1 = (a1 - g * t1) + g * t0;
        t1 = saturate(a1);
        a2 = (a2 - g * t2) + g * t1;
        t2 = saturate(a2);
        before = a3;
        a3 = (a3 - g * saturate(a3)) + g * t2;
    }
    s->a0 = a0, s->a1 = a1, s->a2 = a2, s->a3 = a3;
    s->t0 = t0, s->t1 = t1, s->t2 = t2;
    s->mid = before;
    return ((a3 + before) * 0.5f) * OUTPUT_SCALE;
}

static ladder_state state_of(const sp_moogladder* p)
{
    const ladder_state s = {p->stage[0], p->stage[1], p->stage[2], p->stage[3],
                            p->stage_tanh[0], p->stage_tanh[1], p->stage_tanh[2], p->last_stage4};
    return s;
}

static void keep_state(sp_moogladder* p, const ladder_state* s)
{
    p->stage[0] = s->a0, p->stage[1] = s->a1, p->stage[2] = s->a2, p->stage[3] = s->a3;
    p->stage_tanh[0] = s->t0, p->stage_tanh[1] = s->t1, p->stage_tanh[2] = s->t2;
    p->last_stage4 = s->mid;
}

int sp_moogladder_compute(sp_data* sp, sp_moogladder* p, float* in, float* out)
{
    const sp_moogladder saved = *p;
    const float r = resonance(p->res);
    update(sp, p, r);
    ladder_state s = state_of(p);
    const float g = step_of(p->tuning), h = half_feedback(r, p->amp_comp);
    const float y = ladder_sample(&s, *in, g, h, g * h);
    if (isfinite(y)) {
        keep_state(p, &s);
        *out = y;
    } else { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return 1;
}

/* The state stays in locals; a sample that is not finite is written as 0 and leaves the state as
   it was, and the record is written back only when some sample was kept (as the one-sample guard
   would leave it). */
int sp_moogladder_compute_block(sp_data* sp, sp_moogladder* p, const float* in, float* out, int n)
{
    sp_moogladder rec = *p;
    const float r = resonance(rec.res);
    update(sp, &rec, r);
    const float g = step_of(rec.tuning), h = half_feedback(r, rec.amp_comp);
    ladder_state s = state_of(&rec);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        ladder_state next = s;
        const float y = ladder_sample(&next, in[i], g, h, g * h);
        if (isfinite(y)) {
            s = next;
            out[i] = y;
            kept = 1;
        } else {
            out[i] = 0.0f;
        }
    }
    if (kept) {
        keep_state(&rec, &s);
        *p = rec;
    }
    return 1;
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
#if defined(__SSE2__)
#define ML_MAXF(a, b) ((sp_ml_v4f)_mm_max_ps((__m128)(a), (__m128)(b)))
#else
#define ML_MAXF(a, b) ml_maxf4(a, b)
static inline sp_ml_v4f ml_maxf4(sp_ml_v4f a, sp_ml_v4f b)
{
    sp_ml_v4f m;
    for (int k = 0; k < 4; ++k) m[k] = a[k] > b[k] ? a[k] : b[k];
    return m;
}
#endif
#include "Tonewright/Native/DSP/sp_moogladder_lanes.inc"

/* One function per group count, each with its own registers and code. */
#define SP_ML_GROUPS4(G)                                                                                    \
    static void groups4x##G(sp_data* sp, sp_moogladder* const* p, const float* const* in, const float* const* freq, \
                            const float* cutoff, float* const* out, int n)                                  \
    {                                                                                                       \
        groups4(sp, G, p, in, freq, cutoff, out, n);                                                        \
    }
SP_ML_GROUPS4(1)
SP_ML_GROUPS4(2)
SP_ML_GROUPS4(3)
SP_ML_GROUPS4(4)

/* 4 … 16 lanes in four-lane groups. */
static void lanes4(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in, const float* const* freq,
                   const float* cutoff, float* const* out, int n)
{
    switch (lanes / 4) {
    case 1: groups4x1(sp, p, in, freq, cutoff, out, n); break;
    case 2: groups4x2(sp, p, in, freq, cutoff, out, n); break;
    case 3: groups4x3(sp, p, in, freq, cutoff, out, n); break;
    default: groups4x4(sp, p, in, freq, cutoff, out, n); break;
    }
}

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
#define ML_MAXF(a, b) ((sp_ml_v8f)_mm256_max_ps((__m256)(a), (__m256)(b)))
#include "Tonewright/Native/DSP/sp_moogladder_lanes.inc"

/* The same eight lanes where the CPU has AVX-512VL: its 32 registers hold four groups' state. */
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
#define ML_MAXF(a, b) ((sp_ml_v8f)_mm256_max_ps((__m256)(a), (__m256)(b)))
#include "Tonewright/Native/DSP/sp_moogladder_lanes.inc"

/* 8 or 16 lanes: one or two groups of eight (AVX2's 16 registers hold two groups' state). */
static SP_AVX2 void lanes8(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in,
                           const float* const* freq, const float* cutoff, float* const* out, int n)
{
    if (lanes == 8) groups8(sp, 1, p, in, freq, cutoff, out, n);
    else groups8(sp, 2, p, in, freq, cutoff, out, n);
}

/* 8 … 32 lanes: one to four groups of eight. */
static SP_AVX512VL void lanes8v(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in,
                                const float* const* freq, const float* cutoff, float* const* out, int n)
{
    switch (lanes / 8) {
    case 1: groups8v(sp, 1, p, in, freq, cutoff, out, n); break;
    case 2: groups8v(sp, 2, p, in, freq, cutoff, out, n); break;
    case 3: groups8v(sp, 3, p, in, freq, cutoff, out, n); break;
    default: groups8v(sp, 4, p, in, freq, cutoff, out, n); break;
    }
}
#endif

int sp_moogladder_compute4(sp_data* sp, sp_moogladder* const p[4], const float* const in[4],
                           const float* const freq[4], float* const out[4], int n)
{
    return sp_moogladder_compute_lanes(sp, 4, p, in, freq, out, n);
}

/* The lanes with their cutoffs per sample (freq) or, given `cutoff`, one each: as many groups
   side by side as the registers hold, the chunks one after the other. */
static void run_lanes(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in, const float* const* freq,
                      const float* cutoff, float* const* out, int n)
{
    if (n <= 0 || lanes <= 0 || lanes % 4 != 0 || lanes > SP_MOOGLADDER_MAX_LANES) return;
    for (int first = 0; first < lanes;) {
        int chunk = lanes - first;
        const float* const* f = freq != NULL ? freq + first : NULL;
        const float* c = cutoff != NULL ? cutoff + first : NULL;
#if defined(SP_SIMD_AVX2)
        if (chunk >= 8 && sp_simd_avx2()) {
            const int most = sp_simd_avx512() ? 32 : 16;
            chunk = chunk > most ? most : chunk - chunk % 8;
            if (most == 32) lanes8v(sp, chunk, p + first, in + first, f, c, out + first, n);
            else lanes8(sp, chunk, p + first, in + first, f, c, out + first, n);
            first += chunk;
            continue;
        }
#endif
        if (chunk > 16) chunk = 16;
        lanes4(sp, chunk, p + first, in + first, f, c, out + first, n);
        first += chunk;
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
