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

/* The gains of one setting, as every sample computes them. */
typedef struct dist_gains {
    float g, pos, neg, h;
} dist_gains;

static dist_gains dist_gains_of(const sp_dist* p)
{
    dist_gains k;
    k.g = (float)((double)p->pregain * 6.5536);
    k.pos = (float)((double)p->positive_shape * 4.096);
    k.neg = (float)((double)p->negative_shape * 4.096);
    k.h = (float)((double)p->postgain * 0.61035156 * 0.5);
    return k;
}

/* One sample; 0 for a result that is not finite. */
static inline float dist_sample(const dist_gains* k, float x)
{
    const float g = k->g, pos = k->pos, neg = k->neg, h = k->h;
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
    const float out = (float)y;
    return isfinite(out) ? out : 0.0f;
}

int sp_dist_compute(sp_data* sp, sp_dist* p, float* in, float* out)
{
    (void)sp;
    const dist_gains k = dist_gains_of(p);
    *out = dist_sample(&k, *in);
    return 1;
}

int sp_dist_compute_block(sp_data* sp, sp_dist* p, const float* in, float* out, int n)
{
    (void)sp;
    const dist_gains k = dist_gains_of(p);
    for (int i = 0; i < n; ++i) out[i] = dist_sample(&k, in[i]);
    return 1;
}
