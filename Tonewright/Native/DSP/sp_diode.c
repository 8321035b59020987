/*
 * Filters a signal through four one-pole low-pass stages in which each stage but the last also
 * receives feedback from the one after it, and solves the resonance loop around them algebraically
 * within the sample. update turns the cutoff into coefficients; compute gathers the feedback from
 * the last stage to the first, solves for the ladder's input, and then runs the stages forwards
 * while advancing z1. Create leaves the record unset, so init must come before any compute. The
 * one-sample form refreshes the coefficients on every call, the block form once per block.
 */
#include "Tonewright/Native/DSP/sp_diode.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

/* Each stage gain depends on the gain of the stage after it, so they are worked out from G4 back
   to G1. For g = 1 they are G4 = 1/4, G3 = 4/15, G2 = 15/56 and G1 = 56/97, and gain_total is
   1/97. */
static void update(sp_data* sp, sp_diode* p)
{
    const float sr = (float)sp->sampleRate;
    const float T = 1.0f / sr;
    const float wd = (float)SP_TWO_PI * p->freq;
    const float wa = (2.0f / T) * tanf(sp_tan_arg(wd * T / 2.0f));
    const float g = wa * T / 2.0f;
    const float G4 = 0.5f * g / (1.0f + g);
    const float G3 = 0.5f * g / (1.0f + g - 0.5f * g * G4);
    const float G2 = 0.5f * g / (1.0f + g - 0.5f * g * G3);
    const float G1 = g / (1.0f + g - g * G2);
    p->gain_total = G4 * G3 * G2 * G1;
    /* Each weight is the product of the gains of the later stages, which a stage's feedback value
       passes on its way to the output; nothing follows the last stage, so its weight is 1. */
    p->loop_weight[0] = G4 * G3 * G2;
    p->loop_weight[1] = G4 * G3;
    p->loop_weight[2] = G4;
    p->loop_weight[3] = 1;
    for (int i = 0; i < 4; ++i) p->alpha[i] = g / (1.0f + g);
    p->beta[0] = 1.0f / (1.0f + g - g * G2);
    p->beta[1] = 1.0f / (1.0f + g - 0.5f * g * G3);
    p->beta[2] = 1.0f / (1.0f + g - 0.5f * g * G4);
    p->beta[3] = 1.0f / (1.0f + g);
    p->gamma[0] = 1.0f + G1 * G2;
    p->gamma[1] = 1.0f + G2 * G3;
    p->gamma[2] = 1.0f + G3 * G4;
    /* The fourth entries of gamma, delta and epsilon are not set here: they keep 1, 0 and 0 from
       init, as no stage follows the last. */
    p->delta[0] = g;
    p->delta[1] = 0.5f * g;
    p->delta[2] = 0.5f * g;
    p->epsilon[0] = G2;
    p->epsilon[1] = G3;
    p->epsilon[2] = G4;
}

int sp_diode_create(sp_diode** p)
{
    *p = (sp_diode*)malloc(sizeof(sp_diode));
    return 1;
}

int sp_diode_destroy(sp_diode** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_diode_init(sp_data* sp, sp_diode* p)
{
    static const float a0[4] = {1, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 4; ++i) {
        p->alpha[i] = 1;
        p->beta[i] = -1;
        p->gamma[i] = 1;
        p->delta[i] = 0;
        p->epsilon[i] = i < 3 ? 1.0f : 0.0f;
        p->a0[i] = a0[i];
        p->feedback[i] = 0;
        p->z1[i] = 0;
        p->loop_weight[i] = 0;
    }
    p->gain_total = 0;
    /* The cutoff must be set before the update call below, which reads it. */
    p->freq = 1000;
    p->k = 0;
    p->res = 0;
    update(sp, p);
    return 1;
}

/* The value a stage feeds back to its neighbour. */
static float stage_feedback(const sp_diode* p, int i)
{
    return p->beta[i] * (p->z1[i] + p->feedback[i] * p->delta[i]);
}

static int diode_compute_unguarded(sp_data* sp, sp_diode* p, float* in, float* out)
{
    /* k is derived from res on every call, so a value written to k directly is lost. */
    p->k = 17.0f * p->res;
    update(sp, p);
    /* The order matters: the value of stage 2 uses feedback[2], and that of stage 1 uses
       feedback[1], so each must be fresh before the next is formed. */
    p->feedback[2] = stage_feedback(p, 3);
    p->feedback[1] = stage_feedback(p, 2);
    p->feedback[0] = stage_feedback(p, 1);
    const float sigma = p->loop_weight[0] * stage_feedback(p, 0) + p->loop_weight[1] * p->feedback[0] +
                        p->loop_weight[2] * p->feedback[1] + p->loop_weight[3] * p->feedback[2];
    /* This solves u = in - k * (sigma + gain_total * u) for u, so no delay is needed in the loop.
       With res = 1 and gain_total = 1/97 the divisor is 1 + 17/97, about 1.175. */
    float u = (*in - p->k * sigma) / (1.0f + p->k * p->gain_total);
    for (int i = 0; i < 4; ++i) {
        /* stage_feedback must see z1[i] as it was before this sample, so it is called ahead of the
           state update below. */
        const float x = u * p->gamma[i] + p->feedback[i] + p->epsilon[i] * stage_feedback(p, i);
        const float v = (p->a0[i] * x - p->z1[i]) * p->alpha[i];
        const float lp = v + p->z1[i];
        /* Trapezoidal integrator step: with alpha = 0.5, a0 = 1, z1 = 0 and x = 1, v and lp are
           0.5 and z1 becomes 1; a second x of 1 then gives lp = 1. */
        p->z1[i] = lp + v;
        u = lp;
    }
    *out = u;
    return 1;
}

int sp_diode_compute(sp_data* sp, sp_diode* p, float* in, float* out)
{
    const sp_diode saved = *p;
    const int result = diode_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* The parameters are fixed within a block, so the coefficient update runs once. A sample that is
   not finite is written as 0 and leaves the state as it was; the record (coefficients included)
   is written back only when some sample was kept, as the one-sample guard would leave it. */
int sp_diode_compute_block(sp_data* sp, sp_diode* p, const float* in, float* out, int n)
{
    sp_diode s = *p;
    s.k = 17.0f * s.res;
    update(sp, &s);
    const float norm = 1.0f + s.k * s.gain_total;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        /* Only z1 and the first three feedback values change from sample to sample, so they are
           all that has to be restored after a rejected one. */
        float z1[4], feedback[3];
        for (int j = 0; j < 4; ++j) z1[j] = s.z1[j];
        for (int j = 0; j < 3; ++j) feedback[j] = s.feedback[j];
        s.feedback[2] = stage_feedback(&s, 3);
        s.feedback[1] = stage_feedback(&s, 2);
        s.feedback[0] = stage_feedback(&s, 1);
        const float sigma = s.loop_weight[0] * stage_feedback(&s, 0) + s.loop_weight[1] * s.feedback[0] +
                            s.loop_weight[2] * s.feedback[1] + s.loop_weight[3] * s.feedback[2];
        float u = (in[i] - s.k * sigma) / norm;
        for (int j = 0; j < 4; ++j) {
            const float x = u * s.gamma[j] + s.feedback[j] + s.epsilon[j] * stage_feedback(&s, j);
            const float v = (s.a0[j] * x - s.z1[j]) * s.alpha[j];
            const float lp = v + s.z1[j];
            s.z1[j] = lp + v;
            u = lp;
        }
        if (isfinite(u)) {
            out[i] = u;
            kept = 1;
        } else {
            for (int j = 0; j < 4; ++j) s.z1[j] = z1[j];
            for (int j = 0; j < 3; ++j) s.feedback[j] = feedback[j];
            out[i] = 0.0f;
        }
    }
    if (kept) *p = s;
    return 1;
}
