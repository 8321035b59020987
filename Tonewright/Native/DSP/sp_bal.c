#include "Tonewright/Native/DSP/sp_bal.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"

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

/* Four samples at a time: the powers one after another (the recursion), then the four gains in
   one pass, whose divisions and square roots overlap the next four samples' recursion. A power
   below FLT_MIN counts as 0 in the next sample's sum: c2 times it or c2 times 0 is chosen after
   the multiplication, which keeps the flush off the recursion's path. */
int sp_bal_compute_block(sp_data* sp, sp_bal* p, const float* sig, const float* comp, float* out, int n)
{
    const float c1 = p->c1;
    const float c2 = p->c2;
    const float flushed = c2 * 0.0f;
    float signal_power = p->signal_power;
    float comparator_power = p->comparator_power;
    float gain = p->gain;
    int i = 0;
    (void)sp;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        /* Registers, not an array: four scalar stores read back as one vector would stall. */
        float sp0, sp1, sp2, sp3, cp0, cp1, cp2, cp3;
#define SP_BAL_STEP(k)                                                                              \
    do {                                                                                            \
        const float c = comp[i + k];                                                                \
        const float kept = c2 * signal_power;                                                       \
        const float s = sig[i + k];                                                                 \
        signal_power = c1 * s * s + (signal_power < FLT_MIN ? flushed : kept);                      \
        comparator_power = c1 * c * c + c2 * comparator_power;                                      \
        sp##k = signal_power;                                                                       \
        cp##k = comparator_power;                                                                   \
    } while (0)
        SP_BAL_STEP(0);
        SP_BAL_STEP(1);
        SP_BAL_STEP(2);
        SP_BAL_STEP(3);
#undef SP_BAL_STEP
        {
            const __m128 sp4 = _mm_setr_ps(sp0, sp1, sp2, sp3);
            const __m128 cp4 = _mm_setr_ps(cp0, cp1, cp2, cp3);
            const __m128 none = _mm_cmpeq_ps(sp4, _mm_setzero_ps());
            const __m128 g = _mm_sqrt_ps(sp_select4(none, cp4, _mm_div_ps(cp4, sp4)));
            /* Each sample takes the gain of the one before it. */
            const __m128 before = _mm_move_ss(_mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(gain));
            _mm_storeu_ps(out + i, _mm_mul_ps(before, _mm_loadu_ps(sig + i)));
            gain = _mm_cvtss_f32(_mm_shuffle_ps(g, g, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
#endif
    for (; i < n; ++i) {
        const float s = sig[i];
        const float c = comp[i];
        const float kept = c2 * signal_power;
        signal_power = c1 * s * s + (signal_power < FLT_MIN ? flushed : kept);
        comparator_power = c1 * c * c + c2 * comparator_power;
        out[i] = gain * s;
        gain = signal_power == 0 ? sqrtf(comparator_power) : sqrtf(comparator_power / signal_power);
    }
    p->signal_power = signal_power;
    p->comparator_power = comparator_power;
    p->gain = gain;
    return 1;
}
