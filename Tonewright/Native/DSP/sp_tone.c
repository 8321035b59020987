/*
 * One pair of coefficients drives both filters: the low-pass feeds back its last output, and the
 * high-pass feeds back its last output minus its input, which is the negated low-pass output. Init
 * sets the rate-dependent factor and must run before compute, since create leaves the fields
 * unset. Later compute calls make the coefficients again only when freq has changed.
 */
#include "Tonewright/Native/DSP/sp_tone.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

/* With b = 2 - cos(w), the feedback c2 is the smaller root of c2^2 - 2*b*c2 + 1 = 0; b is at least
   1, so the root is real. At a quarter of the sample rate b is 2, giving c2 about 0.268 and c1
   about 0.732. Since c1 + c2 = 1, a constant input settles at gain 1. */
static void coefficients(sp_tone* p)
{
    const double b = 2.0 - cos((double)(p->freq * p->two_pi_over_sr));
    p->c2 = (float)(b - sqrt(b * b - 1.0));
    p->c1 = 1.0f - p->c2;
}

static void init_common(sp_data* sp, sp_tone* p)
{
    p->freq = 1000;
    p->last_freq = 1000;
    p->y1 = 0;
    p->two_pi_over_sr = (float)(SP_TWO_PI / (double)sp->sampleRate);
    coefficients(p);
}

int sp_tone_create(sp_tone** p)
{
    *p = (sp_tone*)malloc(sizeof(sp_tone));
    return 1;
}

int sp_tone_destroy(sp_tone** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_tone_init(sp_data* sp, sp_tone* p)
{
    init_common(sp, p);
    return 1;
}

static void update(sp_tone* p)
{
    if (p->freq != p->last_freq) {
        p->last_freq = p->freq;
        coefficients(p);
    }
}

static int tone_compute_unguarded(sp_data* sp, sp_tone* p, float* in, float* out)
{
    (void)sp;
    update(p);
    const float y = p->c1 * *in + p->c2 * p->y1;
    p->y1 = y;
    *out = y;
    return 1;
}

int sp_tone_compute(sp_data* sp, sp_tone* p, float* in, float* out)
{
    /* Restoring the whole record also brings back last_freq, so a changed freq makes the
       coefficients again on the next call. */
    const sp_tone saved = *p;
    const int result = tone_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* The block functions keep the state in locals. A sample that is not finite is written as 0 and
   leaves the state as it was; the record (new coefficients included) is written back only when
   some sample was kept, as the one-sample guard would leave it. */
int sp_tone_compute_block(sp_data* sp, sp_tone* p, const float* in, float* out, int n)
{
    (void)sp;
    sp_tone s = *p;
    update(&s);
    const float c1 = s.c1;
    const float c2 = s.c2;
    float y1 = s.y1;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const float y = c1 * in[i] + c2 * y1;
        if (isfinite(y)) {
            y1 = y;
            out[i] = y;
            kept = 1;
        } else {
            out[i] = 0.0f;
        }
    }
    if (kept) {
        s.y1 = y1;
        *p = s;
    }
    return 1;
}

int sp_atone_create(sp_atone** p)
{
    return sp_tone_create(p);
}

int sp_atone_destroy(sp_atone** p)
{
    return sp_tone_destroy(p);
}

int sp_atone_init(sp_data* sp, sp_atone* p)
{
    init_common(sp, p);
    return 1;
}

static int atone_compute_unguarded(sp_data* sp, sp_atone* p, float* in, float* out)
{
    (void)sp;
    update(p);
    const float x = *in;
    const float y = p->c2 * (p->y1 + x);
    *out = y;
    /* For x = 1 from a cleared state with c2 = 0.268, y is 0.268 and y1 becomes -0.732, minus the
       low-pass output for the same input. */
    p->y1 = y - x;
    return 1;
}

int sp_atone_compute(sp_data* sp, sp_atone* p, float* in, float* out)
{
    const sp_atone saved = *p;
    const int result = atone_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_atone_compute_block(sp_data* sp, sp_atone* p, const float* in, float* out, int n)
{
    (void)sp;
    sp_atone s = *p;
    update(&s);
    const float c2 = s.c2;
    float y1 = s.y1;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = c2 * (y1 + x);
        if (isfinite(y)) {
            y1 = y - x;
            out[i] = y;
            kept = 1;
        } else {
            out[i] = 0.0f;
        }
    }
    if (kept) {
        s.y1 = y1;
        *p = s;
    }
    return 1;
}
