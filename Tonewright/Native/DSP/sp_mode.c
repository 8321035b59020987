/*
 * Runs a two-pole resonator either one sample at a time or in blocks. Both paths first bring the
 * coefficients up to date through update, then advance the same x1, y1 and y2. Init must follow
 * create, since malloc leaves the fields unset.
 */
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_twopole_run.h"

int sp_mode_create(sp_mode** p)
{
    *p = (sp_mode*)malloc(sizeof(sp_mode));
    return 1;
}

int sp_mode_destroy(sp_mode** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_mode_init(sp_data* sp, sp_mode* p)
{
    p->freq = 500;
    p->q = 50;
    p->x1 = p->y1 = p->y2 = 0;
    p->a0 = p->a1 = p->a2 = p->d = 0;
    /* Differs from the defaults above, so the first update computes the coefficients. */
    p->last_freq = p->last_q = -1;
    /* Read only here: a later change of sampleRate needs another init. */
    p->sr = (float)sp->sampleRate;
    sp_twopole_clear(&p->terms);
    return 1;
}

static inline void update(sp_mode* p)
{
    if (p->freq != p->last_freq || p->q != p->last_q) {
        const float highest = p->sr / ((float)SP_TWO_PI * SP_MODE_MIN_ALPHA);
        const float freq = p->freq > highest ? highest : p->freq;
        const float q = p->q < SP_MODE_MIN_Q ? SP_MODE_MIN_Q : p->q;
        const float alpha = p->sr / ((float)SP_TWO_PI * freq);
        const float beta = alpha * alpha;
        /* At 48000 Hz, freq 500 and q 50: alpha is about 15.28, d 7.64, a0 0.00428, a1 -1.9944 and
           a2 0.9987. */
        p->d = 0.5f * alpha;
        p->a0 = 1.0f / (beta + p->d / q);
        p->a1 = p->a0 * (1.0f - 2.0f * beta);
        p->a2 = p->a0 * (beta - p->d / q);
        /* The requested values are kept, not the clamped ones, so an out-of-range setting still
           compares equal next time. */
        p->last_freq = p->freq;
        p->last_q = p->q;
    }
}

int sp_mode_compute(sp_data* sp, sp_mode* p, float* in, float* out)
{
    (void)sp;
    update(p);
    const double y = sp_twopole_step(p->a0, -p->a1, -p->a2, p->x1, p->y1, p->y2);
    const float o = (float)(y * p->d);
    if (isfinite(o)) {
        /* The input is stored before *out is written, as both may be one buffer. It is first heard
           in the next call, so a NaN input shows up one sample late. */
        p->x1 = *in;
        p->y2 = p->y1;
        p->y1 = y;
        *out = o;
    } else {
        p->x1 = 0;
        p->y1 = p->y2 = 0;
        *out = 0.0f;
    }
    return 1;
}

/* The inputs go through a copy in double, each one sample late (the copy's first value is the
   previous input), a chunk at a time; in and out may be the same buffer. */
static inline __attribute__((always_inline)) void mode_block(sp_mode* p, const float* in, float* out, int n,
                                                          int wide)
{
    double x[SP_TWOPOLE_CHUNK + 1];
    double previous = p->x1;
    double y1 = p->y1, y2 = p->y2;
    for (int at = 0; at < n; at += SP_TWOPOLE_CHUNK) {
        const int len = n - at < SP_TWOPOLE_CHUNK ? n - at : SP_TWOPOLE_CHUNK;
        x[0] = previous;
        /* The whole chunk is copied before any output is written, which lets out overwrite in. */
        sp_twopole_widen(x + 1, in + at, len);
        if (wide)
            sp_twopole_run(&p->terms, x, out + at, len, p->d, 1, &y1, &y2);
        else
            SP_TWOPOLE_RUN_BASELINE(&p->terms, x, out + at, len, p->d, 1, &y1, &y2);
        /* Carries the chunk's last input into the next chunk's x[0]. */
        previous = x[len];
    }
    p->x1 = (float)previous;
    p->y1 = y1;
    p->y2 = y2;
}

static void mode_block_baseline(sp_mode* p, const float* in, float* out, int n)
{
    mode_block(p, in, out, n, 0);
}

#if defined(SP_SIMD_AVX2)
static SP_AVX2 void mode_block_avx2(sp_mode* p, const float* in, float* out, int n)
{
    mode_block(p, in, out, n, 1);
}
#endif

int sp_mode_compute_block(sp_data* sp, sp_mode* p, const float* in, float* out, int n)
{
    (void)sp;
    /* Leaves coefficients and state untouched. */
    if (n <= 0) return 1;
    update(p);
    sp_twopole_form(&p->terms, p->a0, -p->a1, -p->a2);
#if defined(SP_SIMD_AVX2)
    if (sp_simd_avx2()) {
        mode_block_avx2(p, in, out, n);
        return 1;
    }
#endif
    mode_block_baseline(p, in, out, n);
    return 1;
}
