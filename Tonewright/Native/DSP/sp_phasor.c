#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <stdlib.h>

int sp_phasor_create(sp_phasor** p)
{
    *p = (sp_phasor*)calloc(1, sizeof(sp_phasor));
    return 1;
}

int sp_phasor_destroy(sp_phasor** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_phasor_init(sp_data* sp, sp_phasor* p, float initialPhase)
{
    p->freq = 440.0f;
    p->initial_phase = initialPhase;
    p->phase = initialPhase;
    p->one_over_sr = (float)(1.0 / (double)sp->sampleRate);
    return 1;
}

static int phasor_compute_unguarded(sp_data* sp, sp_phasor* p, float* in, float* out)
{
    float next;
    (void)sp;
    (void)in;
    *out = p->phase;
    next = p->phase + p->freq * p->one_over_sr;
    if (next >= 1.0f)
        next -= 1.0f;
    else if (next < 0.0f)
        next += 1.0f;
    p->phase = next;
    return 1;
}

int sp_phasor_compute(sp_data* sp, sp_phasor* p, float* in, float* out)
{
    const sp_phasor saved = *p;
    const int result = phasor_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_pdhalf_create(sp_pdhalf** p)
{
    *p = (sp_pdhalf*)calloc(1, sizeof(sp_pdhalf));
    return 1;
}

int sp_pdhalf_destroy(sp_pdhalf** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_pdhalf_init(sp_data* sp, sp_pdhalf* p)
{
    (void)sp;
    p->amount = 0.0f;
    p->bipolar = 0.0f;
    p->full_scale = 1.0f;
    return 1;
}

static int pdhalf_compute_unguarded(sp_data* sp, sp_pdhalf* p, float* in, float* out)
{
    const float fs = p->full_scale == 0.0f ? 1.0f : p->full_scale;
    const float x = *in;
    float mid;
    float left;
    float right;
    (void)sp;
    if (p->bipolar == 0.0f) {
        const float h = fs / 2.0f;
        if (p->amount >= 1.0f)
            mid = fs;
        else if (p->amount <= -1.0f)
            mid = 0.0f;
        else
            mid = (float)(((double)p->amount + 1.0) * (double)h);
        left = mid == 0.0f ? 0.0f : h / mid;
        right = mid == fs ? 0.0f : h / (fs - mid);
        *out = x < mid ? left * x : right * (x - mid) + h;
    } else {
        if (p->amount >= 1.0f)
            mid = fs;
        else if (p->amount > -1.0f)
            mid = fs * p->amount;
        else
            mid = -fs;
        left = mid == -fs ? 0.0f : fs / (fs + mid);
        right = mid == fs ? 0.0f : fs / (fs - mid);
        *out = x >= mid ? right * (x - mid) : left * (x - mid);
    }
    return 1;
}

int sp_pdhalf_compute(sp_data* sp, sp_pdhalf* p, float* in, float* out)
{
    const sp_pdhalf saved = *p;
    const int result = pdhalf_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- block paths: the state in locals, the one-sample path's arithmetic and guard ---- */

int sp_phasor_compute_block(sp_data* sp, sp_phasor* p, const float* in, float* out, int n)
{
    const float step = p->freq * p->one_over_sr;
    float phase = p->phase;
    (void)sp;
    (void)in;
    for (int i = 0; i < n; ++i) {
        float next;
        if (!isfinite(phase)) { /* the phase stays as it is and the sample is silent */
            out[i] = 0.0f;
            continue;
        }
        out[i] = phase;
        next = phase + step;
        if (next >= 1.0f)
            next -= 1.0f;
        else if (next < 0.0f)
            next += 1.0f;
        phase = next;
    }
    p->phase = phase;
    return 1;
}

int sp_pdhalf_compute_block(sp_data* sp, sp_pdhalf* p, const float* in, float* out, int n)
{
    const float fs = p->full_scale == 0.0f ? 1.0f : p->full_scale;
    float mid;
    float left;
    float right;
    (void)sp;
    if (p->bipolar == 0.0f) {
        const float h = fs / 2.0f;
        if (p->amount >= 1.0f)
            mid = fs;
        else if (p->amount <= -1.0f)
            mid = 0.0f;
        else
            mid = (float)(((double)p->amount + 1.0) * (double)h);
        left = mid == 0.0f ? 0.0f : h / mid;
        right = mid == fs ? 0.0f : h / (fs - mid);
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            const float y = x < mid ? left * x : right * (x - mid) + h;
            out[i] = isfinite(y) ? y : 0.0f;
        }
    } else {
        if (p->amount >= 1.0f)
            mid = fs;
        else if (p->amount > -1.0f)
            mid = fs * p->amount;
        else
            mid = -fs;
        left = mid == -fs ? 0.0f : fs / (fs + mid);
        right = mid == fs ? 0.0f : fs / (fs - mid);
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            const float y = x >= mid ? right * (x - mid) : left * (x - mid);
            out[i] = isfinite(y) ? y : 0.0f;
        }
    }
    return 1;
}
