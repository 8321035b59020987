#include "Tonewright/Native/DSP/sp_dist.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_simd.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

int sp_dist_create(sp_dist** p)
{
    *p = (sp_dist*)malloc(sizeof(sp_dist));
    return 1;
}

int sp_dist_destroy(sp_dist** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_dist_init(sp_data* sp, sp_dist* p)
{
    (void)sp;
    p->pregain = 2;
    p->postgain = 0.5f;
    p->positive_shape = 0;
    p->negative_shape = 0;
    return 1;
}

/* The gains of one setting, as every sample computes them. */
typedef struct dist_gains {
    float g, pos, neg, h;
} dist_gains;

static dist_gains dist_gains_of(const sp_dist* p)
{
    dist_gains k;
    k.g = (float)((double)p->pregain * 6.5536);
    k.pos = (float)((double)p->positive_shape * 4.096);
    k.neg = (float)((double)p->negative_shape * 4.096);
    k.h = (float)((double)p->postgain * 0.61035156 * 0.5);
    return k;
}

/* One sample by the library's exp and cosh; 0 for a result that is not finite. */
static float dist_sample_exact(const dist_gains* k, float x)
{
    const float g = k->g, pos = k->pos, neg = k->neg, h = k->h;
    const double xg = (double)(x * g);
    double y = (exp((double)(x * (g + pos))) - exp((double)(x * (neg - g)))) / cosh(xg) * (double)h;
    if (!isfinite(y)) {
        /* The exponentials overflowed for a large |x * g|: the same quotient with numerator and
           denominator divided by exp(|x * g|). */
        const double e = exp(-2.0 * fabs(xg));
        const double xp = (double)(x * pos);
        const double xn = (double)(x * neg);
        y = xg >= 0 ? 2.0 * (exp(xp) - exp(xn) * e) / (1.0 + e) : 2.0 * (exp(xp) * e - exp(xn)) / (e + 1.0);
        y *= (double)h;
    }
    const float out = (float)y;
    return isfinite(out) ? out : 0.0f;
}

/* The exponents dist_exp takes: beyond them (or NaN) a sample takes dist_sample_exact. */
#define DIST_EXP_LIMIT 700.0

#define DIST_LOG2E 1.4426950408889634
#define DIST_LN2_HI 6.93147180369123816490e-01
#define DIST_LN2_LO 1.90821492927058770002e-10
#define DIST_ROUND 6755399441055744.0 /* 1.5 * 2^52: adding it rounds to an integer */

/* exp(x) for |x| <= DIST_EXP_LIMIT within 2e-16 relative: x = k ln 2 + r, |r| <= ln 2 / 2, the
   series of exp(r) to r^13 (next term below 4e-18), scaled by 2^k. */
static const double dist_exp_series[14] = {
    1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
    1.0 / 40320.0,      1.0 / 5040.0,      1.0 / 720.0,      1.0 / 120.0,     1.0 / 24.0,
    1.0 / 6.0,          1.0 / 2.0,         1.0,              1.0};

static inline double dist_exp(double x)
{
    const double k = (x * DIST_LOG2E + DIST_ROUND) - DIST_ROUND;
    const double r = (x - k * DIST_LN2_HI) - k * DIST_LN2_LO;
    double p = dist_exp_series[0];
    for (int j = 1; j < 14; ++j) p = p * r + dist_exp_series[j];
    union {
        double d;
        int64_t i;
    } scale;
    scale.i = ((int64_t)k + 1023) << 52;
    return p * scale.d;
}

/* One sample: the quotient with the exponentials from dist_exp and cosh from exp(|x * g|). */
static inline float dist_sample(const dist_gains* k, float x)
{
    const float g = k->g, pos = k->pos, neg = k->neg, h = k->h;
    const double a = (double)(x * (g + pos));
    const double b = (double)(x * (neg - g));
    const double c = fabs((double)(x * g));
    if (!(fabs(a) <= DIST_EXP_LIMIT && fabs(b) <= DIST_EXP_LIMIT && c <= DIST_EXP_LIMIT)) return dist_sample_exact(k, x);
    const double ec = dist_exp(c);
    const double y = (dist_exp(a) - dist_exp(b)) / (0.5 * (ec + 1.0 / ec)) * (double)h;
    const float out = (float)y;
    return isfinite(out) ? out : 0.0f;
}

#if defined(SP_SIMD_AVX2)
/* The three exponents of four samples; nonzero when a lane is beyond the limit (or NaN). */
static inline SP_AVX2 int dist_exponents4(const dist_gains* k, const float* in, __m256d e[3])
{
    const __m128 x = _mm_loadu_ps(in);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d limit = _mm256_set1_pd(DIST_EXP_LIMIT);
    e[0] = _mm256_cvtps_pd(_mm_mul_ps(x, _mm_set1_ps(k->g + k->pos)));
    e[1] = _mm256_cvtps_pd(_mm_mul_ps(x, _mm_set1_ps(k->neg - k->g)));
    e[2] = _mm256_and_pd(_mm256_cvtps_pd(_mm_mul_ps(x, _mm_set1_ps(k->g))), absMask);
    const __m256d big = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(e[0], absMask), limit, _CMP_NLE_UQ),
                                     _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(e[1], absMask), limit, _CMP_NLE_UQ),
                                                  _mm256_cmp_pd(e[2], limit, _CMP_NLE_UQ)));
    return _mm256_movemask_pd(big);
}

/* Four samples from the exponentials of their three exponents, as dist_sample forms them. */
static inline SP_AVX2 void dist_quotient4(const dist_gains* k, const __m256d ex[3], float* out)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d cosh = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_add_pd(ex[2], _mm256_div_pd(one, ex[2])));
    const __m256d y = _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(ex[0], ex[1]), cosh), _mm256_set1_pd((double)k->h));
    _mm_storeu_ps(out, sp_keep_finite4(_mm256_cvtpd_ps(y)));
}

/* exp of each lane of the n (at most 6) vectors, as dist_exp: their series step side by side, so
   that the chains of dependent steps overlap. */
static inline SP_AVX2 void dist_exp4(__m256d* x, int n)
{
    const __m256d round = _mm256_set1_pd(DIST_ROUND);
    __m256d r[6], p[6];
    __m256i e[6];
#pragma GCC unroll 6
    for (int v = 0; v < n; ++v) {
        const __m256d k = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(x[v], _mm256_set1_pd(DIST_LOG2E)), round), round);
        r[v] = _mm256_sub_pd(_mm256_sub_pd(x[v], _mm256_mul_pd(k, _mm256_set1_pd(DIST_LN2_HI))),
                             _mm256_mul_pd(k, _mm256_set1_pd(DIST_LN2_LO)));
        e[v] = _mm256_slli_epi64(_mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k)), _mm256_set1_epi64x(1023)),
                                 52);
        p[v] = _mm256_set1_pd(dist_exp_series[0]);
    }
#pragma GCC unroll 13
    for (int j = 1; j < 14; ++j) {
        const __m256d c = _mm256_set1_pd(dist_exp_series[j]);
#pragma GCC unroll 6
        for (int v = 0; v < n; ++v) p[v] = _mm256_add_pd(_mm256_mul_pd(p[v], r[v]), c);
    }
#pragma GCC unroll 6
    for (int v = 0; v < n; ++v) x[v] = _mm256_mul_pd(p[v], _mm256_castsi256_pd(e[v]));
}

/* Four samples at a time, each lane as dist_sample; returns the samples written. Two groups of
   four go together while neither has a lane beyond the limit; such a group is left to dist_sample. */
static SP_AVX2 int dist_block_avx2(const dist_gains* k, const float* in, float* out, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256d e[6];
        const int big0 = dist_exponents4(k, in + i, e);
        const int big1 = dist_exponents4(k, in + i + 4, e + 3);
        if (big0 == 0 && big1 == 0) {
            dist_exp4(e, 6);
            dist_quotient4(k, e, out + i);
            dist_quotient4(k, e + 3, out + i + 4);
            continue;
        }
        for (int group = 0; group < 2; ++group) {
            __m256d* ex = e + 3 * group;
            const int at = i + 4 * group;
            if ((group == 0 ? big0 : big1) != 0) {
                for (int j = 0; j < 4; ++j) out[at + j] = dist_sample(k, in[at + j]);
                continue;
            }
            dist_exp4(ex, 3);
            dist_quotient4(k, ex, out + at);
        }
    }
    for (; i + 4 <= n; i += 4) {
        __m256d e[3];
        if (dist_exponents4(k, in + i, e) != 0) {
            for (int j = 0; j < 4; ++j) out[i + j] = dist_sample(k, in[i + j]);
            continue;
        }
        dist_exp4(e, 3);
        dist_quotient4(k, e, out + i);
    }
    return i;
}
#endif

int sp_dist_compute(sp_data* sp, sp_dist* p, float* in, float* out)
{
    (void)sp;
    const dist_gains k = dist_gains_of(p);
    *out = dist_sample(&k, *in);
    return 1;
}

int sp_dist_compute_block(sp_data* sp, sp_dist* p, const float* in, float* out, int n)
{
    (void)sp;
    const dist_gains k = dist_gains_of(p);
    int i = 0;
#if defined(SP_SIMD_AVX2)
    if (sp_simd_avx2()) i = dist_block_avx2(&k, in, out, n);
#endif
    for (; i < n; ++i) out[i] = dist_sample(&k, in[i]);
    return 1;
}
