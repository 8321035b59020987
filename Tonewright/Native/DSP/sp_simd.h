/* Vector helpers shared by the modules' block paths, and the choice of their widest paths.
   Every lane does the one-sample path's arithmetic, operation for operation. */
#ifndef TW_SP_SIMD_H
#define TW_SP_SIMD_H

#include <float.h>

#if defined(__SSE2__)
#include <emmintrin.h>

/* The mask of the lanes that are NaN or infinite. */
static inline __m128 sp_not_finite4(__m128 v)
{
    return _mm_cmpnle_ps(_mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))), _mm_set1_ps(FLT_MAX));
}

/* Lanes that are not finite become +0. */
static inline __m128 sp_keep_finite4(__m128 v)
{
    return _mm_andnot_ps(sp_not_finite4(v), v);
}

/* a where the mask is set, else b. */
static inline __m128 sp_select4(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

/* x times a double gain, each product rounded to float. */
static inline __m128 sp_scale4(__m128 x, __m128d gain)
{
    const __m128d lo = _mm_mul_pd(gain, _mm_cvtps_pd(x));
    const __m128d hi = _mm_mul_pd(gain, _mm_cvtps_pd(_mm_movehl_ps(x, x)));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define SP_SIMD_AVX2 1
/* AVX2 only: no multiply-add is fused, so each lane keeps the baseline path's bits. */
#define SP_AVX2 __attribute__((target("avx2")))
/* AVX2 with AVX-512's 32 registers and masks for 256-bit vectors. The instruction set has fused
   multiply-adds; -ffp-contract=off keeps the compiler from forming them. */
#define SP_AVX512VL __attribute__((target("avx2,avx512f,avx512vl")))

static inline SP_AVX2 __m256 sp_not_finite8(__m256 v)
{
    return _mm256_cmp_ps(_mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))), _mm256_set1_ps(FLT_MAX),
                         _CMP_NLE_UQ);
}

static inline SP_AVX2 __m256 sp_keep_finite8(__m256 v)
{
    return _mm256_andnot_ps(sp_not_finite8(v), v);
}

static inline SP_AVX2 __m256 sp_scale8(__m256 x, __m256d gain)
{
    const __m256d lo = _mm256_mul_pd(gain, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
    const __m256d hi = _mm256_mul_pd(gain, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the block paths take their AVX2 forms: the CPU has AVX2 and no test holds them back. */
int sp_simd_avx2(void);

/* Whether the paths that have one take their AVX-512 form (eight lanes with 32 vector registers):
   the CPU has AVX-512F and AVX-512VL and no test holds them back. */
int sp_simd_avx512(void);

/* For tests: nonzero keeps the block paths on their baseline (SSE2) forms where the CPU has AVX2;
   zero lets them choose again. Returns 1 when they take the AVX2 forms now. */
int sp_simd_force_baseline(int on);

/* For tests: nonzero keeps the paths on their AVX2 forms where the CPU has AVX-512; zero lets them
   choose again. Returns 1 when they take the AVX2 forms now. */
int sp_simd_force_avx2(int on);

#ifdef __cplusplus
}
#endif

#endif
