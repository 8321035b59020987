#include "Tonewright/Native/DSP/sp_noise.h"

#include <math.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

/* A fresh draw as a float in -1 ... +1. */
static inline float noise_uniform(sp_data* sp)
{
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
    const int k = low != 0u ? __builtin_ctz(low) : 6;
    const uint32_t d = p->seed * 1664525u + 1013904223u;
    const uint32_t row = d >> 3;
    p->total = p->total - p->rows[k] + row;
    p->rows[k] = row;
    const uint32_t e = d * 1103515245u + 12345u;
    p->seed = e;
    const float s = (float)(p->total + (e >> 3));
    const float v = s * 6.2088173e-10f - 1.0f - 0.25f;
    *out = p->amp * truncf(v * 16384.0f) / 32767.0f;
    sp_silence_nonfinite(out);
    p->counter = p->counter == 0xFFFFFFFEu ? 0u : p->counter + 1u;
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
    if (p->density != p->density0) {
        p->threshold = p->density * p->one_over_sr;
        p->scale = p->threshold > 0.0f ? (p->bipolar ? 2.0f : 1.0f) / p->threshold : 0.0f;
        p->density0 = p->density;
    }
    const float r = (float)sp_rand(sp) * 4.656612873e-10f;
    if (r < p->threshold) {
        *out = p->bipolar ? p->amp * (p->scale * r - 1.0f) : p->amp * p->scale * r;
    } else {
        *out = 0.0f;
    }
    sp_silence_nonfinite(out);
    return 1;
}
