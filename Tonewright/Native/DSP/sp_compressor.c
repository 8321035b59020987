/*
 * Turns a signal down while its envelope, in decibels, is above a threshold. Init has the slider
 * routine collect the addresses of the four parameter cells, then sets their defaults, and callers
 * write through those pointers between samples. The compute loop follows the level, smooths the
 * gain and applies it to the same sample. Envelope and gain pass from call to call in the state
 * record, so init must run before compute.
 */
#include "Tonewright/Native/DSP/sp_compressor.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

struct compressor {
    int sample_rate;
    float sr_clamped;
    float ratio_cell;
    float threshold_cell;
    float attack_cell;
    float release_cell;
    float env, env_prev;   /* envelope */
    float gain, gain_prev; /* gain in dB */
};

void instanceInitcompressor(compressor* dsp, int sampleRate)
{
    dsp->sample_rate = sampleRate;
    dsp->sr_clamped = (float)(sampleRate < 1 ? 1 : (sampleRate > 192000 ? 192000 : sampleRate));
    dsp->ratio_cell = 1;
    dsp->threshold_cell = 0;
    dsp->attack_cell = 0.1f;
    dsp->release_cell = 0.1f;
    dsp->env = dsp->env_prev = 0;
    dsp->gain = dsp->gain_prev = 0;
}

void buildUserInterfacecompressor(compressor* dsp, sp_ui* ui)
{
    /* Init reads args[0] to args[3] as ratio, threshold, attack and release, so the order of these
       calls matters. */
    ui->addSlider(ui->user, "ratio", &dsp->ratio_cell, 1, 1, 20, 0.1f);
    ui->addSlider(ui->user, "threshold", &dsp->threshold_cell, 0, -96, 0, 0.1f);
    ui->addSlider(ui->user, "attack", &dsp->attack_cell, 0.1f, 0, 1, 0.001f);
    ui->addSlider(ui->user, "release", &dsp->release_cell, 0.1f, 0, 1, 0.001f);
}

void computecompressor(compressor* dsp, int count, float** inputs, float** outputs)
{
    const float* input = inputs[0];
    float* output = outputs[0];
    const float inv_sr = 1.0f / dsp->sr_clamped;
    /* The share of the old envelope kept per sample: 0.1 s at 48000 Hz gives exp(-1 / 4800) =
       0.99979. A time of 0 divides to minus infinity and gives 0, an instant response. */
    const float ka = (float)exp((double)(-inv_sr / dsp->attack_cell));
    const float kr = (float)exp((double)(-inv_sr / dsp->release_cell));
    const float kg = (float)exp((double)(-(2.0f * inv_sr) / dsp->attack_cell));
    const float slope = 1.0f / dsp->ratio_cell - 1.0f;
    for (int i = 0; i < count; ++i) {
        const float x = input[i];
        const float a = fabsf(x);
        const float k = dsp->env_prev > a ? kr : ka;
        dsp->env = k * dsp->env_prev + (1.0f - k) * a;
        /* An envelope of 0 has a logarithm of minus infinity, which the test below turns into an
           excess of 0. With ratio 4 and a level 12 dB over, the gain settles at -0.75 * 12 = -9
           dB, a factor of 0.355. */
        const float over = 20.0f * log10f(dsp->env) - dsp->threshold_cell;
        dsp->gain = slope * (1.0f - kg) * (over > 0 ? over : 0.0f) + kg * dsp->gain_prev;
        output[i] = powf(10.0f, dsp->gain / 20.0f) * x;
        dsp->env_prev = dsp->env;
        dsp->gain_prev = dsp->gain;
    }
}

SP_GENERATED_LIFECYCLE(compressor)

int sp_compressor_init(sp_data* sp, sp_compressor* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    /* The state is allocated once; a later init clears it in place, so re-initialising a
       voice on the render thread allocates nothing. */
    if (p->ud == NULL) p->ud = (compressor*)calloc(1, sizeof(compressor));
    if (p->ud == NULL) return 0;
    memset(p->ud, 0, sizeof(compressor));
    p->arg_count = 0;
    cells.count = &p->arg_count;
    cells.args = p->args;
    cells.capacity = 4;
    ui = sp_ui_collector(&cells);
    buildUserInterfacecompressor(p->ud, &ui);
    instanceInitcompressor(p->ud, sp->sampleRate);
    /* These point into ud, and stay right after a later init because it reuses the same memory. */
    p->ratio = p->args[0];
    p->threshold = p->args[1];
    p->attack = p->args[2];
    p->release = p->args[3];
    return 1;
}

static int compressor_compute_unguarded(sp_data* sp, sp_compressor* p, float* in, float* out)
{
    (void)sp;
    computecompressor(p->ud, 1, &in, &out);
    return 1;
}

int sp_compressor_compute(sp_data* sp, sp_compressor* p, float* in, float* out)
{
    const int result = compressor_compute_unguarded(sp, p, in, out);
    sp_silence_nonfinite(out);
    return result;
}
