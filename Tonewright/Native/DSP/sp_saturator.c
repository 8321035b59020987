/*
 * Each input sample becomes eight, which pass a low-pass, the shaper, two high-pass sections and a
 * second low-pass, and the last of the eight results is the output. Init must come before the
 * first compute, since create leaves the record unset. A result that is not finite puts the whole
 * record back, so it cannot linger in the filters.
 */
#include "Tonewright/Native/DSP/sp_saturator.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

/* The six sections (b0, b1, b2, a1, a2) of both 12th-order low-pass filters. */
static const float LOWPASS[6][5] = {
    {0.0000260687f, 0.0000298697f, 0.0000260687f, -1.31885f, 0.437162f},
    {1, -0.800256f, 1, -1.38301f, 0.496576f},
    {1, -1.42083f, 1, -1.48787f, 0.594413f},
    {1, -1.6374f, 1, -1.60688f, 0.707142f},
    {1, -1.7261f, 1, -1.7253f, 0.822156f},
    {1, -1.75999f, 1, -1.84111f, 0.938811f},
};

static void set_biquad(sp_saturator_biquad* q, float b0, float b1, float b2, float a1, float a2)
{
    q->b0 = b0;
    q->b1 = b1;
    q->b2 = b2;
    q->a1 = a1;
    q->a2 = a2;
    q->s1 = q->s2 = 0;
}

static float run_biquad(sp_saturator_biquad* q, float x)
{
    const float y = q->b0 * x + q->s1;
    /* Needs s2 as the previous sample left it, so it comes before the update of s2. */
    q->s1 = q->b1 * x - q->a1 * y + q->s2;
    q->s2 = q->b2 * x - q->a2 * y;
    return y;
}

static float run_lowpass(sp_saturator_biquad* sections, float x)
{
    for (int i = 0; i < 6; ++i) x = run_biquad(&sections[i], x);
    return x;
}

int sp_saturator_create(sp_saturator** p)
{
    *p = (sp_saturator*)malloc(sizeof(sp_saturator));
    return 1;
}

int sp_saturator_destroy(sp_saturator** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_saturator_init(sp_data* sp, sp_saturator* p)
{
    const float k = 2.0f * 8.0f * (float)sp->sampleRate;
    const float d = k + 31.415926f;
    p->drive = 1;
    p->dc_offset = 0;
    /* b0 + b1 + b2 is 0, so a constant, such as dc_offset leaves after the shaper, dies away. At
       48000 Hz k is 768000 and b0 about 0.99996. */
    for (int i = 0; i < 2; ++i) set_biquad(&p->highpass[i], k / d, 0, -k / d, 62.831852f / d, (31.415926f - k) / d);
    for (int i = 0; i < 6; ++i) {
        const float* c = LOWPASS[i];
        set_biquad(&p->upsample[i], c[0], c[1], c[2], c[3], c[4]);
        set_biquad(&p->downsample[i], c[0], c[1], c[2], c[3], c[4]);
    }
    return 1;
}

static int saturator_compute_unguarded(sp_data* sp, sp_saturator* p, float* in, float* out)
{
    (void)sp;
    float y = 0;
    for (int step = 0; step < 8; ++step) {
        /* The factor 8 makes up for the seven zeros that follow each sample: 0.5 at a drive of 1
           enters as 4, 0, 0 and so on. */
        const float x = step == 0 ? p->drive * *in * 8.0f : 0.0f;
        const float u = run_lowpass(p->upsample, x) + p->dc_offset;
        float v = (float)((double)u / (fabs((double)u) + 1.0));
        v = run_biquad(&p->highpass[1], run_biquad(&p->highpass[0], v));
        /* Every step must run to carry the filter's state on, though only the last y is kept. */
        y = run_lowpass(p->downsample, v);
    }
    *out = y;
    return 1;
}

int sp_saturator_compute(sp_data* sp, sp_saturator* p, float* in, float* out)
{
    const sp_saturator saved = *p;
    const int result = saturator_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}
