#include "Tonewright/Native/DSP/sp_hilbert.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

int sp_hilbert_create(sp_hilbert** p)
{
    *p = (sp_hilbert*)malloc(sizeof(sp_hilbert));
    return 1;
}

int sp_hilbert_destroy(sp_hilbert** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_hilbert_init(sp_data* sp, sp_hilbert* p)
{
    static const double poles[12] = {0.3609, 2.7412, 11.1573, 44.7581, 179.6242, 798.4578,
                                     1.2524, 5.5671, 22.3423, 89.6271, 364.7914, 2770.1114};
    for (int j = 0; j < 12; ++j) {
        const double pole = poles[j] * 15.0;
        const double rc = 1.0 / (SP_TWO_PI * pole);
        const double alpha = (1.0 / rc) * 0.5 / (double)sp->sampleRate;
        p->coef[j] = (float)(-(1.0 - alpha) / (1.0 + alpha));
        p->x1[j] = 0;
        p->y1[j] = 0;
    }
    return 1;
}

/* Six first-order all-pass sections from index first. */
static float chain(sp_hilbert* p, int first, float x)
{
    for (int j = first; j < first + 6; ++j) {
        const float y = p->coef[j] * (x - p->y1[j]) + p->x1[j];
        p->x1[j] = x;
        p->y1[j] = y;
        x = y;
    }
    return x;
}

int sp_hilbert_compute(sp_data* sp, sp_hilbert* p, float* in, float* out1, float* out2)
{
    (void)sp;
    const float first = chain(p, 0, *in);
    *out1 = chain(p, 6, *in);
    *out2 = first;
    return 1;
}
