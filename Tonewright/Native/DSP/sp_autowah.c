/*
 * Tracks the level of the input and lets it steer a resonant two-pole filter, one sample at a
 * time. The init function clears the state record, registers the three control cells, works out
 * the constants for the sample rate and publishes the cell pointers, so it has to succeed before
 * the first compute. Each compute call runs the block routine with a count of 1, and what one
 * sample leaves in the record is where the next one starts.
 */
#include "Tonewright/Native/DSP/sp_autowah.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

struct autowah {
    float y0, y1, y2;
    float peak, peak_prev;
    float env, env_prev;
    float a1s, a1s_prev;
    float a2s, a2s_prev;
    float gs, gs_prev;
    float wah_cell;
    int sample_rate;
    int sr_clamped;
    float k_r;
    float smooth_pole;
    float smooth_gain;
    float release_pole;
    float release_gain;
    float k_theta;
    float wet_dry_cell;
    float level_cell;
};

void instanceInitautowah(autowah* dsp, int sampleRate)
{
    float sr;
    dsp->wah_cell = 0;
    dsp->sample_rate = sampleRate;
    /* A rate of 0 or less counts as 1, which keeps the divisions below defined; sample_rate still
       holds the value as given. */
    dsp->sr_clamped = sampleRate < 1 ? 1 : (sampleRate > 192000 ? 192000 : sampleRate);
    sr = (float)dsp->sr_clamped;
    dsp->k_r = 1413.72f / sr;
    dsp->smooth_pole = expf(-100.0f / sr);
    dsp->smooth_gain = 1.0f - dsp->smooth_pole;
    dsp->release_pole = expf(-10.0f / sr);
    dsp->release_gain = 1.0f - dsp->release_pole;
    dsp->k_theta = 2827.43f / sr;
    dsp->y0 = dsp->y1 = dsp->y2 = 0;
    dsp->peak = dsp->peak_prev = 0;
    dsp->env = dsp->env_prev = 0;
    dsp->a1s = dsp->a1s_prev = 0;
    dsp->a2s = dsp->a2s_prev = 0;
    dsp->gs = dsp->gs_prev = 0;
    dsp->wet_dry_cell = 100;
    dsp->level_cell = 0.1f;
}

void buildUserInterfaceautowah(autowah* dsp, sp_ui* ui)
{
    /* The order of these calls matters: init takes args[0] as level, args[1] as wah and args[2] as
       mix. */
    ui->addSlider(ui->user, "level", &dsp->level_cell, 0.1f, 0, 1, 0.01f);
    ui->addSlider(ui->user, "wah", &dsp->wah_cell, 0, 0, 1, 0.01f);
    ui->addSlider(ui->user, "wet_dry", &dsp->wet_dry_cell, 100, 0, 100, 1);
}

void computeautowah(autowah* dsp, int count, float** inputs, float** outputs)
{
    const float* input = inputs[0];
    float* output = outputs[0];
    const float wah = dsp->wah_cell;
    const float wet = 0.01f * dsp->wet_dry_cell;
    const float dry = (1.0f - wah) + (1.0f - wet);
    const float drive = wet * dsp->level_cell;
    for (int i = 0; i < count; ++i) {
        const float x = input[i];
        const float a = fabsf(x);
        const float p = dsp->release_pole * dsp->peak_prev + dsp->release_gain * a;
        /* A rise is taken at once, a fall follows the release pole: at 48000 Hz a peak of 1
           followed by silence reads about 0.9998 one sample later. */
        dsp->peak = a >= p ? a : p;
        dsp->env = dsp->smooth_pole * dsp->env_prev + dsp->smooth_gain * dsp->peak;
        const float t = dsp->env < 1.0f ? dsp->env : 1.0f;
        const float sweep = exp2f(2.3f * t);
        /* The pole radius shrinks as the level grows, widening the resonance: at 48000 Hz it is
           about 0.996 for t = 0 and 0.927 for t = 1. */
        const float r = 1.0f - dsp->k_r * sweep / exp2f(1.0f + 2.0f * (1.0f - t));
        const float theta = dsp->k_theta * sweep;
        dsp->a1s = 0.999f * dsp->a1s_prev + 0.001f * (-2.0f * r * cosf(theta));
        dsp->a2s = 0.999f * dsp->a2s_prev + 0.001f * (r * r);
        /* The input weight is a tenth of 1 - 0.999, so the gain settles at 0.1 * 2^(2t), from 0.1
           to 0.4. */
        dsp->gs = 0.999f * dsp->gs_prev + 0.0001f * exp2f(2.0f * t);
        dsp->y0 = drive * dsp->gs * x - dsp->a1s * dsp->y1 - dsp->a2s * dsp->y2;
        output[i] = wah * (dsp->y0 - dsp->y1) + dry * x;
        dsp->peak_prev = dsp->peak;
        dsp->env_prev = dsp->env;
        dsp->a1s_prev = dsp->a1s;
        dsp->a2s_prev = dsp->a2s;
        dsp->gs_prev = dsp->gs;
        dsp->y2 = dsp->y1;
        dsp->y1 = dsp->y0;
    }
}

SP_GENERATED_LIFECYCLE(autowah)

int sp_autowah_init(sp_data* sp, sp_autowah* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    /* The state is allocated once; a later init clears it in place, so re-initialising a
       voice on the render thread allocates nothing. */
    if (p->ud == NULL) p->ud = (autowah*)calloc(1, sizeof(autowah));
    if (p->ud == NULL) return 0;
    memset(p->ud, 0, sizeof(autowah));
    p->arg_count = 0;
    cells.count = &p->arg_count;
    cells.args = p->args;
    cells.capacity = 3;
    ui = sp_ui_collector(&cells);
    buildUserInterfaceautowah(p->ud, &ui);
    /* Puts the cells back to their defaults, so control values written before a repeated init are
       lost. */
    instanceInitautowah(p->ud, sp->sampleRate);
    p->level = p->args[0];
    p->wah = p->args[1];
    p->mix = p->args[2];
    return 1;
}

static int autowah_compute_unguarded(sp_data* sp, sp_autowah* p, float* in, float* out)
{
    (void)sp;
    computeautowah(p->ud, 1, &in, &out);
    return 1;
}

int sp_autowah_compute(sp_data* sp, sp_autowah* p, float* in, float* out)
{
    const int result = autowah_compute_unguarded(sp, p, in, out);
    sp_silence_nonfinite(out);
    return result;
}
