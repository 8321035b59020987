/*
 * Runs a two-pole resonator one sample or one block at a time. Both paths call update first, which
 * rebuilds the coefficients when frequency or bandwidth has moved, and both carry the last two
 * outputs in y1 and y2, so single and block calls can follow each other on one record. The block
 * path picks an AVX2 or baseline build of one shared loop at run time.
 */
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_twopole_run.h"

int sp_reson_create(sp_reson** p)
{
    *p = (sp_reson*)malloc(sizeof(sp_reson));
    return 1;
}

int sp_reson_destroy(sp_reson** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_reson_init(sp_data* sp, sp_reson* p)
{
    p->freq = 4000;
    p->bw = 1000;
    p->c1 = p->c2 = p->c3 = 0;
    p->y1 = p->y2 = 0;
    p->cos_freq = 0;
    /* update never produces a width below 0.1, so -100 cannot match it and the first call forms c3
       and c2. */
    p->last_freq = p->last_bw = -100;
    p->two_pi_over_sr = (float)(SP_TWO_PI / (double)sp->sampleRate);
    sp_twopole_clear(&p->terms);
    return 1;
}

static void update(sp_reson* p)
{
    const float width = fabsf(p->bw);
    const float b = width < SP_RESON_MIN_BW ? SP_RESON_MIN_BW : width;
    int changed = 0;
    if (p->freq != p->last_freq) {
        p->last_freq = p->freq;
        p->cos_freq = cosf(p->freq * p->two_pi_over_sr);
        changed = 1;
    }
    if (b != p->last_bw) {
        p->last_bw = b;
        p->c3 = expf(-p->two_pi_over_sr * b);
        changed = 1;
    }
    if (changed) {
        /* At 44100 Hz with freq 4000 and bw 1000, c3 = exp(-0.1425) = 0.867 and cos_freq = 0.842,
           so c2 = 4 * 0.867 * 0.842 / 1.867 = 1.564. */
        p->c2 = 4.0f * p->c3 * p->cos_freq / (p->c3 + 1.0f);
        p->c1 = 1;
    }
}

int sp_reson_compute(sp_data* sp, sp_reson* p, float* in, float* out)
{
    (void)sp;
    update(p);
    const double y = sp_twopole_step(p->c1, p->c2, -p->c3, *in, p->y1, p->y2);
    const float o = (float)y;
    /* The test is on the float, so a double beyond float range also clears the state. The history
       keeps the unrounded y. */
    if (isfinite(o)) {
        p->y2 = p->y1;
        p->y1 = y;
        *out = o;
    } else {
        p->y1 = p->y2 = 0;
        *out = 0.0f;
    }
    return 1;
}

/* The inputs go through a copy in double, a chunk at a time; in and out may be the same buffer. */
static inline __attribute__((always_inline)) void reson_block(sp_reson* p, const float* in, float* out, int n,
                                                          int wide)
{
    double x[SP_TWOPOLE_CHUNK];
    double y1 = p->y1, y2 = p->y2;
    for (int at = 0; at < n; at += SP_TWOPOLE_CHUNK) {
        const int len = n - at < SP_TWOPOLE_CHUNK ? n - at : SP_TWOPOLE_CHUNK;
        sp_twopole_widen(x, in + at, len);
        /* Both callers pass a constant for wide, so each inlined copy keeps one branch. */
        if (wide)
            sp_twopole_run(&p->terms, x, out + at, len, 1.0, 0, &y1, &y2);
        else
            SP_TWOPOLE_RUN_BASELINE(&p->terms, x, out + at, len, 1.0, 0, &y1, &y2);
    }
    p->y1 = y1;
    p->y2 = y2;
}

static void reson_block_baseline(sp_reson* p, const float* in, float* out, int n)
{
    reson_block(p, in, out, n, 0);
}

#if defined(SP_SIMD_AVX2)
static SP_AVX2 void reson_block_avx2(sp_reson* p, const float* in, float* out, int n)
{
    reson_block(p, in, out, n, 1);
}
#endif

int sp_reson_compute_block(sp_data* sp, sp_reson* p, const float* in, float* out, int n)
{
    (void)sp;
    if (n <= 0) return 1;
    update(p);
    sp_twopole_form(&p->terms, p->c1, p->c2, -p->c3);
#if defined(SP_SIMD_AVX2)
    if (sp_simd_avx2()) {
        reson_block_avx2(p, in, out, n);
        return 1;
    }
#endif
    reson_block_baseline(p, in, out, n);
    return 1;
}
