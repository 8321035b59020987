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

static void update(sp_data* sp, sp_eqfil* p)
{
    if (p->bw != p->last_bw || p->freq != p->last_freq) {
        const double sr = (double)sp->sampleRate;
        p->last_bw = p->bw;
        p->last_freq = p->freq;
        p->d = (float)cos(SP_TWO_PI * (double)p->freq / sr);
        const float bw = p->bw < SP_EQFIL_MIN_BW ? SP_EQFIL_MIN_BW : p->bw;
        p->c = (float)tan(SP_PI * (double)bw / sr);
    }
}

static int eqfil_compute_unguarded(sp_data* sp, sp_eqfil* p, float* in, float* out)
{
    update(sp, p);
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

/* The state stays in locals; a sample that is not finite is written as 0 and leaves the state as
   it was, and the record is written back only when some sample was kept. */
int sp_eqfil_compute_block(sp_data* sp, sp_eqfil* p, const float* in, float* out, int n)
{
    sp_eqfil s = *p;
    update(sp, &s);
    const float a = (1.0f - s.c) / (1.0f + s.c);
    const float da = s.d * (1.0f + a);
    const float gain = s.gain;
    float z1 = s.z1;
    float z2 = s.z2;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float w = x + da * z1 - a * z2;
        const float y = a * w - da * z1 + z2;
        const float o = 0.5f * (y + x + gain * (x - y));
        if (isfinite(o)) {
            z2 = z1;
            z1 = w;
            out[i] = o;
            kept = 1;
        } else {
            out[i] = 0.0f;
        }
    }
    if (kept) {
        s.z1 = z1;
        s.z2 = z2;
        *p = s;
    }
    return 1;
}
