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
        if (sp_state_broken(p->delay[0]) | sp_state_broken(p->delay[1]) | sp_state_broken(p->delay[2]) |
            sp_state_broken(p->delay[3]))
            for (int i = 0; i < 4; ++i) p->delay[i] = 0.0f;
        *out = 0.0f;
    }
    return result;
}

/* The parameters are fixed within a block, so the radii and the cosine are formed once. A sample
   that is not finite is written as 0 and leaves the state as it was, cleared when out of
   bounds. */
int sp_fofilt_compute_block(sp_data* sp, sp_fofilt* p, const float* in, float* out, int n)
{
    const float sr = (float)sp->sampleRate;
    const float ang = p->two_pi_over_sr * p->freq;
    const float fsc = sinf(ang) - 3.0f;
    const float cosang = cosf(ang);
    const float r1 = powf(10.0f, fsc / (p->decay * sr));
    const float r2 = powf(10.0f, fsc / (p->attack * sr));
    /* resonator(): w = in + 2 r cos d[0] - r r d[1], evaluated left to right */
    const float k1 = 2.0f * r1 * cosang;
    const float q1 = r1 * r1;
    const float k2 = 2.0f * r2 * cosang;
    const float q2 = r2 * r2;
    float d0 = p->delay[0], d1 = p->delay[1], d2 = p->delay[2], d3 = p->delay[3];
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float w1 = x + k1 * d0 - q1 * d1;
        const float y1 = w1 - d1;
        const float w2 = x + k2 * d2 - q2 * d3;
        const float y2 = w2 - d3;
        const float o = y1 - y2;
        if (isfinite(o)) {
            d1 = d0;
            d0 = w1;
            d3 = d2;
            d2 = w2;
            out[i] = o;
        } else {
            if (sp_state_broken(d0) | sp_state_broken(d1) | sp_state_broken(d2) | sp_state_broken(d3))
                d0 = d1 = d2 = d3 = 0.0f;
            out[i] = 0.0f;
        }
    }
    p->delay[0] = d0;
    p->delay[1] = d1;
    p->delay[2] = d2;
    p->delay[3] = d3;
    return 1;
}
