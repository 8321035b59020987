/*
 * Produces noise one sample per compute call, with an additional block path for pink noise. White,
 * brown and dust noise share the context's random sequence, so the order in which they are
 * computed affects what each of them outputs. Pink noise draws from the context once, at init, and
 * then runs its own integer generator. Its arithmetic exists twice, in the one-sample compute and
 * in the helpers behind the block, and a change to one must be repeated in the other to keep their
 * outputs identical. Init must run before the first compute.
 */
#include "Tonewright/Native/DSP/sp_noise.h"

#include <math.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"
#include "Tonewright/Native/DSP/sp_simd.h"

/* A fresh draw as a float in -1 ... +1. */
static inline float noise_uniform(sp_data* sp)
{
    /* The factor is 2^-31: a draw of 1610612736 scales to 0.75 and becomes 0.5. */
    return 2.0f * (float)sp_rand(sp) * 4.656612873e-10f - 1.0f;
}

/* ---- sp_noise ---- */

SP_PLAIN_LIFECYCLE(noise)

int sp_noise_init(sp_data* sp, sp_noise* p)
{
    (void)sp;
    p->amp = 1.0f;
    return 1;
}

int sp_noise_compute(sp_data* sp, sp_noise* p, float* in, float* out)
{
    (void)in;
    *out = p->amp * noise_uniform(sp);
    sp_silence_nonfinite(out);
    return 1;
}

/* ---- sp_pinknoise ---- */

SP_PLAIN_LIFECYCLE(pinknoise)

int sp_pinknoise_init(sp_data* sp, sp_pinknoise* p)
{
    p->amp = 1.0f;
    p->seed = sp_rand(sp);
    /* The total is updated by differences and never summed afresh, so it has to start in agreement
       with the zeroed rows. */
    p->total = 0;
    p->counter = 0;
    for (int i = 0; i < 7; ++i) p->rows[i] = 0;
    return 1;
}

int sp_pinknoise_compute(sp_data* sp, sp_pinknoise* p, float* in, float* out)
{
    (void)sp;
    (void)in;
    const uint32_t low = p->counter & 63u;
    /* The lowest set bit picks the row to renew: row 0 every 2nd sample, row 1 every 4th, up to
       row 5 every 64th. Counter 12 (binary 1100) renews row 2. Zero has no set bit and
       __builtin_ctz is undefined for it, so it goes to row 6. */
    const int k = low != 0u ? __builtin_ctz(low) : 6;
    const uint32_t d = p->seed * 1664525u + 1013904223u;
    const uint32_t row = d >> 3;
    p->total = p->total - p->rows[k] + row;
    p->rows[k] = row;
    const uint32_t e = d * 1103515245u + 12345u;
    p->seed = e;
    /* Seven rows and this extra value are each below 2^29, so their sum stays below 2^32. */
    const float s = (float)(p->total + (e >> 3));
    /* Maps the sum to about -1.25 ... 1.42. The two subtractions round separately, so merging them
       could change the last bit. */
    const float v = s * 6.2088173e-10f - 1.0f - 0.25f;
    *out = p->amp * truncf(v * 16384.0f) / 32767.0f;
    sp_silence_nonfinite(out);
    p->counter = p->counter == 0xFFFFFFFEu ? 0u : p->counter + 1u;
    return 1;
}

/* The two generator steps of one sample as one: e = seed * A + C, modulo 2^32. */
#define PINK_A (1664525u * 1103515245u)
#define PINK_C (1013904223u * 1103515245u + 12345u)
/* Two samples' steps at once: seed'' = seed * A2 + C2. */
#define PINK_A2 (PINK_A * PINK_A)
#define PINK_C2 (PINK_C * PINK_A + PINK_C)

/* The output of one sum s, as the one-sample compute forms it. */
static inline float pink_value(float amp, uint32_t s)
{
    const float v = (float)s * 6.2088173e-10f - 1.0f - 0.25f;
    float y = amp * truncf(v * 16384.0f) / 32767.0f;
    sp_silence_nonfinite(&y);
    return y;
}

/* One sample's sum; the state is the caller's locals. */
static inline uint32_t pink_sum(uint32_t seed, uint32_t* total, uint32_t* rows, uint32_t counter)
{
    const uint32_t low = counter & 63u;
    const int k = low != 0u ? __builtin_ctz(low) : 6;
    const uint32_t row = (seed * 1664525u + 1013904223u) >> 3;
    *total += row - rows[k];
    rows[k] = row;
    return *total + ((seed * PINK_A + PINK_C) >> 3);
}

/* Sums to outputs, four at a time: a sum below 2^32 is exact in double, so its float is the
   scalar one; the truncation keeps the sign of a value in (-1, 0), as truncf does. */
static void pink_values(float amp, const uint32_t* sums, float* out, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 vamp = _mm_set1_ps(amp);
    for (; i + 4 <= n; i += 4) {
        const __m128i u = _mm_loadu_si128((const __m128i*)(const void*)&sums[i]);
        /* SSE2 converts only signed integers: flipping the top bit subtracts 2^31, which is added
           back in double. A sum of 3000000000 becomes 852516352 and then 3000000000 again. */
        const __m128i biased = _mm_xor_si128(u, _mm_set1_epi32((int)0x80000000u));
        const __m128d two31 = _mm_set1_pd(2147483648.0);
        const __m128d lo = _mm_add_pd(_mm_cvtepi32_pd(biased), two31);
        const __m128d hi = _mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(biased, 0xEE)), two31);
        const __m128 s = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
        const __m128 v = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(s, _mm_set1_ps(6.2088173e-10f)), _mm_set1_ps(1.0f)),
                                    _mm_set1_ps(0.25f));
        const __m128 x = _mm_mul_ps(v, _mm_set1_ps(16384.0f));
        const __m128 t = _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(x)), _mm_and_ps(x, _mm_set1_ps(-0.0f)));
        const __m128 y = _mm_div_ps(_mm_mul_ps(vamp, t), _mm_set1_ps(32767.0f));
        _mm_storeu_ps(&out[i], sp_keep_finite4(y));
    }
#endif
    for (; i < n; ++i) out[i] = pink_value(amp, sums[i]);
}

int sp_pinknoise_compute_block(sp_data* sp, sp_pinknoise* p, const float* in, float* out, int n)
{
    (void)sp;
    (void)in;
    uint32_t seed = p->seed, total = p->total, counter = p->counter;
    uint32_t rows[7];
    for (int k = 0; k < 7; ++k) rows[k] = p->rows[k];
    uint32_t sums[64];
    for (int at = 0; at < n; at += 64) {
        const int m = n - at < 64 ? n - at : 64;
        int i = 0;
        /* Two samples per step of the generator's chain. */
        for (; i + 2 <= m && counter < 0xFFFFFFFDu; i += 2) {
            const uint32_t next = seed * PINK_A + PINK_C;
            sums[i] = pink_sum(seed, &total, rows, counter);
            sums[i + 1] = pink_sum(next, &total, rows, counter + 1u);
            /* Jumps from the old seed rather than from next, so each pass waits on one
               multiplication instead of two. */
            seed = seed * PINK_A2 + PINK_C2;
            counter += 2u;
        }
        for (; i < m; ++i) {
            sums[i] = pink_sum(seed, &total, rows, counter);
            seed = seed * PINK_A + PINK_C;
            counter = counter == 0xFFFFFFFEu ? 0u : counter + 1u;
        }
        pink_values(p->amp, sums, out + at, m);
    }
    /* Storing the state back lets block and one-sample calls follow each other without a break in
       the sequence. */
    p->seed = seed;
    p->total = total;
    p->counter = counter;
    for (int k = 0; k < 7; ++k) p->rows[k] = rows[k];
    return 1;
}

/* ---- sp_brown ---- */

SP_PLAIN_LIFECYCLE(brown)

int sp_brown_init(sp_data* sp, sp_brown* p)
{
    (void)sp;
    p->walk = 0.0f;
    return 1;
}

int sp_brown_compute(sp_data* sp, sp_brown* p, float* in, float* out)
{
    (void)in;
    float walk = isfinite(p->walk) ? p->walk : 0.0f; /* a non-finite walk would never come back */
    for (;;) {
        const float step = noise_uniform(sp) * 0.5f;
        walk += step;
        /* A step that would leave +-8 is taken back and redrawn, so one sample may use several
           draws. From 7.9 a step of 0.4 is refused, while one of -0.4 gives 7.5. */
        if (fabsf(walk) <= 8.0f) break;
        walk -= step;
    }
    p->walk = walk;
    *out = walk * 0.0625f;
    return 1;
}

/* ---- sp_dust ---- */

SP_PLAIN_LIFECYCLE(dust)

int sp_dust_init(sp_data* sp, sp_dust* p)
{
    p->amp = 0.4f;
    p->density = 10.0f;
    p->density0 = 0.0f;
    p->threshold = 0.0f;
    p->scale = 0.0f;
    p->one_over_sr = 1.0f / (float)sp->sampleRate;
    p->bipolar = 0;
    return 1;
}

int sp_dust_compute(sp_data* sp, sp_dust* p, float* in, float* out)
{
    (void)in;
    /* The threshold is the chance of an impulse per sample. With density 12000 at 48000 Hz it is
       0.25 and the scale is 4, or 8 when bipolar. */
    if (p->density != p->density0) {
        p->threshold = p->density * p->one_over_sr;
        p->scale = p->threshold > 0.0f ? (p->bipolar ? 2.0f : 1.0f) / p->threshold : 0.0f;
        p->density0 = p->density;
    }
    const float r = (float)sp_rand(sp) * 4.656612873e-10f;
    /* The same draw decides whether an impulse occurs and how high it is: with threshold 0.25, a
       draw of 0.1 gives 0.4 of amp, or -0.2 of amp when bipolar. */
    if (r < p->threshold) {
        *out = p->bipolar ? p->amp * (p->scale * r - 1.0f) : p->amp * p->scale * r;
    } else {
        *out = 0.0f;
    }
    sp_silence_nonfinite(out);
    return 1;
}
