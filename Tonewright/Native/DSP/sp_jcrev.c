/*
 * Runs a fixed network of delay lines one frame at a time: the scaled input passes three all-pass
 * sections in turn, and the result feeds four combs side by side. Each section and comb is a ring
 * buffer with its own position, advanced by the same loop helper. The combs' values wait in the
 * state until the next frame, when they are summed and differenced into four outputs, of which the
 * module keeps the first.
 */
#include "Tonewright/Native/DSP/sp_jcrev.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

#include <string.h>

enum {
    JCREV_AP1 = 347,
    JCREV_AP2 = 113,
    JCREV_AP3 = 37,
    JCREV_C1 = 1601,
    JCREV_C2 = 1867,
    JCREV_C3 = 2053,
    JCREV_C4 = 2251
};

struct jcrev {
    int sample_rate;
    int pos_ap1, pos_ap2, pos_ap3, pos_c1, pos_c2, pos_c3, pos_c4;
    float c_prev[4]; /* the combs' values of the previous frame */
    float ap1[JCREV_AP1];
    float ap2[JCREV_AP2];
    float ap3[JCREV_AP3];
    float c1[JCREV_C1];
    float c2[JCREV_C2];
    float c3[JCREV_C3];
    float c4[JCREV_C4];
};

void instanceInitjcrev(jcrev* dsp, int sampleRate)
{
    memset(dsp, 0, sizeof *dsp);
    dsp->sample_rate = sampleRate;
}

void buildUserInterfacejcrev(jcrev* dsp, sp_ui* ui)
{
    (void)dsp;
    (void)ui;
}

/* v = x + g * v[-n]; returns v, and the delayed value through *delayed. */
static inline float jcrev_loop(float* line, int* pos, int length, float x, float g, float* delayed)
{
    /* The slot at pos was written length frames ago, so it must be read before v replaces it. */
    const float old = line[*pos];
    const float v = x + g * old;
    line[*pos] = v;
    if (++*pos == length) *pos = 0;
    *delayed = old;
    return v;
}

void computejcrev(jcrev* dsp, int count, float** inputs, float** outputs)
{
    const float* in = inputs[0];
    for (int i = 0; i < count; ++i) {
        /* Read before the combs run below, so an impulse in frame 0 first shows in the outputs at
           frame 1. */
        const float s = dsp->c_prev[0] + dsp->c_prev[1] + dsp->c_prev[2] + dsp->c_prev[3];
        const float even = dsp->c_prev[1] + dsp->c_prev[3];
        const float odd = dsp->c_prev[0] + dsp->c_prev[2];
        outputs[0][i] = s;
        outputs[1][i] = -s;
        outputs[2][i] = even - odd;
        outputs[3][i] = odd - even;

        float old;
        const float p = jcrev_loop(dsp->ap1, &dsp->pos_ap1, JCREV_AP1, 0.06f * in[i], 0.7f, &old);
        /* Subtracting 0.7 times the loop value makes the section all-pass: a unit impulse at its
           input gives -0.7 at once and 1 - 0.49 = 0.51 when it returns 347 frames later. */
        const float y1 = old - 0.7f * p;
        const float q = jcrev_loop(dsp->ap2, &dsp->pos_ap2, JCREV_AP2, y1, 0.7f, &old);
        const float y2 = old - 0.7f * q;
        const float r = jcrev_loop(dsp->ap3, &dsp->pos_ap3, JCREV_AP3, y2, 0.7f, &old);
        const float y3 = old - 0.7f * r;
        dsp->c_prev[0] = jcrev_loop(dsp->c1, &dsp->pos_c1, JCREV_C1, y3, 0.802f, &old);
        dsp->c_prev[1] = jcrev_loop(dsp->c2, &dsp->pos_c2, JCREV_C2, y3, 0.773f, &old);
        dsp->c_prev[2] = jcrev_loop(dsp->c3, &dsp->pos_c3, JCREV_C3, y3, 0.753f, &old);
        dsp->c_prev[3] = jcrev_loop(dsp->c4, &dsp->pos_c4, JCREV_C4, y3, 0.733f, &old);
    }
}

SP_GENERATED_LIFECYCLE(jcrev)

int sp_jcrev_init(sp_data* sp, sp_jcrev* p)
{
    /* Allocated once; a later init clears the state in place. */
    if (p->ud == NULL) p->ud = (jcrev*)calloc(1, sizeof(jcrev));
    if (p->ud == NULL) return 0;
    instanceInitjcrev(p->ud, sp->sampleRate);
    return 1;
}

int sp_jcrev_compute(sp_data* sp, sp_jcrev* p, float* in, float* out)
{
    float sum, negated, cross1, cross2;
    float* inputs[1] = {in};
    float* outputs[4] = {&sum, &negated, &cross1, &cross2};
    (void)sp;
    /* Without state, after a missing or failed init, the module plays silence and still returns 1. */
    if (p->ud == NULL) {
        *out = 0.0f;
        return 1;
    }
    computejcrev(p->ud, 1, inputs, outputs);
    *out = sum;
    sp_silence_nonfinite(out);
    return 1;
}
