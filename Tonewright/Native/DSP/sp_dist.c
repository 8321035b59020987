#include "Tonewright/Native/DSP/sp_dist.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

int sp_dist_create(sp_dist** p)
{
    *p = (sp_dist*)malloc(sizeof(sp_dist));
    return 1;
}

int sp_dist_destroy(sp_dist** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_dist_init(sp_data* sp, sp_dist* p)
{
    (void)sp;
    p->pregain = 2;
    p->postgain = 0.5f;
    p->positive_shape = 0;
    p->negative_shape = 0;
    return 1;
}

static int dist_compute_unguarded(sp_data* sp, sp_dist* p, float* in, float* out)
{
    (void)sp;
    const float g = (float)((double)p->pregain * 6.5536);
    const float pos = (float)((double)p->positive_shape * 4.096);
    const float neg = (float)((double)p->negative_shape * 4.096);
    const float h = (float)((double)p->postgain * 0.61035156 * 0.5);
    const float x = *in;
    const double xg = (double)(x * g);
    double y = (exp((double)(x * (g + pos))) - exp((double)(x * (neg - g)))) / cosh(xg) * (double)h;
    if (!isfinite(y)) {
        /* The exponentials overflowed for a large |x * g|: the same quotient with numerator and
           denominator divided by exp(|x * g|). */
        const double e = exp(-2.0 * fabs(xg));
        const double xp = (double)(x * pos);
        const double xn = (double)(x * neg);
        y = xg >= 0 ? 2.0 * (exp(xp) - exp(xn) * e) / (1.0 + e) : 2.0 * (exp(xp) * e - exp(xn)) / (e + 1.0);
        y *= (double)h;
    }
    *out = (float)y;
    return 1;
}

int sp_dist_compute(sp_data* sp, sp_dist* p, float* in, float* out)
{
    const sp_dist saved = *p;
    const int result = dist_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}
