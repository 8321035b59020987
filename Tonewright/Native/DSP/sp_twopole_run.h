/* The two-pole recursion of sp_twopole.h, one sample and a block at a time, for the modules'
   sources (C only: GCC vector extensions). sp_twopole_run takes four doubles to a vector and is
   meant for callers compiled for AVX2; SP_TWOPOLE_RUN_BASELINE is the same in pairs of doubles
   (SSE2), where the four-lane form would go through memory. */
#ifndef TW_SP_TWOPOLE_RUN_H
#define TW_SP_TWOPOLE_RUN_H

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_twopole.h"

/* One sample of the recursion, as every path computes it. */
static inline double sp_twopole_step(double b, double c1, double c2, double x, double y1, double y2)
{
    return b * x + c1 * y1 + c2 * y2;
}

/* Samples from .. to - 1 one at a time; see sp_twopole_run. */
static inline void sp_twopole_serial(const sp_twopole* t, double* x, float* out, int from, int to, double scale,
                                     int delayed, double* y1, double* y2)
{
    double s1 = *y1, s2 = *y2;
    for (int k = from; k < to; ++k) {
        const double y = sp_twopole_step(t->b, t->c1, t->c2, x[k], s1, s2);
        const float o = (float)(y * scale);
        if (isfinite(o)) {
            s2 = s1;
            s1 = y;
            out[k] = o;
        } else {
            s1 = s2 = 0.0;
            if (delayed) x[k + 1] = 0.0;
            out[k] = 0.0f;
        }
    }
    *y1 = s1;
    *y2 = s2;
}

typedef double sp_twopole_v4d __attribute__((vector_size(32)));
typedef long long sp_twopole_v4i __attribute__((vector_size(32)));
typedef float sp_twopole_v4f __attribute__((vector_size(16)));
typedef int sp_twopole_v4s __attribute__((vector_size(16)));

/* Macros rather than functions: a function taking or returning a 256-bit vector would take an ABI
   that depends on the caller's instruction set. */
#define SP_TWOPOLE_LOAD(v, p) memcpy(&(v), (p), sizeof(v))
#define SP_TWOPOLE_SPLAT(x) ((sp_twopole_v4d){(x), (x), (x), (x)})
/* All ones in the lanes of four floats that are infinite or NaN. */
#define SP_TWOPOLE_NOT_FINITE(f)                                                            \
    (((sp_twopole_v4s)(f) & (sp_twopole_v4s){INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}) > \
     (sp_twopole_v4s){0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff})

/* dst[k] = src[k] for k < n. */
static inline __attribute__((always_inline)) void sp_twopole_widen(double* dst, const float* src, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        sp_twopole_v4f f;
        memcpy(&f, src + k, sizeof f);
        const sp_twopole_v4d d = __builtin_convertvector(f, sp_twopole_v4d);
        memcpy(dst + k, &d, sizeof d);
    }
    for (; k < n; ++k) dst[k] = src[k];
}

/* After the groups that ended at `i`: the rest sample by sample, or, when an output was not
 * finite, everything from that output's group on, from the state before the group. */
static inline void sp_twopole_finish(const sp_twopole* t, double* x, float* out, int i, int n, double scale,
                                     int delayed, int bad, const double* before1, const double* before2,
                                     double s1, double s2, double* y1, double* y2)
{
    if (bad) {
        int first = 0;
        while (isfinite(out[first])) ++first;
        const int group = first / SP_TWOPOLE_GROUP;
        s1 = before1[group];
        s2 = before2[group];
        i = group * SP_TWOPOLE_GROUP;
    }
    sp_twopole_serial(t, x, out, i, n, scale, delayed, &s1, &s2);
    *y1 = s1;
    *y2 = s2;
}

/* The most samples one call of sp_twopole_run takes. */
#define SP_TWOPOLE_CHUNK 128

/* Runs n samples (at most SP_TWOPOLE_CHUNK) of inputs x[0 .. n-1] (doubles: the caller's copy,
   which this may change) into out[0 .. n-1] = (float)(y · scale), from and into the outputs y1
   (the last) and y2. An output that is not finite is written as 0 and clears y1 and y2; with
   `delayed` set (x[k + 1] is the input that entered at sample k, x holding n + 1 values) it also
   clears that input. The terms must be formed. Inlined into each caller, so that it takes the
   caller's instruction set. */
static inline __attribute__((always_inline)) void sp_twopole_run(const sp_twopole* t, double* x, float* out,
                                                                 int n, double scale, int delayed, double* y1,
                                                                 double* y2)
{
    const double* h = t->h + SP_TWOPOLE_GROUP;
    const sp_twopole_v4d scale4 = SP_TWOPOLE_SPLAT(scale);
    sp_twopole_v4d h0, h1, h2, h3, h4, hm1, hm2, hm3, p0, p1, q0, q1;
    SP_TWOPOLE_LOAD(h0, h);
    SP_TWOPOLE_LOAD(hm1, h - 1);
    SP_TWOPOLE_LOAD(hm2, h - 2);
    SP_TWOPOLE_LOAD(hm3, h - 3);
    SP_TWOPOLE_LOAD(h4, h + 4);
    SP_TWOPOLE_LOAD(h3, h + 3);
    SP_TWOPOLE_LOAD(h2, h + 2);
    SP_TWOPOLE_LOAD(h1, h + 1);
    SP_TWOPOLE_LOAD(p0, t->p);
    SP_TWOPOLE_LOAD(p1, t->p + 4);
    SP_TWOPOLE_LOAD(q0, t->q);
    SP_TWOPOLE_LOAD(q1, t->q + 4);
    /* The two outputs before each group, kept to run a group again sample by sample. */
    double before1[SP_TWOPOLE_CHUNK / SP_TWOPOLE_GROUP + 1], before2[SP_TWOPOLE_CHUNK / SP_TWOPOLE_GROUP + 1];
    sp_twopole_v4s bad = {0, 0, 0, 0};
    sp_twopole_v4d last = {0.0, 0.0, *y2, *y1}; /* lanes 3 and 2: the last two outputs */
    int i = 0, g = 0;
    for (; i + SP_TWOPOLE_GROUP <= n; i += SP_TWOPOLE_GROUP, ++g) {
        /* The inputs' part: output k takes h[k - m] · x[m]. */
        const sp_twopole_v4d x0 = SP_TWOPOLE_SPLAT(x[i]), x1 = SP_TWOPOLE_SPLAT(x[i + 1]),
                             x2 = SP_TWOPOLE_SPLAT(x[i + 2]), x3 = SP_TWOPOLE_SPLAT(x[i + 3]),
                             x4 = SP_TWOPOLE_SPLAT(x[i + 4]), x5 = SP_TWOPOLE_SPLAT(x[i + 5]),
                             x6 = SP_TWOPOLE_SPLAT(x[i + 6]), x7 = SP_TWOPOLE_SPLAT(x[i + 7]);
        const sp_twopole_v4d inLo = (x0 * h0 + x1 * hm1) + (x2 * hm2 + x3 * hm3);
        const sp_twopole_v4d inHi = ((x0 * h4 + x1 * h3) + (x2 * h2 + x3 * h1)) +
                                    ((x4 * h0 + x5 * hm1) + (x6 * hm2 + x7 * hm3));
        /* The previous outputs' part. */
        const sp_twopole_v4d a1 = SP_TWOPOLE_SPLAT(last[3]), a2 = SP_TWOPOLE_SPLAT(last[2]);
        before1[g] = last[3];
        before2[g] = last[2];
        const sp_twopole_v4d lo = inLo + (a1 * p0 + a2 * q0);
        const sp_twopole_v4d hi = inHi + (a1 * p1 + a2 * q1);
        last = hi;
        const sp_twopole_v4f flo = __builtin_convertvector(lo * scale4, sp_twopole_v4f);
        const sp_twopole_v4f fhi = __builtin_convertvector(hi * scale4, sp_twopole_v4f);
        bad |= SP_TWOPOLE_NOT_FINITE(flo) | SP_TWOPOLE_NOT_FINITE(fhi);
        memcpy(out + i, &flo, sizeof flo);
        memcpy(out + i + 4, &fhi, sizeof fhi);
    }
    sp_twopole_finish(t, x, out, i, n, scale, delayed, (bad[0] | bad[1] | bad[2] | bad[3]) != 0, before1, before2,
                      last[3], last[2], y1, y2);
}

#if defined(__SSE2__)
#include <emmintrin.h>

/* sp_twopole_run in pairs of doubles, for callers compiled for SSE2 only. */
static inline __attribute__((always_inline)) void sp_twopole_run2(const sp_twopole* t, double* x, float* out,
                                                                  int n, double scale, int delayed, double* y1,
                                                                  double* y2)
{
    const double* h = t->h + SP_TWOPOLE_GROUP;
    const __m128d scale2 = _mm_set1_pd(scale);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(INT32_MAX));
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    double before1[SP_TWOPOLE_CHUNK / SP_TWOPOLE_GROUP + 1], before2[SP_TWOPOLE_CHUNK / SP_TWOPOLE_GROUP + 1];
    __m128 bad = _mm_setzero_ps();
    __m128d last = _mm_set_pd(*y1, *y2); /* lane 1 the last output, lane 0 the one before */
    int i = 0, g = 0;
    for (; i + SP_TWOPOLE_GROUP <= n; i += SP_TWOPOLE_GROUP, ++g) {
        const __m128d a1 = _mm_unpackhi_pd(last, last), a2 = _mm_unpacklo_pd(last, last);
        _mm_storeh_pd(&before1[g], last);
        _mm_storel_pd(&before2[g], last);
        __m128d y[4];
        for (int q = 0; q < 4; ++q) {
            /* Outputs 2q and 2q + 1: inputs m = 0 ... 2q + 1 through h[2q - m], h[2q + 1 - m]. */
            __m128d sum = _mm_mul_pd(_mm_set1_pd(x[i]), _mm_loadu_pd(h + 2 * q));
            for (int m = 1; m <= 2 * q + 1; ++m)
                sum = _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(x[i + m]), _mm_loadu_pd(h + 2 * q - m)));
            y[q] = _mm_add_pd(sum, _mm_add_pd(_mm_mul_pd(a1, _mm_loadu_pd(t->p + 2 * q)),
                                              _mm_mul_pd(a2, _mm_loadu_pd(t->q + 2 * q))));
        }
        last = y[3];
        const __m128 f0 = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(y[0], scale2)), _mm_cvtpd_ps(_mm_mul_pd(y[1], scale2)));
        const __m128 f1 = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(y[2], scale2)), _mm_cvtpd_ps(_mm_mul_pd(y[3], scale2)));
        bad = _mm_or_ps(bad, _mm_or_ps(_mm_cmpnle_ps(_mm_and_ps(f0, magnitude), largest),
                                       _mm_cmpnle_ps(_mm_and_ps(f1, magnitude), largest)));
        _mm_storeu_ps(out + i, f0);
        _mm_storeu_ps(out + i + 4, f1);
    }
    sp_twopole_finish(t, x, out, i, n, scale, delayed, _mm_movemask_ps(bad) != 0, before1, before2,
                      _mm_cvtsd_f64(_mm_unpackhi_pd(last, last)), _mm_cvtsd_f64(last), y1, y2);
}
#define SP_TWOPOLE_RUN_BASELINE sp_twopole_run2
#else
#define SP_TWOPOLE_RUN_BASELINE(t, x, out, n, scale, delayed, y1, y2) \
    sp_twopole_serial((t), (x), (out), 0, (n), (scale), (delayed), (y1), (y2))
#endif

#endif
