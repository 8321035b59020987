/* Shortcuts for the block paths that give the bits of the plain arithmetic exactly.

   Ramp stretches. A ramp steps phase <- phase + step in float. Within one binade [2^e, 2^(e+1))
   the floats are the multiples of u = 2^(e-23), so while the exact sum stays inside the binade
   every rounded step adds the same multiple of u, d = round(step / u) * u, unless step lies
   exactly halfway between two multiples (a tie, which the phase's last bit settles). The phases
   of such a stretch are phase + k * d, each exact and independent of the one before, so a block
   path can write them four at a time and match the running sum bit for bit. */
#ifndef TW_SP_EXACT_H
#define TW_SP_EXACT_H

#include <math.h>
#include <stdint.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static inline uint32_t sp_ramp_bits(float x)
{
    uint32_t u;
    memcpy(&u, &x, sizeof u);
    return u;
}

static inline float sp_ramp_float(uint32_t u)
{
    float x;
    memcpy(&x, &u, sizeof x);
    return x;
}

/* The number of steps k = 1 ... (result) from `phase` by `step` whose sums are phase + k * d
   exactly and stay below `limit` (positive, finite: where the ramp wraps), at most `most`; 0 when
   the next step is not one of them. Positive phases of 2^-100 and more only. */
static inline int sp_ramp_run(float phase, float step, float limit, int most, float* d)
{
    const uint32_t pb = sp_ramp_bits(phase);
    const uint32_t exponent = pb & 0x7f800000u;
    const uint32_t below = sp_ramp_bits(limit) - 1u; /* the largest float under the limit */
    uint32_t hi;
    uint32_t lo;
    uint32_t sb;
    float s;
    float diff;
    int32_t k;
    uint32_t room;
    if (!(phase >= 0x1p-100f && phase < limit)) return 0;
    /* the binade's largest float, or the limit's; a falling ramp keeps one u above the binade's
       floor, where the spacing halves */
    hi = exponent + 0x007fffffu < below ? exponent + 0x007fffffu : below;
    lo = exponent + (step < 0.0f ? 1u : 0u);
    s = phase + step;
    sb = sp_ramp_bits(s); /* a negative or NaN sum has bits above hi */
    if (sb < lo || sb > hi) return 0;
    diff = s - phase; /* exact: both are multiples of u in the binade */
    if (fabsf(step - diff) == sp_ramp_float(exponent) * 0x1p-24f) return 0; /* a tie */
    *d = diff;
    k = (int32_t)(sb - pb); /* d in units of u */
    if (k > 0)
        room = (hi - pb) / (uint32_t)k;
    else if (k < 0)
        room = (pb - lo) / (uint32_t)(-k);
    else
        return most;
    return room < (uint32_t)most ? (int)room : most;
}

/* out[k] = phase + k * d for k = 0 ... n - 1. */
static inline void sp_ramp_fill(float* out, float phase, float d, int n)
{
    int k = 0;
#if defined(__SSE2__)
    {
        const __m128 vp = _mm_set1_ps(phase);
        const __m128 vd = _mm_set1_ps(d);
        const __m128 four = _mm_set1_ps(4.0f);
        __m128 vk = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
        for (; k + 4 <= n; k += 4) {
            _mm_storeu_ps(out + k, _mm_add_ps(vp, _mm_mul_ps(vk, vd)));
            vk = _mm_add_ps(vk, four);
        }
    }
#endif
    for (; k < n; ++k) out[k] = phase + (float)k * d;
}

#if defined(__SSE2__)
/* Divisions by 3 and 6. x / 3 and x / 6 in double for x a float widened to double, without a division: x * H + x * L,
   with H the quotient cut after 29 significant bits (so x * H is exact) and L the rest, (1/3)
   2^-30 (or 2^-31). The sum lies within 2^-80 of the quotient relatively, while x / 3, when it
   is not a double itself, lies at least a sixth of a unit in the last place from every rounding
   boundary (its bits past the 53rd repeat 01 or 10), so the sum rounds to the quotient's bits for
   every float x; halving is exact, which carries it to x / 6. */
#define SP_THIRD_HI (357913941.0 / 1073741824.0) /* 1/3 cut after 30 fraction bits */
#define SP_THIRD_LO (1.0 / 3.0 / 1073741824.0)   /* the rest, (1/3) 2^-30 */
#define SP_SIXTH_HI (357913941.0 / 2147483648.0) /* 1/6 cut after 31 fraction bits */
#define SP_SIXTH_LO (1.0 / 3.0 / 2147483648.0)   /* the rest, (1/3) 2^-31 */

static inline __m128d sp_third_pd(__m128d x)
{
    return _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(SP_THIRD_HI)), _mm_mul_pd(x, _mm_set1_pd(SP_THIRD_LO)));
}

static inline __m128d sp_sixth_pd(__m128d x)
{
    return _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(SP_SIXTH_HI)), _mm_mul_pd(x, _mm_set1_pd(SP_SIXTH_LO)));
}
#endif

#endif
