#include "Tonewright/Native/DSP/sp_bal.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

int sp_bal_create(sp_bal** p)
{
    *p = (sp_bal*)malloc(sizeof(sp_bal));
    return 1;
}

int sp_bal_destroy(sp_bal** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_bal_init(sp_data* sp, sp_bal* p)
{
    p->half_power_freq = 10;
    const double k = 2.0 - cos((double)(float)(SP_TWO_PI * (double)p->half_power_freq / (double)sp->sampleRate));
    p->c2 = (float)(k - sqrt(k * k - 1.0));
    p->c1 = 1.0f - p->c2;
    p->signal_power = 0;
    p->comparator_power = 0;
    p->gain = 0;
    return 1;
}

int sp_bal_compute(sp_data* sp, sp_bal* p, float* sig, float* comp, float* out)
{
    (void)sp;
    const float s = *sig;
    const float c = *comp;
    /* A power decayed below the normal range never reaches 0 and would overflow the gain: it
       takes the no-signal branch instead. */
    if (p->signal_power < FLT_MIN) p->signal_power = 0;
    p->signal_power = p->c1 * s * s + p->c2 * p->signal_power;
    p->comparator_power = p->c1 * c * c + p->c2 * p->comparator_power;
    const float g = p->signal_power == 0 ? sqrtf(p->comparator_power)
                                         : sqrtf(p->comparator_power / p->signal_power);
    *out = p->gain * s;
    p->gain = g;
    return 1;
}

int sp_bal_compute_block(sp_data* sp, sp_bal* p, const float* sig, const float* comp, float* out, int n)
{
    (void)sp;
    const float c1 = p->c1;
    const float c2 = p->c2;
    float signal_power = p->signal_power;
    float comparator_power = p->comparator_power;
    float gain = p->gain;
    for (int i = 0; i < n; ++i) {
        const float s = sig[i];
        const float c = comp[i];
        if (signal_power < FLT_MIN) signal_power = 0;
        signal_power = c1 * s * s + c2 * signal_power;
        comparator_power = c1 * c * c + c2 * comparator_power;
        const float g = signal_power == 0 ? sqrtf(comparator_power) : sqrtf(comparator_power / signal_power);
        out[i] = gain * s;
        gain = g;
    }
    p->signal_power = signal_power;
    p->comparator_power = comparator_power;
    p->gain = gain;
    return 1;
}
