#include "Tonewright/Native/DSP/sp_fofilt.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

int sp_fofilt_create(sp_fofilt** p)
{
    *p = (sp_fofilt*)malloc(sizeof(sp_fofilt));
    return 1;
}

int sp_fofilt_destroy(sp_fofilt** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_fofilt_init(sp_data* sp, sp_fofilt* p)
{
    p->freq = 1000;
    p->attack = 0.007f;
    p->decay = 0.04f;
    p->sr = (float)sp->sampleRate;
    p->two_pi_over_sr = (float)(SP_TWO_PI / (double)sp->sampleRate);
    for (int i = 0; i < 4; ++i) p->delay[i] = 0;
    return 1;
}

/* One two-pole resonator of radius r and cosine cosang over the state pair d. */
static float resonator(float* d, float r, float cosang, float in)
{
    const float w = in + 2.0f * r * cosang * d[0] - r * r * d[1];
    const float y = w - d[1];
    d[1] = d[0];
    d[0] = w;
    return y;
}

static int fofilt_compute_unguarded(sp_data* sp, sp_fofilt* p, float* in, float* out)
{
    const float sr = (float)sp->sampleRate;
    const float ang = p->two_pi_over_sr * p->freq;
    const float fsc = sinf(ang) - 3.0f;
    const float cosang = cosf(ang);
    const float r1 = powf(10.0f, fsc / (p->decay * sr));
    const float r2 = powf(10.0f, fsc / (p->attack * sr));
    const float y1 = resonator(&p->delay[0], r1, cosang, *in);
    const float y2 = resonator(&p->delay[2], r2, cosang, *in);
    *out = y1 - y2;
    return 1;
}

int sp_fofilt_compute(sp_data* sp, sp_fofilt* p, float* in, float* out)
{
    const sp_fofilt saved = *p;
    const int result = fofilt_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}
