/*
 * Follows the rectified input with a one-pole smoother and turns the distance between that level
 * and the threshold into a gain of at most 1. Each compute call refreshes changed time constants,
 * updates level, then scales the sample.
 */
#include "Tonewright/Native/DSP/sp_peaklim.h"

#include <math.h>
#include <stdlib.h>

int sp_peaklim_create(sp_peaklim** p)
{
    *p = (sp_peaklim*)malloc(sizeof(sp_peaklim));
    return 1;
}

int sp_peaklim_destroy(sp_peaklim** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_peaklim_init(sp_data* sp, sp_peaklim* p)
{
    (void)sp;
    p->attack = 0.1f;
    p->release = 0.1f;
    p->threshold = 0;
    /* Differs from both defaults, so the first compute derives the coefficients. */
    p->last_attack = p->last_release = -100;
    p->release_b = 1;
    p->release_c = 0;
    p->attack_b = 1;
    p->attack_c = 0;
    p->level = 0;
    return 1;
}

int sp_peaklim_compute(sp_data* sp, sp_peaklim* p, float* in, float* out)
{
    const double sr = (double)sp->sampleRate;
    if (p->attack != p->last_attack) {
        p->last_attack = p->attack;
        p->attack_c = (float)exp(-1.0 / ((double)p->attack * sr));
        p->attack_b = 1.0f - p->attack_c;
    }
    if (p->release != p->last_release) {
        p->last_release = p->release;
        p->release_c = (float)exp(-1.0 / ((double)p->release * sr));
        p->release_b = 1.0f - p->release_c;
    }
    const float x = fabsf(*in);
    p->level += (x > p->level ? p->attack_b : p->release_b) * (x - p->level);
    const float r = powf(10.0f, p->threshold / 20.0f) / p->level;
    float d;
    /* At threshold 0 dB, level 2 gives r = 0.5 and about -6 dB. The cutoff 0.00001 equals -100 dB,
       so both branches meet there. */
    if (r > 0.00001f) {
        d = (float)(20.0 * log10((double)r));
        if (d > 0) d = 0;
    } else {
        d = -100;
    }
    *out = *in * powf(10.0f, d / 20.0f);
    return 1;
}
