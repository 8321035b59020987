#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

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
    p->last_freq = p->last_q = -1;
    p->sr = (float)sp->sampleRate;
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
        p->d = 0.5f * alpha;
        p->a0 = 1.0f / (beta + p->d / q);
        p->a1 = p->a0 * (1.0f - 2.0f * beta);
        p->a2 = p->a0 * (beta - p->d / q);
        p->last_freq = p->freq;
        p->last_q = p->q;
    }
}

static int mode_compute_unguarded(sp_data* sp, sp_mode* p, float* in, float* out)
{
    (void)sp;
    update(p);
    const float y = p->a0 * p->x1 - p->a1 * p->y1 - p->a2 * p->y2;
    p->x1 = *in;
    p->y2 = p->y1;
    p->y1 = y;
    *out = y * p->d;
    return 1;
}

int sp_mode_compute(sp_data* sp, sp_mode* p, float* in, float* out)
{
    const int result = mode_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) {
        p->x1 = p->y1 = p->y2 = 0;
        *out = 0.0f;
    }
    return result;
}

/* The state stays in locals and only the output is stored per sample; the previous input is the
   block's last sample, read before the loop as out may be in. A sample that is not finite is
   written as 0 and clears the state. */
int sp_mode_compute_block(sp_data* sp, sp_mode* p, const float* in, float* out, int n)
{
    (void)sp;
    if (n <= 0) return 1;
    update(p);
    const float a0 = p->a0;
    const float a1 = p->a1;
    const float a2 = p->a2;
    const float d = p->d;
    const float last = in[n - 1];
    float ax1 = a0 * p->x1; /* a0 * x1 of the next sample */
    float y1 = p->y1;
    float y2 = p->y2;
    int cleared = -1; /* the last sample that cleared the state */
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = ax1 - a1 * y1 - a2 * y2;
        const float o = y * d;
        if (isfinite(o)) {
            ax1 = a0 * x;
            y2 = y1;
            y1 = y;
            out[i] = o;
        } else {
            ax1 = y1 = y2 = 0;
            cleared = i;
            out[i] = 0.0f;
        }
    }
    p->x1 = cleared == n - 1 ? 0.0f : last;
    p->y1 = y1;
    p->y2 = y2;
    return 1;
}
