#include "Tonewright/Native/DSP/sp_tabread.h"

#include <math.h>
#include <stdint.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"
#include "Tonewright/Native/DSP/sp_simd.h"

SP_PLAIN_LIFECYCLE(tabread)

int sp_tabread_init(sp_data* sp, sp_tabread* p, sp_ftbl* ft, int mode)
{
    (void)sp;
    p->index = 0.0f;
    p->mode = (float)mode;
    p->offset = 0.0f;
    p->wrap = 0.0f;
    p->table = ft;
    return 1;
}

/* Beyond this magnitude a double has no fraction; positions there are reduced or clamped before
   they are converted to integers. */
#define TABREAD_EXACT_LIMIT 4503599627370496.0 /* 2^52 */

/* floor for |x| < 2^52, without a library call. */
static inline int64_t tabread_floor(double x)
{
    const int64_t t = (int64_t)x;
    return t - (x < (double)t);
}

/* The interpolated value at pos (in entries, offset and scale applied) of a table of n > 0 entries
   and its guard. */
static inline float tabread_at(const float* tbl, int64_t n, double pos, int wrap)
{
    int64_t i;
    double frac;
    float y;
    if (wrap) {
        int64_t base;
        if (!(fabs(pos) < TABREAD_EXACT_LIMIT)) pos = isfinite(pos) ? fmod(pos, (double)n) : 0.0;
        base = tabread_floor(pos);
        frac = pos - (double)base;
        if ((n & (n - 1)) == 0) {
            i = base & (n - 1);
        } else {
            i = base % n;
            if (i < 0) i += n;
        }
    } else if (!(pos >= 0.0)) { /* below the table, or NaN */
        i = 0;
        frac = pos > -TABREAD_EXACT_LIMIT ? pos - (double)tabread_floor(pos) : 0.0;
    } else if (pos >= (double)(n - 1)) {
        i = n - 1;
        frac = pos < TABREAD_EXACT_LIMIT ? pos - (double)tabread_floor(pos) : 0.0;
    } else {
        i = (int64_t)pos;
        frac = pos - (double)i;
    }
    /* Entry n is the table's guard entry. */
    y = (float)(tbl[i] + (tbl[i + 1] - tbl[i]) * frac);
    sp_silence_nonfinite(&y);
    return y;
}

static inline int tabread_table_empty(const sp_ftbl* ft)
{
    return ft == NULL || ft->size == 0 || ft->table == NULL;
}

int sp_tabread_compute(sp_data* sp, sp_tabread* p, float* in, float* out)
{
    const sp_ftbl* ft = p->table;
    int64_t n;
    (void)sp;
    (void)in;
    if (tabread_table_empty(ft)) {
        *out = 0.0f;
        return 1;
    }
    n = (int64_t)ft->size;
    *out = tabread_at(ft->table, n,
                      ((double)p->index + (double)p->offset) * (p->mode != 0.0f ? (double)n : 1.0),
                      p->wrap != 0.0f);
    return 1;
}

#if defined(SP_SIMD_AVX2)
/* Four positions at a time, each lane as tabread_at: a group whose positions all take its common
   case (inside the table; wrapped: a table of a power-of-two size and positions below 2^31) is
   read through gathers, any other group lane by lane. Returns the outputs written. */
static SP_AVX2 int tabread_block_avx2(const float* tbl, int64_t size, double offset, double scale, int wrap,
                                      const float* index, float* out, int n)
{
    const __m256d voffset = _mm256_set1_pd(offset);
    const __m256d vscale = _mm256_set1_pd(scale);
    const __m256d last = _mm256_set1_pd((double)(size - 1));
    const __m256d limit = _mm256_set1_pd(2147483647.0);
    const __m128i mask = _mm_set1_epi32((int)(size - 1));
    const int pow2 = (size & (size - 1)) == 0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d pos = _mm256_mul_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(&index[k])), voffset), vscale);
        __m128i i;
        __m256d frac;
        if (wrap) {
            const __m256d m = _mm256_and_pd(pos, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
            if (!pow2 || _mm256_movemask_pd(_mm256_cmp_pd(m, limit, _CMP_LT_OQ)) != 15) break;
            const __m256d base = _mm256_floor_pd(pos);
            frac = _mm256_sub_pd(pos, base);
            i = _mm_and_si128(_mm256_cvttpd_epi32(base), mask);
        } else {
            const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(pos, _mm256_setzero_pd(), _CMP_GE_OQ),
                                                 _mm256_cmp_pd(pos, last, _CMP_LT_OQ));
            if (_mm256_movemask_pd(inside) != 15) break;
            i = _mm256_cvttpd_epi32(pos);
            frac = _mm256_sub_pd(pos, _mm256_cvtepi32_pd(i));
        }
        const __m128 a = _mm_i32gather_ps(tbl, i, 4);
        const __m128 b = _mm_i32gather_ps(tbl + 1, i, 4);
        const __m256d y = _mm256_add_pd(_mm256_cvtps_pd(a), _mm256_mul_pd(_mm256_cvtps_pd(_mm_sub_ps(b, a)), frac));
        _mm_storeu_ps(&out[k], sp_keep_finite4(_mm256_cvtpd_ps(y)));
    }
    return k;
}
#endif

int sp_tabread_compute_block(sp_data* sp, sp_tabread* p, const float* index, float* out, int n)
{
    const sp_ftbl* ft = p->table;
    const float* tbl;
    int64_t size;
    double offset;
    double scale;
    int k;
    (void)sp;
    if (n <= 0) return 1;
    if (tabread_table_empty(ft)) {
        for (k = 0; k < n; ++k) out[k] = 0.0f;
        return 1;
    }
    if (index == NULL) {
        sp_tabread_compute(sp, p, NULL, out);
        for (k = 1; k < n; ++k) out[k] = out[0];
        return 1;
    }
    tbl = ft->table;
    size = (int64_t)ft->size;
    offset = (double)p->offset;
    scale = p->mode != 0.0f ? (double)size : 1.0;
    k = 0;
    const int wrap = p->wrap != 0.0f;
#if defined(SP_SIMD_AVX2)
    /* Groups of four until one leaves the common case, then four samples one by one, and so on. */
    if (size <= 2147483647 && sp_simd_avx2()) {
        while (k < n) {
            k += tabread_block_avx2(tbl, size, offset, scale, wrap, index + k, out + k, n - k);
            const int stop = k + 4 < n ? k + 4 : n;
            for (; k < stop; ++k) out[k] = tabread_at(tbl, size, ((double)index[k] + offset) * scale, wrap);
        }
    }
#endif
    if (wrap) {
        for (; k < n; ++k) out[k] = tabread_at(tbl, size, ((double)index[k] + offset) * scale, 1);
    } else {
        for (; k < n; ++k) out[k] = tabread_at(tbl, size, ((double)index[k] + offset) * scale, 0);
    }
    return 1;
}
