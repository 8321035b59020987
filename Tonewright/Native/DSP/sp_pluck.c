#include "Tonewright/Native/DSP/sp_pluck.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_time.h"

int sp_pluck_create(sp_pluck** p)
{
    *p = (sp_pluck*)calloc(1, sizeof(sp_pluck));
    return 1;
}

int sp_pluck_destroy(sp_pluck** p)
{
    sp_auxdata_free(&(*p)->buf);
    free(*p);
    *p = NULL;
    return 1;
}

static void pluck_reload(sp_data* sp, sp_pluck* p)
{
    float* t = (float*)p->buf.data;
    for (int i = 0; i < p->N; ++i) t[i] = 2.0f * (float)sp_rand(sp) * 4.656612873e-10f - 1.0f;
    p->phase = 0;
}

int sp_pluck_init(sp_data* sp, sp_pluck* p, float freq)
{
    p->N = 0;
    if (!(freq > 0.0f) || !isfinite(freq)) {
        fprintf(stderr, "sp_pluck: frequency %g gives no string length\n", (double)freq);
        return 0;
    }
    uint32_t n = sp_trunc_u32((double)sp->sampleRate / (double)freq);
    if (n < 64u) n = 64u;
    if (n > SP_MAX_BUFFER_SAMPLES) n = SP_MAX_BUFFER_SAMPLES;
    p->amp = 0.5f;
    p->freq = freq;
    p->init_freq = freq;
    p->rate = (float)((double)n * 256.0 + 128.0) / (float)sp->sampleRate;
    p->phase = 0;
    p->idle = 1;
    sp_auxdata_free(&p->buf);
    sp_auxdata_alloc(&p->buf, ((uint64_t)n + 1u) * sizeof(float));
    if (p->buf.data == NULL) return 0;
    p->N = (int)n;
    p->length = (int)n;
    pluck_reload(sp, p);
    return 1;
}

int sp_pluck_compute(sp_data* sp, sp_pluck* p, float* in, float* out)
{
    *out = 0.0f;
    if (p->N < 1 || p->buf.data == NULL) return 1;
    if (*in != 0.0f) {
        p->idle = 0;
        pluck_reload(sp, p);
    }
    if (p->idle) return 1;
    float* t = (float*)p->buf.data;
    const int N = p->N;
    const int i = p->phase >> 8;
    const float f = (float)(p->phase & 255) / 256.0f;
    const float y = p->amp * (t[i] + (t[i + 1] - t[i]) * f);
    *out = isfinite(y) ? y : 0.0f;
    /* At most one pass per sample, never backwards: the phase stays within the table. */
    const int64_t pass = (int64_t)N * 256;
    int64_t inc = sp_trunc_i32((double)(p->freq * p->rate));
    if (inc < 0) inc = 0;
    if (inc > pass) inc = pass;
    int64_t phase = p->phase + inc;
    if (phase >= pass) {
        float x = t[0];
        t[0] = t[N];
        for (int k = 1; k <= N; ++k) {
            x = (x + t[k]) * 0.5f;
            t[k] = x;
        }
        phase -= pass;
    }
    p->phase = (int)phase;
    return 1;
}
