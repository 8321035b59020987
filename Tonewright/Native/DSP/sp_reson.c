#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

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
    p->last_freq = p->last_bw = -100;
    p->two_pi_over_sr = (float)(SP_TWO_PI / (double)sp->sampleRate);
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
        p->c2 = 4.0f * p->c3 * p->cos_freq / (p->c3 + 1.0f);
        p->c1 = 1;
    }
}

static int reson_compute_unguarded(sp_data* sp, sp_reson* p, float* in, float* out)
{
    (void)sp;
    update(p);
    const float y = p->c1 * *in + p->c2 * p->y1 - p->c3 * p->y2;
    p->y2 = p->y1;
    p->y1 = y;
    *out = y;
    return 1;
}

int sp_reson_compute(sp_data* sp, sp_reson* p, float* in, float* out)
{
    const int result = reson_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) {
        p->y1 = p->y2 = 0;
        *out = 0.0f;
    }
    return result;
}

/* The state stays in locals; a sample that is not finite is written as 0 and clears it. */
int sp_reson_compute_block(sp_data* sp, sp_reson* p, const float* in, float* out, int n)
{
    (void)sp;
    if (n <= 0) return 1;
    sp_reson s = *p;
    update(&s);
    const float c1 = s.c1;
    const float c2 = s.c2;
    const float c3 = s.c3;
    float y1 = s.y1;
    float y2 = s.y2;
    for (int i = 0; i < n; ++i) {
        const float y = c1 * in[i] + c2 * y1 - c3 * y2;
        if (isfinite(y)) {
            y2 = y1;
            y1 = y;
            out[i] = y;
        } else {
            y1 = y2 = 0;
            out[i] = 0.0f;
        }
    }
    s.y1 = y1;
    s.y2 = y2;
    *p = s;
    return 1;
}
