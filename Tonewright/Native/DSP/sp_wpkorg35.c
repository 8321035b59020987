#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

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
    update(sp, p, 1);
    return 1;
}

static int wpkorg35_compute_unguarded(sp_data* sp, sp_wpkorg35* p, float* in, float* out)
{
    const float res = resonance(p);
    if (p->cutoff != p->last_cutoff || res != p->last_res) update(sp, p, res);
    float v = (*in - p->lp1_state) * p->lp1_coef;
    const float y1 = v + p->lp1_state;
    p->lp1_state = y1 + v;
    float u = p->loop_gain * (y1 + p->hp_state * p->hp_fb_coef + p->lp2_state * p->lp2_fb_coef);
    if (p->drive > 0) u = tanhf(p->drive * u);
    v = (u - p->lp2_state) * p->lp2_coef;
    float y = v + p->lp2_state;
    p->lp2_state = y + v;
    y = y * res;
    v = (y - p->hp_state) * p->hp_coef;
    p->hp_state = v + (v + p->hp_state);
    *out = res > 0 ? y * (1.0f / res) : y;
    p->last_cutoff = p->cutoff;
    p->last_res = res;
    return 1;
}

int sp_wpkorg35_compute(sp_data* sp, sp_wpkorg35* p, float* in, float* out)
{
    const int result = wpkorg35_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) {
        p->lp1_state = p->lp2_state = p->hp_state = 0;
        *out = 0.0f;
    }
    return result;
}

/* The state stays in locals; a sample that is not finite is written as 0 and clears it. */
int sp_wpkorg35_compute_block(sp_data* sp, sp_wpkorg35* p, const float* in, float* out, int n)
{
    if (n <= 0) return 1;
    sp_wpkorg35 s = *p;
    const float res = resonance(&s);
    if (s.cutoff != s.last_cutoff || res != s.last_res) update(sp, &s, res);
    s.last_cutoff = s.cutoff;
    s.last_res = res;
    const float lp1_coef = s.lp1_coef, lp2_coef = s.lp2_coef, lp2_fb_coef = s.lp2_fb_coef;
    const float hp_coef = s.hp_coef, hp_fb_coef = s.hp_fb_coef, loop_gain = s.loop_gain;
    const float drive = s.drive;
    const float inv_res = res > 0 ? 1.0f / res : 0.0f;
    float lp1_state = s.lp1_state, lp2_state = s.lp2_state, hp_state = s.hp_state;
    for (int i = 0; i < n; ++i) {
        float v = (in[i] - lp1_state) * lp1_coef;
        const float y1 = v + lp1_state;
        const float n_lp1 = y1 + v;
        float u = loop_gain * (y1 + hp_state * hp_fb_coef + lp2_state * lp2_fb_coef);
        if (drive > 0) u = tanhf(drive * u);
        v = (u - lp2_state) * lp2_coef;
        float y = v + lp2_state;
        const float n_lp2 = y + v;
        y = y * res;
        v = (y - hp_state) * hp_coef;
        const float n_hp = v + (v + hp_state);
        const float o = res > 0 ? y * inv_res : y;
        if (isfinite(o)) {
            lp1_state = n_lp1;
            lp2_state = n_lp2;
            hp_state = n_hp;
            out[i] = o;
        } else {
            lp1_state = lp2_state = hp_state = 0;
            out[i] = 0.0f;
        }
    }
    s.lp1_state = lp1_state;
    s.lp2_state = lp2_state;
    s.hp_state = hp_state;
    *p = s;
    return 1;
}
