/*
 * Runs a signal through one shared second-order section, whose five coefficients decide between
 * low-pass, high-pass, band-pass and band-reject. A compute call refreshes the coefficients when a
 * control field has changed, runs the section over its two delays, and puts the record back if the
 * output is not finite. The block calls do the same work on a local copy and write it back at the
 * end. Init must come before the first compute, since create leaves the fields unset, and it also
 * fixes the sample rate in use.
 */
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

static const double SQRT2 = 1.4142135623730951;

/* The shared second-order section: t = in - C4*d1 - C5*d2; y = C1*t + C2*d1 + C3*d2. */
static float run_section(const float* c, float* d1, float* d2, float in)
{
    /* d1 is the t of the sample before and d2 the one before that. Both sums need the old delays,
       so the shift comes after y, and d2 takes d1 before d1 takes t. */
    const float t = in - c[3] * *d1 - c[4] * *d2;
    const float y = c[0] * t + c[1] * *d1 + c[2] * *d2;
    *d2 = *d1;
    *d1 = t;
    return y;
}

static void init_lowhigh(sp_data* sp, sp_butlp* p)
{
    p->freq = 1000;
    /* A freq of 0 returns before the cache test, so this 0 never matches there and the first
       sample that is filtered computes its coefficients. */
    p->last_freq = 0;
    for (int i = 0; i < 5; ++i) p->coef[i] = 0;
    p->delay1 = p->delay2 = 0;
    p->pi_over_sr = (float)(SP_PI / (double)sp->sampleRate);
}

static void init_band(sp_data* sp, sp_butbp* p, float bw)
{
    p->freq = 1000;
    p->bw = bw;
    p->last_freq = p->last_bw = 0;
    for (int i = 0; i < 5; ++i) p->coef[i] = 0;
    p->delay1 = p->delay2 = 0;
    p->pi_over_sr = (float)(SP_PI / (double)sp->sampleRate);
    p->two_pi_over_sr = (float)(SP_TWO_PI / (double)sp->sampleRate);
}

/* Low-pass (high = 0) and high-pass (high = 1) coefficients. */
static void lowhigh_coefficients(sp_butlp* p, int high)
{
    /* Callers return on freq <= 0, which keeps 1 / t from dividing by 0. At a quarter of the
       sample rate t is 1 and c1 is 1 / 3.4142 = 0.2929, so the low-pass set is 0.2929, 0.5858,
       0.2929, 0, 0.1716, which passes a constant input at gain 1. */
    const double t = tan((double)sp_tan_arg(p->freq * p->pi_over_sr));
    /* The high-pass takes tan in place of its inverse and turns the signs of C2 and C4, which puts
       the double zero at 0 Hz instead of half the sample rate. */
    const double c = high ? t : 1.0 / t;
    const double c1 = 1.0 / (1.0 + SQRT2 * c + c * c);
    p->coef[0] = (float)c1;
    p->coef[1] = (float)((high ? -2.0 : 2.0) * c1);
    p->coef[2] = (float)c1;
    p->coef[3] = (float)((high ? 2.0 * (c * c - 1.0) : 2.0 * (1.0 - c * c)) * c1);
    p->coef[4] = (float)((1.0 - SQRT2 * c + c * c) * c1);
}

static void update_lowhigh(sp_butlp* p, int high)
{
    if (p->freq != p->last_freq) {
        p->last_freq = p->freq;
        lowhigh_coefficients(p, high);
    }
}

static int compute_lowhigh(sp_butlp* p, float* in, float* out, int high)
{
    /* The delays and coefficients stay as they are while the output is silent, so raising freq
       again resumes from the old state. */
    if (p->freq <= 0) {
        *out = 0;
        return 1;
    }
    update_lowhigh(p, high);
    *out = run_section(p->coef, &p->delay1, &p->delay2, *in);
    return 1;
}

/* Band-pass (reject = 0) and band-reject (reject = 1) coefficients. */
static void band_coefficients(sp_butbp* p, int reject)
{
    const double t = tan((double)sp_tan_arg(p->bw * p->pi_over_sr));
    /* d / 2 is the cosine of the centre's angle per sample. With freq and bw both a quarter of the
       sample rate, d is 0 and t is 1: the band-pass set is 0.5, 0, -0.5, 0, 0, with gain 1 at the
       centre and 0 at 0 Hz. */
    const double d = 2.0 * cos((double)(p->freq * p->two_pi_over_sr));
    /* C1 equals C3 and C2 equals C4 here: the zeros sit on the unit circle at the centre, which is
       cancelled, while a constant input keeps gain 1. */
    if (reject) {
        const double c1 = 1.0 / (1.0 + t);
        p->coef[0] = (float)c1;
        p->coef[1] = (float)(-d * c1);
        p->coef[2] = (float)c1;
        p->coef[3] = (float)(-d * c1);
        p->coef[4] = (float)((1.0 - t) * c1);
    } else {
        const double c = 1.0 / t;
        const double c1 = 1.0 / (1.0 + c);
        p->coef[0] = (float)c1;
        p->coef[1] = 0;
        p->coef[2] = (float)-c1;
        p->coef[3] = (float)(-c * d * c1);
        p->coef[4] = (float)((c - 1.0) * c1);
    }
}

static void update_band(sp_butbp* p, int reject)
{
    if (p->freq != p->last_freq || p->bw != p->last_bw) {
        p->last_freq = p->freq;
        p->last_bw = p->bw;
        band_coefficients(p, reject);
    }
}

static int compute_band(sp_butbp* p, float* in, float* out, int reject)
{
    /* Only bw is tested, because freq goes into cos alone, where 0 and negative values are
       defined. */
    if (p->bw <= 0) {
        *out = 0;
        return 1;
    }
    update_band(p, reject);
    *out = run_section(p->coef, &p->delay1, &p->delay2, *in);
    return 1;
}

/* The section over a block with the state in locals. A sample that is not finite is written as 0
   and leaves the state as it was, cleared when out of bounds; returns whether any sample was
   kept. */
static int run_block(const float* c, float* d1, float* d2, const float* in, float* out, int n)
{
    const float c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4];
    float s1 = *d1;
    float s2 = *d2;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        /* in[i] is read before out[i] is written, so both may be one buffer. s1 and s2 wait for
           the test on y; a t that is not finite makes y so too, so one test covers both. */
        const float t = in[i] - c3 * s1 - c4 * s2;
        const float y = c0 * t + c1 * s1 + c2 * s2;
        if (isfinite(y)) {
            s2 = s1;
            s1 = t;
            out[i] = y;
            kept = 1;
        } else {
            /* A bad input leaves good delays alone, and the next sample goes on from them. Broken
               delays would spoil the following samples too, so both are cleared together. */
            if (sp_state_broken(s1) | sp_state_broken(s2)) s1 = s2 = 0.0f;
            out[i] = 0.0f;
        }
    }
    *d1 = s1;
    *d2 = s2;
    return kept;
}

static void silence(float* out, int n)
{
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

/* The record (new coefficients included) is written back only when some sample was kept, as the
   one-sample guard would leave it; else only the state, which a broken sample may have cleared. */
static int block_lowhigh(sp_butlp* p, const float* in, float* out, int n, int high)
{
    if (p->freq <= 0) {
        silence(out, n);
        return 1;
    }
    /* The copy takes the new last_freq along with the coefficients. If no sample is kept, or n is
       0, the record still holds the old last_freq and the next call computes them again. */
    sp_butlp s = *p;
    update_lowhigh(&s, high);
    if (run_block(s.coef, &s.delay1, &s.delay2, in, out, n)) {
        *p = s;
    } else {
        p->delay1 = s.delay1;
        p->delay2 = s.delay2;
    }
    return 1;
}

static int block_band(sp_butbp* p, const float* in, float* out, int n, int reject)
{
    if (p->bw <= 0) {
        silence(out, n);
        return 1;
    }
    sp_butbp s = *p;
    update_band(&s, reject);
    if (run_block(s.coef, &s.delay1, &s.delay2, in, out, n)) {
        *p = s;
    } else {
        p->delay1 = s.delay1;
        p->delay2 = s.delay2;
    }
    return 1;
}

int sp_butlp_create(sp_butlp** p)
{
    *p = (sp_butlp*)malloc(sizeof(sp_butlp));
    return 1;
}

int sp_butlp_destroy(sp_butlp** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_butlp_init(sp_data* sp, sp_butlp* p)
{
    init_lowhigh(sp, p);
    return 1;
}

static int butlp_compute_unguarded(sp_data* sp, sp_butlp* p, float* in, float* out)
{
    (void)sp;
    return compute_lowhigh(p, in, out, 0);
}

int sp_butlp_compute(sp_data* sp, sp_butlp* p, float* in, float* out)
{
    /* The whole record is saved, since the unguarded step may replace the coefficients as well as
       the delays. After a put-back the saved delays are tested too: if they were already out of
       bounds, both go to 0 so that later samples can recover. */
    const sp_butlp saved = *p;
    const int result = butlp_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        if (sp_state_broken(p->delay1) | sp_state_broken(p->delay2)) p->delay1 = p->delay2 = 0.0f;
        *out = 0.0f;
    }
    return result;
}

int sp_buthp_create(sp_buthp** p)
{
    return sp_butlp_create(p);
}

int sp_buthp_destroy(sp_buthp** p)
{
    return sp_butlp_destroy(p);
}

int sp_buthp_init(sp_data* sp, sp_buthp* p)
{
    init_lowhigh(sp, p);
    return 1;
}

static int buthp_compute_unguarded(sp_data* sp, sp_buthp* p, float* in, float* out)
{
    (void)sp;
    return compute_lowhigh(p, in, out, 1);
}

int sp_buthp_compute(sp_data* sp, sp_buthp* p, float* in, float* out)
{
    const sp_buthp saved = *p;
    const int result = buthp_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        if (sp_state_broken(p->delay1) | sp_state_broken(p->delay2)) p->delay1 = p->delay2 = 0.0f;
        *out = 0.0f;
    }
    return result;
}

int sp_butbp_create(sp_butbp** p)
{
    *p = (sp_butbp*)malloc(sizeof(sp_butbp));
    return 1;
}

int sp_butbp_destroy(sp_butbp** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_butbp_init(sp_data* sp, sp_butbp* p)
{
    init_band(sp, p, 10);
    return 1;
}

static int butbp_compute_unguarded(sp_data* sp, sp_butbp* p, float* in, float* out)
{
    (void)sp;
    return compute_band(p, in, out, 0);
}

int sp_butbp_compute(sp_data* sp, sp_butbp* p, float* in, float* out)
{
    const sp_butbp saved = *p;
    const int result = butbp_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        if (sp_state_broken(p->delay1) | sp_state_broken(p->delay2)) p->delay1 = p->delay2 = 0.0f;
        *out = 0.0f;
    }
    return result;
}

int sp_butbr_create(sp_butbr** p)
{
    return sp_butbp_create(p);
}

int sp_butbr_destroy(sp_butbr** p)
{
    return sp_butbp_destroy(p);
}

int sp_butbr_init(sp_data* sp, sp_butbr* p)
{
    init_band(sp, p, 1000);
    return 1;
}

static int butbr_compute_unguarded(sp_data* sp, sp_butbr* p, float* in, float* out)
{
    (void)sp;
    return compute_band(p, in, out, 1);
}

int sp_butbr_compute(sp_data* sp, sp_butbr* p, float* in, float* out)
{
    const sp_butbr saved = *p;
    const int result = butbr_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        if (sp_state_broken(p->delay1) | sp_state_broken(p->delay2)) p->delay1 = p->delay2 = 0.0f;
        *out = 0.0f;
    }
    return result;
}

int sp_butlp_compute_block(sp_data* sp, sp_butlp* p, const float* in, float* out, int n)
{
    (void)sp;
    return block_lowhigh(p, in, out, n, 0);
}

int sp_buthp_compute_block(sp_data* sp, sp_buthp* p, const float* in, float* out, int n)
{
    (void)sp;
    return block_lowhigh(p, in, out, n, 1);
}

int sp_butbp_compute_block(sp_data* sp, sp_butbp* p, const float* in, float* out, int n)
{
    (void)sp;
    return block_band(p, in, out, n, 0);
}

int sp_butbr_compute_block(sp_data* sp, sp_butbr* p, const float* in, float* out, int n)
{
    (void)sp;
    return block_band(p, in, out, n, 1);
}
