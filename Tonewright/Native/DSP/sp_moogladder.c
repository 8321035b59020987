#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

#define THERMAL 0.000025f

/* Saturator: the identity below 0.5, tanh up to 4, 1 beyond, odd-symmetric. */
static float saturate(float x)
{
    const float a = fabsf(x);
    float s;
    if (a >= 4.0f)
        s = 1.0f;
    else if (a < 0.5f)
        s = a;
    else
        s = tanhf(a);
    return x < 0 ? -s : s;
}

int sp_moogladder_create(sp_moogladder** p)
{
    *p = (sp_moogladder*)malloc(sizeof(sp_moogladder));
    return 1;
}

int sp_moogladder_destroy(sp_moogladder** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_moogladder_init(sp_data* sp, sp_moogladder* p)
{
    (void)sp;
    p->freq = 1000;
    p->res = 0.4f;
    for (int i = 0; i < 4; ++i) p->stage[i] = 0;
    for (int i = 0; i < 3; ++i) p->stage_tanh[i] = 0;
    p->last_stage4 = 0;
    p->out_avg = 0;
    p->last_freq = 0;
    p->last_res = -1;
    p->amp_comp = 0;
    p->tuning = 0;
    return 1;
}

static int moogladder_compute_unguarded(sp_data* sp, sp_moogladder* p, float* in, float* out)
{
    const float r = p->res < 0 ? 0 : p->res;
    if (p->freq != p->last_freq || r != p->last_res) {
        const double fc = (double)p->freq / (double)sp->sampleRate;
        const double f = 0.5 * fc;
        const double fc2 = fc * fc;
        const double fcr = 1.8730 * fc2 * fc + 0.4955 * fc2 - 0.6490 * fc + 0.9988;
        p->amp_comp = (float)(-3.9364 * fc2 + 1.8409 * fc + 0.9968);
        p->tuning = (float)((1.0 - exp(-SP_TWO_PI * f * fcr)) / (double)THERMAL);
        p->last_freq = p->freq;
        p->last_res = r;
    }
    const float res4 = 4.0f * r * p->amp_comp;
    const float tuning = p->tuning;
    float* stage = p->stage;
    float* st = p->stage_tanh;
    for (int pass = 0; pass < 2; ++pass) {
        const float u = *in - res4 * p->out_avg;
        stage[0] += tuning * (saturate(u * THERMAL) - st[0]);
        st[0] = saturate(stage[0] * THERMAL);
        stage[1] += tuning * (st[0] - st[1]);
        st[1] = saturate(stage[1] * THERMAL);
        stage[2] += tuning * (st[1] - st[2]);
        st[2] = saturate(stage[2] * THERMAL);
        stage[3] += tuning * (st[2] - saturate(stage[3] * THERMAL));
        p->out_avg = (stage[3] + p->last_stage4) * 0.5f;
        p->last_stage4 = stage[3];
    }
    *out = p->out_avg;
    return 1;
}

int sp_moogladder_compute(sp_data* sp, sp_moogladder* p, float* in, float* out)
{
    const sp_moogladder saved = *p;
    const int result = moogladder_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}
