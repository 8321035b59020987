/*
 * Filters one channel through a second-order section whose coefficients come from freq, gain, q
 * and mode. Both compute paths first call update, which rebuilds the coefficients when freq, gain
 * or q differs from its last_ copy, then run the difference equation on two past inputs and two
 * past outputs. sp_pareq_init must run before either, since creation leaves the memory unset. The
 * one-sample and block paths use the same arithmetic and treat a result that is not finite alike.
 */
#include "Tonewright/Native/DSP/sp_pareq.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_time.h"

int sp_pareq_create(sp_pareq** p)
{
    *p = (sp_pareq*)malloc(sizeof(sp_pareq));
    return 1;
}

int sp_pareq_destroy(sp_pareq** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_pareq_init(sp_data* sp, sp_pareq* p)
{
    p->freq = 1000;
    p->gain = 1;
    p->q = 0.707f;
    p->mode = 0;
    p->x1 = p->x2 = p->y1 = p->y2 = 0;
    /* The defaults above all differ from -1, so the first update replaces the zero coefficients
       set below. */
    p->last_freq = p->last_gain = p->last_q = -1;
    p->b0 = p->b1 = p->b2 = p->a1 = p->a2 = 0;
    p->two_pi_over_sr = (float)(SP_TWO_PI / (double)sp->sampleRate);
    return 1;
}

static void coefficients(sp_pareq* p)
{
    const double q = p->q < SP_PAREQ_MIN_Q ? (double)SP_PAREQ_MIN_Q : (double)p->q;
    const double w = (double)(p->freq * p->two_pi_over_sr);
    const double gain = (double)p->gain;
    const int mode = sp_trunc_i32(p->mode);
    double b0, b1, b2, a0, a1, a2;
    if (mode == 1 || mode == 2) {
        /* The high shelf is the low shelf mirrored in frequency: w becomes pi - w and the odd
           coefficients change sign. In mode 1 the b terms sum to 4 * gain * kk and the a terms to
           4 * kk, so the response at 0 Hz is gain. */
        const double k = mode == 1 ? tan(w / 2.0) : tan((SP_PI - w) / 2.0);
        const double kk = k * k;
        const double vkk = gain * kk;
        const double s = sqrt(2.0 * gain);
        const double sign = mode == 1 ? 1.0 : -1.0;
        b0 = 1.0 + s * k + vkk;
        b1 = sign * 2.0 * (vkk - 1.0);
        b2 = 1.0 - s * k + vkk;
        a0 = 1.0 + k / q + kk;
        a1 = sign * 2.0 * (kk - 1.0);
        a2 = 1.0 - k / q + kk;
    } else {
        const double k = tan(w / 2.0);
        const double kk = k * k;
        /* Only the numerator's middle term carries gain, so at gain 1 both polynomials match and
           the signal passes unchanged. */
        const double g = gain * k / q;
        b0 = 1.0 + g + kk;
        b1 = 2.0 * (kk - 1.0);
        b2 = 1.0 - g + kk;
        a0 = 1.0 + k / q + kk;
        a1 = 2.0 * (kk - 1.0);
        a2 = 1.0 - k / q + kk;
    }
    /* Dividing by a0 here lets the sample loops leave a0 out. */
    p->b0 = (float)(b0 / a0);
    p->b1 = (float)(b1 / a0);
    p->b2 = (float)(b2 / a0);
    p->a1 = (float)(a1 / a0);
    p->a2 = (float)(a2 / a0);
}

static void update(sp_pareq* p)
{
    if (p->freq != p->last_freq || p->gain != p->last_gain || p->q != p->last_q) {
        p->last_freq = p->freq;
        p->last_gain = p->gain;
        p->last_q = p->q;
        coefficients(p);
    }
}

static int pareq_compute_unguarded(sp_data* sp, sp_pareq* p, float* in, float* out)
{
    (void)sp;
    update(p);
    const float x = *in;
    const float y = p->b0 * x + p->b1 * p->x1 + p->b2 * p->x2 - p->a1 * p->y1 - p->a2 * p->y2;
    p->x2 = p->x1;
    p->x1 = x;
    p->y2 = p->y1;
    p->y1 = y;
    *out = y;
    return 1;
}

int sp_pareq_compute(sp_data* sp, sp_pareq* p, float* in, float* out)
{
    /* Copied before update runs, so a restore also brings back the old last_ values and
       coefficients, and the next call derives them again. */
    const sp_pareq saved = *p;
    const int result = pareq_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        if (sp_state_broken(p->x1) | sp_state_broken(p->x2) | sp_state_broken(p->y1) | sp_state_broken(p->y2))
            p->x1 = p->x2 = p->y1 = p->y2 = 0.0f;
        *out = 0.0f;
    }
    return result;
}

/* The state stays in locals; a sample that is not finite is written as 0 and leaves the state as
   it was (cleared when out of bounds), and the record is written back only when some sample was
   kept; else only the state. */
int sp_pareq_compute_block(sp_data* sp, sp_pareq* p, const float* in, float* out, int n)
{
    (void)sp;
    sp_pareq s = *p;
    update(&s);
    const float b0 = s.b0;
    const float b1 = s.b1;
    const float b2 = s.b2;
    const float a1 = s.a1;
    const float a2 = s.a2;
    float x1 = s.x1;
    float x2 = s.x2;
    float y1 = s.y1;
    float y2 = s.y2;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        if (isfinite(y)) {
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[i] = y;
            kept = 1;
        } else {
            if (sp_state_broken(x1) | sp_state_broken(x2) | sp_state_broken(y1) | sp_state_broken(y2))
                x1 = x2 = y1 = y2 = 0.0f;
            out[i] = 0.0f;
        }
    }
    /* With no sample kept, the one-sample path would have restored the old coefficients and last_
       values each time, so here too only the history is stored. */
    if (kept) {
        s.x1 = x1;
        s.x2 = x2;
        s.y1 = y1;
        s.y2 = y2;
        *p = s;
    } else {
        p->x1 = x1;
        p->x2 = x2;
        p->y1 = y1;
        p->y2 = y2;
    }
    return 1;
}
