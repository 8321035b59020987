#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <stdlib.h>

int sp_dcblock_create(sp_dcblock** p)
{
    *p = (sp_dcblock*)malloc(sizeof(sp_dcblock));
    return 1;
}

int sp_dcblock_destroy(sp_dcblock** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_dcblock_init(sp_data* sp, sp_dcblock* p)
{
    (void)sp;
    p->gain = 0.99f;
    p->y1 = 0;
    p->x1 = 0;
    return 1;
}

static int dcblock_compute_unguarded(sp_data* sp, sp_dcblock* p, float* in, float* out)
{
    (void)sp;
    const float x = *in;
    const float y = x - p->x1 + p->gain * p->y1;
    p->x1 = x;
    p->y1 = y;
    *out = y;
    return 1;
}

int sp_dcblock_compute(sp_data* sp, sp_dcblock* p, float* in, float* out)
{
    const sp_dcblock saved = *p;
    const int result = dcblock_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_dcblock_compute_block(sp_data* sp, sp_dcblock* p, const float* in, float* out, int n)
{
    (void)sp;
    const float gain = p->gain;
    float x1 = p->x1;
    float y1 = p->y1;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = x - x1 + gain * y1;
        if (isfinite(y)) { /* otherwise the state before this sample is kept */
            x1 = x;
            p->x1 = x; /* stored here: written back beside y1, the compiler would pack the two
                          into one vector register and lengthen the recursion by a shuffle */
            y1 = y;
            out[i] = y;
        } else {
            out[i] = 0.0f;
        }
    }
    p->y1 = y1;
    return 1;
}
