#include "Tonewright/Native/DSP/sp_bal.h"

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
    p->signal_power = p->c1 * s * s + p->c2 * p->signal_power;
    p->comparator_power = p->c1 * c * c + p->c2 * p->comparator_power;
    const float g = p->signal_power == 0 ? sqrtf(p->comparator_power)
                                         : sqrtf(p->comparator_power / p->signal_power);
    *out = p->gain * s;
    p->gain = g;
    return 1;
}
