#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_time.h"

int sp_streson_create(sp_streson** p)
{
    *p = (sp_streson*)malloc(sizeof(sp_streson));
    (*p)->buffer.data = NULL;
    return 1;
}

int sp_streson_destroy(sp_streson** p)
{
    sp_auxdata_free(&(*p)->buffer);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_streson_init(sp_data* sp, sp_streson* p)
{
    p->freq = 440;
    p->feedback = 0.8f;
    p->lp_state = 0;
    p->ap_state = 0;
    p->write_pos = 0;
    p->read_pos = 0;
    p->size = sp->sampleRate / 20;
    if (p->size < 1) p->size = 1;
    sp_auxdata_free(&p->buffer);
    sp_auxdata_alloc(&p->buffer, (uint64_t)p->size * sizeof(float));
    return 1;
}

static int streson_compute_unguarded(sp_data* sp, sp_streson* p, float* in, float* out)
{
    float* buf = (float*)p->buffer.data;
    /* 20 Hz up to half the sample rate (a delay of two samples); NaN reads as 20. */
    const float nyquist = 0.5f * (float)sp->sampleRate;
    const float f = !(p->freq >= 20.0f) ? 20.0f : (p->freq > nyquist ? nyquist : p->freq);
    const float tdel = (float)sp->sampleRate / f;
    int itdel = sp_trunc_i32(tdel - 0.5f);
    const float frac = tdel - ((float)itdel + 0.5f);
    const float a = (1.0f - frac) / (1.0f + frac);
    if (itdel > p->size) itdel = p->size;
    p->read_pos = p->write_pos - itdel;
    if (p->read_pos < 0) p->read_pos += p->size;
    const float w = *in + buf[p->read_pos];
    const float s = (p->lp_state + w) * 0.5f;
    p->lp_state = w;
    const float y = p->ap_state + s * a;
    p->ap_state = s - y * a;
    *out = y;
    buf[p->write_pos] = y * p->feedback;
    if (++p->write_pos >= p->size) p->write_pos = 0;
    return 1;
}

int sp_streson_compute(sp_data* sp, sp_streson* p, float* in, float* out)
{
    const int result = streson_compute_unguarded(sp, p, in, out);
    sp_silence_nonfinite(out);
    return result;
}
