#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

int sp_eqfil_create(sp_eqfil** p)
{
    *p = (sp_eqfil*)malloc(sizeof(sp_eqfil));
    return 1;
}

int sp_eqfil_destroy(sp_eqfil** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_eqfil_init(sp_data* sp, sp_eqfil* p)
{
    p->freq = 1000;
    p->bw = 125;
    p->gain = 2;
    p->z1 = p->z2 = 0;
    p->sr = (float)sp->sampleRate;
    p->last_freq = 1000;
    p->last_bw = 125;
    p->c = (float)tan(SP_PI * 125.0 / (double)p->sr);
    p->d = (float)cos(SP_TWO_PI * 1000.0 / (double)p->sr);
    return 1;
}

static int eqfil_compute_unguarded(sp_data* sp, sp_eqfil* p, float* in, float* out)
{
    if (p->bw != p->last_bw || p->freq != p->last_freq) {
        const double sr = (double)sp->sampleRate;
        p->last_bw = p->bw;
        p->last_freq = p->freq;
        p->d = (float)cos(SP_TWO_PI * (double)p->freq / sr);
        p->c = (float)tan(SP_PI * (double)p->bw / sr);
    }
    const float a = (1.0f - p->c) / (1.0f + p->c);
    const float da = p->d * (1.0f + a);
    const float x = *in;
    const float w = x + da * p->z1 - a * p->z2;
    const float y = a * w - da * p->z1 + p->z2;
    p->z2 = p->z1;
    p->z1 = w;
    *out = 0.5f * (y + x + p->gain * (x - y));
    return 1;
}

int sp_eqfil_compute(sp_data* sp, sp_eqfil* p, float* in, float* out)
{
    const sp_eqfil saved = *p;
    const int result = eqfil_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}
