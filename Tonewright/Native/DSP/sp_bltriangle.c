/*
 * Builds a triangle from a parabola in four steps. The squared phase ramp is differenced into a
 * sawtooth, the sawtooth less its copy from half a period ago is a square wave, and a leaky sum of
 * that square is the triangle. The ring holds the recent sawtooth for the delayed copy. Init must
 * run first, because it allocates the state and points freq and amp at its cells; each compute
 * reads those cells once, so a new value applies from the next call.
 */
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* A power of two, so that masking with size − 1 wraps an index, negative ones included. The delay
   is capped at 2047 and the older of its two taps lies one further back, well inside the ring. */
enum { BLTRIANGLE_RING = 4096 };

struct bltriangle {
    float ring[BLTRIANGLE_RING];
    /* 0 until one sample has been made: it mutes the first difference, which has no real previous
       square to work from. */
    int started[2]; /* current, previous */
    float phase[2];
    float square[2];
    float level[2];
    int sample_rate;
    int sr_int;
    float four_over_sr;
    float freq_cell;
    float amp_cell;
    float sr;
    float sr_half;
    float sr_quarter;
    float inv_sr;
    int ring_pos;
};

/* fmodf(x, 1), with the usual one-step cases done without the library call (both exact). */
static float fraction(float x)
{
    if (x >= 0.0f && x < 1.0f) return x;
    if (x >= 1.0f && x < 2.0f) return x - 1.0f;
    return fmodf(x, 1.0f);
}

void instanceInitbltriangle(bltriangle* dsp, int sampleRate)
{
    dsp->sample_rate = sampleRate;
    dsp->sr_int = sampleRate < 1 ? 1 : (sampleRate > 192000 ? 192000 : sampleRate);
    dsp->sr = (float)dsp->sr_int;
    dsp->four_over_sr = 4.0f / dsp->sr;
    dsp->sr_half = 0.5f * dsp->sr;
    dsp->sr_quarter = 0.25f * dsp->sr;
    dsp->inv_sr = 1.0f / dsp->sr;
    dsp->freq_cell = 440.0f;
    dsp->amp_cell = 1.0f;
    memset(dsp->ring, 0, sizeof dsp->ring);
    dsp->started[0] = dsp->started[1] = 0;
    dsp->phase[0] = dsp->phase[1] = 0.0f;
    dsp->square[0] = dsp->square[1] = 0.0f;
    dsp->level[0] = dsp->level[1] = 0.0f;
    dsp->ring_pos = 0;
}

void buildUserInterfacebltriangle(bltriangle* dsp, sp_ui* ui)
{
    ui->addSlider(ui->user, "freq", &dsp->freq_cell, 440, 0, 20000, 0.0001f);
    ui->addSlider(ui->user, "amp", &dsp->amp_cell, 1, 0, 1, 0.00001f);
}

void computebltriangle(bltriangle* dsp, int count, float** inputs, float** outputs)
{
    float* out = outputs[0];
    /* The floor keeps the divisions by f finite at 0 Hz and for negative input; NaN fails the
       comparison and takes the floor too. */
    const float f = dsp->freq_cell > 23.4489f ? dsp->freq_cell : 23.4489f;
    /* Half a period in samples: at 44100 Hz and 440 Hz it is about 50.11, so d is 50 and the taps
       at 50 and 51 samples back weigh about 0.89 and 0.11. */
    float delay = dsp->sr_half / f;
    int d;
    float wa;
    float wb;
    const float step = f * dsp->inv_sr;
    /* The square changes by about 4·x·f / sr per sample, so this factor brings the difference back
       to about x, a sawtooth within −1 … +1 at any pitch well below the rate. */
    const float gain = dsp->sr_quarter / f;
    /* Summing a square of ±1 over half a period spans sr / (2f), which this factor scales to 2, or
       −1 … +1. It uses the cell itself and not the floored f, so 0 Hz is silent. */
    const float outGain = dsp->four_over_sr * (dsp->freq_cell * dsp->amp_cell);
    (void)inputs;
    if (!(delay > 0.0f)) delay = 0.0f;
    if (delay > 2047.0f) delay = 2047.0f;
    d = (int)delay;
    wa = (float)(d + 1) - delay;
    wb = delay - (float)d;
    if (count <= 0) return;
    {
        float* ring = dsp->ring;
        float phase = dsp->phase[1];
        float square = dsp->square[1];
        float level = dsp->level[1];
        float started = (float)dsp->started[1];
        int pos = dsp->ring_pos;
        for (int i = 0; i < count; ++i) {
            const float nextPhase = fraction(phase + step);
            const float x = 2.0f * nextPhase - 1.0f;
            const float nextSquare = x * x;
            /* Without the factor started, the first sample at 440 Hz and 44100 Hz would jump to
               about 24. */
            const float v = gain * ((nextSquare - square) * started);
            /* Stored before the taps are read, because with d at 0 the first tap is this very
               sample. */
            ring[pos & (BLTRIANGLE_RING - 1)] = v;
            /* The factor 0.999 lets any constant offset in the sum die away instead of staying for
               good. */
            level = 0.999f * level + v -
                    (wa * ring[(pos - d) & (BLTRIANGLE_RING - 1)] + wb * ring[(pos - d - 1) & (BLTRIANGLE_RING - 1)]);
            out[i] = outGain * level;
            started = 1.0f;
            phase = nextPhase;
            square = nextSquare;
            pos = (pos + 1) & (BLTRIANGLE_RING - 1);
        }
        /* An infinite frequency leaves a phase, and with it the ring and the level, that are not
           finite: they start again as at init, so the triangle plays on once the frequency is
           finite. */
        if (!isfinite(phase) || !isfinite(square) || !isfinite(level)) {
            memset(ring, 0, sizeof dsp->ring);
            /* With started at 0 the next difference is muted as after init; the ring position can
               stay, since the whole ring is now zero. */
            phase = square = level = started = 0.0f;
        }
        dsp->started[0] = dsp->started[1] = started != 0.0f;
        dsp->phase[0] = dsp->phase[1] = phase;
        dsp->square[0] = dsp->square[1] = square;
        dsp->level[0] = dsp->level[1] = level;
        dsp->ring_pos = pos;
    }
}

SP_GENERATED_LIFECYCLE(bltriangle)

int sp_bltriangle_init(sp_data* sp, sp_bltriangle* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    /* The state is allocated once; a later init clears it in place, so re-initialising a
       voice on the render thread allocates nothing. */
    if (p->ud == NULL) p->ud = (bltriangle*)calloc(1, sizeof(bltriangle));
    if (p->ud == NULL) return 0;
    memset(p->ud, 0, sizeof(bltriangle));
    p->arg_count = 0;
    cells.count = &p->arg_count;
    cells.args = p->args;
    cells.capacity = 2;
    ui = sp_ui_collector(&cells);
    /* Cells are collected in the order they are added, which is why args[0] is freq and args[1] is
       amp below. Only their addresses are taken here; the next call fills in 440 Hz and amp 1, so
       an init discards earlier settings. */
    buildUserInterfacebltriangle(p->ud, &ui);
    instanceInitbltriangle(p->ud, sp->sampleRate);
    p->freq = p->args[0];
    p->amp = p->args[1];
    return 1;
}

static int bltriangle_compute_unguarded(sp_data* sp, sp_bltriangle* p, float* in, float* out)
{
    float* inputs[1] = {in};
    float* outputs[1] = {out};
    (void)sp;
    computebltriangle(p->ud, 1, inputs, outputs);
    return 1;
}

int sp_bltriangle_compute(sp_data* sp, sp_bltriangle* p, float* in, float* out)
{
    const int result = bltriangle_compute_unguarded(sp, p, in, out);
    sp_silence_nonfinite(out);
    return result;
}

int sp_bltriangle_compute_block(sp_data* sp, sp_bltriangle* p, const float* in, float* out, int n)
{
    /* The cast only fits the routine's signature: the input is never read. */
    float* inputs[1] = {(float*)in};
    float* outputs[1] = {out};
    (void)sp;
    computebltriangle(p->ud, n, inputs, outputs);
    /* Clears the samples already written when a bad frequency or amp spoiled them; the state reset
       in the routine only helps later calls. */
    for (int i = 0; i < n; ++i) sp_silence_nonfinite(&out[i]);
    return 1;
}
