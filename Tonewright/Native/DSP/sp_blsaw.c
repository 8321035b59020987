#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

struct blsaw {
    float phase[2];  /* current, previous */
    float square[2];
    float gate[2];
    int sample_rate;
    int sr_int;
    float amp_cell;
    float freq_cell;
    float sr;
    float two_over_sr;
};

void instanceInitblsaw(blsaw* dsp, int sampleRate)
{
    dsp->sample_rate = sampleRate;
    dsp->sr_int = sampleRate < 1 ? 1 : (sampleRate > 192000 ? 192000 : sampleRate);
    dsp->sr = (float)dsp->sr_int;
    dsp->two_over_sr = 2.0f / dsp->sr;
    dsp->amp_cell = 1.0f;
    dsp->freq_cell = 440.0f;
    dsp->phase[0] = dsp->phase[1] = 0.0f;
    dsp->square[0] = dsp->square[1] = 0.0f;
    dsp->gate[0] = dsp->gate[1] = 0.0f;
}

void buildUserInterfaceblsaw(blsaw* dsp, sp_ui* ui)
{
    ui->addSlider(ui->user, "freq", &dsp->freq_cell, 440, 0, 20000, 0.0001f);
    ui->addSlider(ui->user, "amp", &dsp->amp_cell, 1, 0, 1, 0.00001f);
}

/* fmodf(x, period), with the usual cases done without the library call: x itself below one
   period, x - period (exact, x within one to two periods) below two. */
static float wrapped(float x, float period)
{
    if (x >= 0.0f && x < period) return x;
    if (x >= period && x < 2.0f * period) return x - period;
    return fmodf(x, period);
}

void computeblsaw(blsaw* dsp, int count, float** inputs, float** outputs)
{
    float* out = outputs[0];
    const float freq = dsp->freq_cell;
    const float period = dsp->sr / freq;
    const float slope = freq * dsp->two_over_sr;
    const float gain = (dsp->amp_cell / freq) * dsp->sr;
    float phase = dsp->phase[1];
    float square = dsp->square[1];
    float gate = dsp->gate[1];
    (void)inputs;
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) {
        const float nextPhase = wrapped(phase + 1.0f, period);
        const float x = slope * nextPhase - 1.0f;
        const float nextSquare = x * x;
        /* At 0 Hz the gain is infinite and the difference 0: silence instead of NaN. */
        out[i] = freq == 0.0f ? 0.0f : gain * ((nextSquare - square) * gate);
        phase = nextPhase;
        square = nextSquare;
        gate = 0.25f;
    }
    /* A frequency that is not finite leaves a phase that is not either: it starts again as at
       init, so the saw plays on once the frequency is finite. */
    if (!isfinite(phase) || !isfinite(square)) phase = square = gate = 0.0f;
    dsp->phase[0] = dsp->phase[1] = phase;
    dsp->square[0] = dsp->square[1] = square;
    dsp->gate[0] = dsp->gate[1] = gate;
}

SP_GENERATED_LIFECYCLE(blsaw)

int sp_blsaw_init(sp_data* sp, sp_blsaw* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    /* The state is allocated once; a later init clears it in place, so re-initialising a
       voice on the render thread allocates nothing. */
    if (p->ud == NULL) p->ud = (blsaw*)calloc(1, sizeof(blsaw));
    if (p->ud == NULL) return 0;
    memset(p->ud, 0, sizeof(blsaw));
    p->arg_count = 0;
    cells.count = &p->arg_count;
    cells.args = p->args;
    cells.capacity = 2;
    ui = sp_ui_collector(&cells);
    buildUserInterfaceblsaw(p->ud, &ui);
    instanceInitblsaw(p->ud, sp->sampleRate);
    p->freq = p->args[0];
    p->amp = p->args[1];
    return 1;
}

static int blsaw_compute_unguarded(sp_data* sp, sp_blsaw* p, float* in, float* out)
{
    float* inputs[1] = {in};
    float* outputs[1] = {out};
    (void)sp;
    computeblsaw(p->ud, 1, inputs, outputs);
    return 1;
}

int sp_blsaw_compute(sp_data* sp, sp_blsaw* p, float* in, float* out)
{
    const int result = blsaw_compute_unguarded(sp, p, in, out);
    sp_silence_nonfinite(out);
    return result;
}

int sp_blsaw_compute_block(sp_data* sp, sp_blsaw* p, const float* in, float* out, int n)
{
    float* inputs[1] = {(float*)in};
    float* outputs[1] = {out};
    (void)sp;
    computeblsaw(p->ud, n, inputs, outputs);
    for (int i = 0; i < n; ++i) sp_silence_nonfinite(&out[i]);
    return 1;
}
