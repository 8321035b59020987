#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_lingroup_run.h"
#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"

/* The resonance in use: without drive the loop is linear and oscillates at 2 with nothing to hold
   it, so there it is at most SP_WPKORG35_MAX_LINEAR_RES; the saturator holds the loop at any
   resonance (NaN stays). */
static float resonance(const sp_wpkorg35* p)
{
    return p->drive <= 0 && p->res > SP_WPKORG35_MAX_LINEAR_RES ? SP_WPKORG35_MAX_LINEAR_RES : p->res;
}

static void update(sp_data* sp, sp_wpkorg35* p, float res)
{
    const float sr = (float)sp->sampleRate;
    const float T = 1.0f / sr;
    const float wd = (float)SP_TWO_PI * p->cutoff;
    const float wa = (2.0f / T) * tanf(sp_tan_arg(wd * T / 2.0f));
    const float g = wa * T / 2.0f;
    const float G = g / (1.0f + g);
    p->lp1_coef = p->lp2_coef = p->hp_coef = G;
    p->lp2_fb_coef = (res - res * G) / (1.0f + g);
    p->hp_fb_coef = -1.0f / (1.0f + g);
    p->loop_gain = 1.0f / (1.0f - res * G + res * G * G);
}

int sp_wpkorg35_create(sp_wpkorg35** p)
{
    *p = (sp_wpkorg35*)malloc(sizeof(sp_wpkorg35));
    return 1;
}

int sp_wpkorg35_destroy(sp_wpkorg35** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_wpkorg35_init(sp_data* sp, sp_wpkorg35* p)
{
    p->lp1_coef = 1;
    p->lp1_state = 0;
    p->lp2_coef = 1;
    p->lp2_fb_coef = 1;
    p->lp2_state = 0;
    p->hp_state = 0;
    p->loop_gain = 0;
    p->cutoff = 1000;
    p->res = 1;
    p->drive = 0;
    p->last_cutoff = 1000;
    p->last_res = 1;
    sp_lingroup_clear(&p->terms);
    update(sp, p, 1);
    return 1;
}

/* The coefficients of one sample of the loop, in double. */
typedef struct korg_coefficients {
    double lp1, lp2, lp2_fb, hp, hp_fb, loop_gain, res, inv_res, drive;
} korg_coefficients;

static korg_coefficients coefficients(const sp_wpkorg35* p, float res)
{
    korg_coefficients c;
    c.lp1 = p->lp1_coef;
    c.lp2 = p->lp2_coef;
    c.lp2_fb = p->lp2_fb_coef;
    c.hp = p->hp_coef;
    c.hp_fb = p->hp_fb_coef;
    c.loop_gain = p->loop_gain;
    c.res = res;
    c.inv_res = res > 0 ? 1.0 / (double)res : 0.0;
    c.drive = p->drive;
    return c;
}

/* One sample: the output, and the state after it in next (which may be s). The saturator takes
   its argument in single precision, as tanhf is much cheaper than tanh. */
static inline double korg_step(const korg_coefficients* c, const double s[3], double x, double next[3], int drive)
{
    double v = (x - s[0]) * c->lp1;
    const double y1 = v + s[0];
    const double lp1 = y1 + v;
    double u = c->loop_gain * (y1 + s[2] * c->hp_fb + s[1] * c->lp2_fb);
    if (drive) u = tanhf((float)(c->drive * u));
    v = (u - s[1]) * c->lp2;
    double y = v + s[1];
    const double lp2 = y + v;
    y = y * c->res;
    v = (y - s[2]) * c->hp;
    next[2] = v + (v + s[2]);
    next[1] = lp2;
    next[0] = lp1;
    return c->res > 0 ? y * c->inv_res : y;
}

static double korg_linear_step(const void* c, const double s[3], double x, double next[3])
{
    return korg_step((const korg_coefficients*)c, s, x, next, 0);
}

/* Samples from .. to - 1 one at a time: a sample that is not finite is written as 0 and clears
   the state. */
static inline void korg_serial(const korg_coefficients* c, const double* x, float* out, int from, int to,
                               double s[3])
{
    const int drive = c->drive > 0;
    for (int i = from; i < to; ++i) {
        double next[3];
        const float o = (float)korg_step(c, s, x[i], next, drive);
        if (isfinite(o)) {
            s[0] = next[0], s[1] = next[1], s[2] = next[2];
            out[i] = o;
        } else {
            s[0] = s[1] = s[2] = 0.0;
            out[i] = 0.0f;
        }
    }
}

static void prepare(sp_data* sp, sp_wpkorg35* p, float res)
{
    if (p->cutoff != p->last_cutoff || res != p->last_res) update(sp, p, res);
    p->last_cutoff = p->cutoff;
    p->last_res = res;
}

int sp_wpkorg35_compute(sp_data* sp, sp_wpkorg35* p, float* in, float* out)
{
    const float res = resonance(p);
    prepare(sp, p, res);
    const korg_coefficients c = coefficients(p, res);
    double s[3] = {p->lp1_state, p->lp2_state, p->hp_state};
    const double x = *in;
    korg_serial(&c, &x, out, 0, 1, s);
    p->lp1_state = s[0];
    p->lp2_state = s[1];
    p->hp_state = s[2];
    return 1;
}

#define KORG_CHUNK 128

/* The inputs go through a copy in double, a chunk at a time (in and out may be the same buffer);
   without drive, whole groups of eight when `wide`, the rest one sample at a time. */
static inline __attribute__((always_inline)) void korg_block(sp_wpkorg35* p, const korg_coefficients* c,
                                                           const float* in, float* out, int n, int wide)
{
    double x[KORG_CHUNK];
    double s[3] = {p->lp1_state, p->lp2_state, p->hp_state};
    for (int at = 0; at < n; at += KORG_CHUNK) {
        const int len = n - at < KORG_CHUNK ? n - at : KORG_CHUNK;
        sp_lingroup_widen(x, in + at, len);
        const int done = wide ? sp_lingroup_run(&p->terms, x, out + at, len, 1.0, INFINITY, INFINITY, s) : 0;
        korg_serial(c, x, out + at, done, len, s);
    }
    p->lp1_state = s[0];
    p->lp2_state = s[1];
    p->hp_state = s[2];
}

static void korg_block_baseline(sp_wpkorg35* p, const korg_coefficients* c, const float* in, float* out, int n)
{
    korg_block(p, c, in, out, n, 0);
}

#if defined(SP_SIMD_AVX2)
static SP_AVX2 void korg_block_avx2(sp_wpkorg35* p, const korg_coefficients* c, const float* in, float* out, int n)
{
    korg_block(p, c, in, out, n, 1);
}
#endif

int sp_wpkorg35_compute_block(sp_data* sp, sp_wpkorg35* p, const float* in, float* out, int n)
{
    if (n <= 0) return 1;
    const float res = resonance(p);
    prepare(sp, p, res);
    const korg_coefficients c = coefficients(p, res);
#if defined(SP_SIMD_AVX2)
    if (c.drive <= 0 && sp_simd_avx2()) {
        const double key[8] = {c.lp1, c.lp2, c.lp2_fb, c.hp, c.hp_fb, c.loop_gain, c.res, c.inv_res};
        if (sp_lingroup_form(&p->terms, key, 8, korg_linear_step, &c)) {
            korg_block_avx2(p, &c, in, out, n);
            return 1;
        }
    }
#endif
    korg_block_baseline(p, &c, in, out, n);
    return 1;
}
