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
static inline SP_AVX2 __m256d dist_exp4(__m256d x)
{
    const __m256d round = _mm256_set1_pd(DIST_ROUND);
    const __m256d k = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(DIST_LOG2E)), round), round);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(k, _mm256_set1_pd(DIST_LN2_HI))),
                                    _mm256_mul_pd(k, _mm256_set1_pd(DIST_LN2_LO)));
    __m256d p = _mm256_set1_pd(dist_exp_series[0]);
    for (int j = 1; j < 14; ++j) p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(dist_exp_series[j]));
    const __m256i e = _mm256_slli_epi64(_mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k)),
                                                         _mm256_set1_epi64x(1023)), 52);
    return _mm256_mul_pd(p, _mm256_castsi256_pd(e));
}

/* Four samples at a time, each lane as dist_sample; returns the samples written. A group with a
   lane beyond the limit is left to dist_sample. */
static SP_AVX2 int dist_block_avx2(const dist_gains* k, const float* in, float* out, int n)
{
    const __m128 g = _mm_set1_ps(k->g), gp = _mm_set1_ps(k->g + k->pos), ng = _mm_set1_ps(k->neg - k->g);
    const __m256d h = _mm256_set1_pd((double)k->h), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    const __m256d limit = _mm256_set1_pd(DIST_EXP_LIMIT);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        const __m256d a = _mm256_cvtps_pd(_mm_mul_ps(x, gp));
        const __m256d b = _mm256_cvtps_pd(_mm_mul_ps(x, ng));
        const __m256d c = _mm256_and_pd(_mm256_cvtps_pd(_mm_mul_ps(x, g)), absMask);
        const __m256d big = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(a, absMask), limit, _CMP_NLE_UQ),
                                         _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(b, absMask), limit, _CMP_NLE_UQ),
                                                      _mm256_cmp_pd(c, limit, _CMP_NLE_UQ)));
        if (_mm256_movemask_pd(big) != 0) {
            for (int j = 0; j < 4; ++j) out[i + j] = dist_sample(k, in[i + j]);
            continue;
        }
        const __m256d ec = dist_exp4(c);
        const __m256d cosh = _mm256_mul_pd(half, _mm256_add_pd(ec, _mm256_div_pd(one, ec)));
        const __m256d y = _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(dist_exp4(a), dist_exp4(b)), cosh), h);
        _mm_storeu_ps(out + i, sp_keep_finite4(_mm256_cvtpd_ps(y)));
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
