/*
 * Pushes each sample through three identical one-pole stages, with the last stage's previous
 * output fed back through tanh and subtracted from the input. Both compute paths share the state
 * in the record, so single calls and blocks can be mixed. The record is allocated uncleared, so
 * init must run before either of them.
 */
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

int sp_lpf18_create(sp_lpf18** p)
{
    *p = (sp_lpf18*)malloc(sizeof(sp_lpf18));
    return 1;
}

int sp_lpf18_destroy(sp_lpf18** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_lpf18_init(sp_data* sp, sp_lpf18* p)
{
    p->cutoff = 1000;
    p->res = 0.8f;
    p->distortion = 2;
    p->y1 = p->y2 = p->y3 = 0;
    p->x_prev = 0;
    p->one_over_sr = 1.0f / (float)sp->sampleRate;
    return 1;
}

/* The coefficients of one run of samples. */
typedef struct lpf18_coefficients {
    float kp, kp1h, kres, value;
} lpf18_coefficients;

static lpf18_coefficients coefficients(const sp_lpf18* p)
{
    lpf18_coefficients k;
    /* Cutoff as a fraction of half the sample rate: 1000 Hz at 44100 gives about 0.045, for which
       the fit puts kp near -0.914. */
    const float kfcn = 2.0f * p->cutoff * p->one_over_sr;
    const float kp = ((-2.7528f * kfcn + 3.0429f) * kfcn + 1.718f) * kfcn - 0.9984f;
    k.kp = kp > SP_LPF18_MAX_KP ? SP_LPF18_MAX_KP : kp;
    const float kp1 = k.kp + 1.0f;
    /* Half of 1 + kp gives each stage unit gain for a constant input, where y · (1 + kp) = 2 ·
       kp1h · x. */
    k.kp1h = 0.5f * kp1;
    k.kres = p->res * (((-2.7079f * kp1 + 10.963f) * kp1 - 14.934f) * kp1 + 8.4974f);
    k.value = 1.0f + p->distortion * (1.5f + 2.0f * p->res * (1.0f - kfcn));
    return k;
}

static int lpf18_compute_unguarded(sp_data* sp, sp_lpf18* p, float* in, float* out)
{
    (void)sp;
    const lpf18_coefficients k = coefficients(p);
    const float x = *in - tanhf(k.kres * p->y3);
    const float y1 = k.kp1h * (x + p->x_prev) - k.kp * p->y1;
    const float y2 = k.kp1h * (y1 + p->y1) - k.kp * p->y2;
    const float y3 = k.kp1h * (y2 + p->y2) - k.kp * p->y3;
    *out = tanhf(y3 * k.value);
    /* Stored only now, because stages 2 and 3 need the previous outputs of the stages before them. */
    p->y1 = y1;
    p->y2 = y2;
    p->y3 = y3;
    p->x_prev = x;
    return 1;
}

int sp_lpf18_compute(sp_data* sp, sp_lpf18* p, float* in, float* out)
{
    const int result = lpf18_compute_unguarded(sp, p, in, out);
    /* y3 is tested too, since tanhf turns an infinite y3 into 1 or -1 and the output alone would
       not show it. */
    if (!isfinite(p->y3) || !isfinite(*out)) {
        p->y1 = p->y2 = p->y3 = p->x_prev = 0;
        *out = 0.0f;
    }
    return result;
}

/* The parameters are fixed within a block, so the fitted coefficients are formed once. */
int sp_lpf18_compute_block(sp_data* sp, sp_lpf18* p, const float* in, float* out, int n)
{
    (void)sp;
    const lpf18_coefficients k = coefficients(p);
    const float kp = k.kp, kp1h = k.kp1h, kres = k.kres, value = k.value;
    float y1 = p->y1, y2 = p->y2, y3 = p->y3;
    float x_prev = p->x_prev;
    for (int i = 0; i < n; ++i) {
        const float x = in[i] - tanhf(kres * y3);
        const float n1 = kp1h * (x + x_prev) - kp * y1;
        const float n2 = kp1h * (n1 + y1) - kp * y2;
        const float n3 = kp1h * (n2 + y2) - kp * y3;
        const float o = tanhf(n3 * value);
        if (isfinite(n3) && isfinite(o)) {
            y1 = n1;
            y2 = n2;
            y3 = n3;
            x_prev = x;
            out[i] = o;
        } else {
            /* The next sample starts from a silent filter, so one bad input does not carry through
               the rest of the block. */
            y1 = y2 = y3 = x_prev = 0;
            out[i] = 0.0f;
        }
    }
    p->y1 = y1;
    p->y2 = y2;
    p->y3 = y3;
    p->x_prev = x_prev;
    return 1;
}
