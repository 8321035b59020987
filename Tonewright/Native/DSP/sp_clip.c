/*
 * Clips a signal at +-limit with a sine curve in between, by sample or by block, where an infinite
 * input gives +-limit and a NaN falls through both tests to the sine and is written as 0.
 */
#include "Tonewright/Native/DSP/sp_clip.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

int sp_clip_create(sp_clip** p)
{
    *p = (sp_clip*)malloc(sizeof(sp_clip));
    return 1;
}

int sp_clip_destroy(sp_clip** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_clip_init(sp_data* sp, sp_clip* p)
{
    (void)sp;
    p->limit = 1;
    p->k = (float)(SP_PI / 2.0);
    return 1;
}

static int clip_compute_unguarded(sp_data* sp, sp_clip* p, float* in, float* out)
{
    (void)sp;
    const float x = *in;
    /* k follows limit on every call, so limit may change between samples. It makes the sine reach
       1 at |x| = limit, where the flat part begins: with limit 0.5, k is pi and x = 0.25 gives
       sin(pi / 4) * 0.5 = 0.354. */
    p->k = (float)(SP_PI / (2.0 * (double)p->limit));
    if (x >= p->limit)
        *out = p->limit;
    else if (x <= -p->limit)
        *out = -p->limit;
    else
        *out = sinf(x * p->k) * p->limit;
    return 1;
}

int sp_clip_compute(sp_data* sp, sp_clip* p, float* in, float* out)
{
    const sp_clip saved = *p;
    const int result = clip_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_clip_compute_block(sp_data* sp, sp_clip* p, const float* in, float* out, int n)
{
    const float limit = p->limit;
    const float k = (float)(SP_PI / (2.0 * (double)limit));
    int kept = 0;
    (void)sp;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        float y;
        if (x >= limit)
            y = limit;
        else if (x <= -limit)
            y = -limit;
        else
            y = sinf(x * k) * limit;
        /* The one-sample guard keeps the k before a sample whose output is not finite. */
        if (isfinite(y))
            kept = 1;
        else
            y = 0.0f;
        out[i] = y;
    }
    if (kept) p->k = k;
    return 1;
}
