/*
 * Shifts pitch by reading a ring of past input at a delay that drifts by 1 - ratio per sample. Two
 * taps one window apart read the same ring, and the far one covers the moment when the near one
 * wraps. Callers write control cells through the pointers that init hands out; a compute call
 * first takes the usable values from the cells, then runs its samples and stores delay and
 * position for the next call. Init must come first, as it allocates the state.
 */
#include "Tonewright/Native/DSP/sp_pshift.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The size is a power of two, so the mask also wraps a position that has gone negative: -1 becomes
   65535. */
enum { PSHIFT_RING = 65536, PSHIFT_MASK = PSHIFT_RING - 1 };

/* The longest window whose second tap (two windows back, plus one) stays inside the ring. */
#define PSHIFT_MAX_WINDOW 32767.0f

struct pshift {
    float ring[PSHIFT_RING];
    float delay[2]; /* current, previous */
    int ring_pos;
    float window_cell;
    float shift_cell;
    float crossfade_cell;
    int sample_rate;
    /* Controls in use: the last valid values of the cells. */
    float last_shift;
    float ratio;
    float window;
    float inv_crossfade;
};

void instanceInitpshift(pshift* dsp, int sampleRate)
{
    memset(dsp->ring, 0, sizeof dsp->ring);
    dsp->delay[0] = dsp->delay[1] = 0;
    dsp->ring_pos = 0;
    dsp->window_cell = 1000;
    dsp->shift_cell = 0;
    dsp->crossfade_cell = 10;
    dsp->sample_rate = sampleRate;
    dsp->last_shift = 0;
    dsp->ratio = 1;
    dsp->window = 1000;
    dsp->inv_crossfade = 0.1f;
}

void buildUserInterfacepshift(pshift* dsp, sp_ui* ui)
{
    ui->addSlider(ui->user, "shift", &dsp->shift_cell, 0, -24, 24, 0.1f);
    ui->addSlider(ui->user, "window", &dsp->window_cell, 1000, 50, 10000, 1);
    ui->addSlider(ui->user, "xfade", &dsp->crossfade_cell, 10, 1, 10000, 1);
}

/* Takes the cells into the controls in use; a cell that would make the output non-finite leaves
   its control as it was. */
static void pshift_update_controls(pshift* dsp)
{
    const float shift = dsp->shift_cell;
    if (shift != dsp->last_shift) {
        /* A semitone is a twelfth of an octave, so 12 gives a ratio of about 2. last_shift moves
           only with a valid ratio; a NaN cell is therefore tried again on each call and changes
           nothing. */
        const float ratio = exp2f(shift * 0.0833333f);
        if (isfinite(ratio)) {
            dsp->ratio = ratio;
            dsp->last_shift = shift;
        }
    }
    const float w = dsp->window_cell;
    if (w == w) dsp->window = w < 1.0f ? 1.0f : (w > PSHIFT_MAX_WINDOW ? PSHIFT_MAX_WINDOW : w);
    const float c = dsp->crossfade_cell;
    if (c > 0.0f) dsp->inv_crossfade = 1.0f / c;
}

void computepshift(pshift* dsp, int count, const float* in, float* out)
{
    pshift_update_controls(dsp);
    const float ratio = dsp->ratio;
    const float w = dsp->window;
    /* Adding w ahead of the modulo keeps d from going negative while ratio is at most w + 1. At
       ratio 2 and window 1000 the step is 999, which takes d from 500 to 499. */
    const float step = (w + 1.0f) - ratio;
    const float inv_xf = dsp->inv_crossfade;
    float* ring = dsp->ring;
    float d = dsp->delay[1];
    int pos = dsp->ring_pos;
    for (int n = 0; n < count; ++n) {
        ring[pos & PSHIFT_MASK] = in[n];
        d = fmodf(d + step, w);
        const int i = (int)d;
        const float tapA = ring[(pos - i) & PSHIFT_MASK] * ((float)(i + 1) - d) +
                           ring[(pos - i - 1) & PSHIFT_MASK] * (d - (float)i);
        const int j = (int)(w + d);
        const float tapB = ring[(pos - j) & PSHIFT_MASK] * ((float)j - (w - 1.0f + d)) +
                           ring[(pos - j - 1) & PSHIFT_MASK] * ((w + d) - (float)j);
        /* Near d = 0 the far tap, at delay w + d, reads the spot the near tap reads at d = w, so
           the sound carries on across the wrap. With a crossfade of 10, d = 4 mixes 0.4 of the
           near tap with 0.6 of the far one. */
        float g = d * inv_xf;
        if (g > 1.0f) g = 1.0f;
        float y = tapA * g + tapB * (1.0f - g);
        sp_silence_nonfinite(&y);
        out[n] = y;
        pos = (pos + 1) & PSHIFT_MASK; /* every use masks the position: wrapping keeps it in range */
    }
    dsp->delay[0] = dsp->delay[1] = d;
    dsp->ring_pos = pos;
}

SP_GENERATED_LIFECYCLE(pshift)

int sp_pshift_init(sp_data* sp, sp_pshift* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    if (p->ud == NULL) p->ud = (pshift*)calloc(1, sizeof(pshift));
    if (p->ud == NULL) return 0;
    p->arg_count = 0;
    cells.count = &p->arg_count;
    cells.args = p->args;
    cells.capacity = 3;
    ui = sp_ui_collector(&cells);
    /* The order of the sliders must match the order in which args is read below. The pointers lead
       into ud, which a later init reuses, so they stay valid across it. */
    buildUserInterfacepshift(p->ud, &ui);
    instanceInitpshift(p->ud, sp->sampleRate);
    p->shift = p->args[0];
    p->window_size = p->args[1];
    p->crossfade = p->args[2];
    return 1;
}

int sp_pshift_compute(sp_data* sp, sp_pshift* p, float* in, float* out)
{
    (void)sp;
    computepshift(p->ud, 1, in, out);
    return 1;
}

int sp_pshift_compute_block(sp_data* sp, sp_pshift* p, const float* in, float* out, int n)
{
    (void)sp;
    if (n > 0) computepshift(p->ud, n, in, out);
    return 1;
}
