/*
 * Sends each channel through four all-pass sections in series and mixes the result with the dry
 * input, so that moving notches appear. computephaser turns the control cells into gains and
 * coefficients once per call, then for each frame advances the oscillator, places the sections and
 * runs both chains. sp_phaser_init allocates or clears the state, collects pointers to the control
 * cells and sets the defaults; callers then change the sound by writing through those pointers.
 * Every value needed by the next frame lives in the state record, so blocks of any length join
 * without a seam.
 */
#include "Tonewright/Native/DSP/sp_phaser.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_time.h"

enum { PHASER_SECTIONS = 4 };

/* One all-pass section: current value and the two before it. */
typedef struct phaser_section {
    float now;
    float prev1;
    float prev2;
} phaser_section;

struct phaser {
    phaser_section sections[2][PHASER_SECTIONS]; /* left, then right */
    /* The previous entry is 0 only during the first frame after a clear, which is how the
       oscillator gets its starting value. */
    int started[2];                              /* current, previous */
    float lfoSin;
    float lfoSinPrev;
    float lfoCos;
    float lfoCosPrev;
    float outLeft;
    float outLeftPrev;
    float outRight;
    float outRightPrev;
    float level_cell;
    float vibrato_cell;
    float depth_cell;
    int sample_rate;
    int sr_clamped;
    float inv_sr;
    float width_cell;
    float notch_freq_cell;
    float min_notch_cell;
    float max_notch_cell;
    float lfo_factor;
    float lfobpm_cell;
    float feedback_cell;
    float invert_cell;
};

static void clear_state(phaser* dsp)
{
    memset(dsp->sections, 0, sizeof dsp->sections);
    dsp->started[0] = dsp->started[1] = 0;
    dsp->lfoSin = dsp->lfoSinPrev = dsp->lfoCos = dsp->lfoCosPrev = 0;
    dsp->outLeft = dsp->outLeftPrev = dsp->outRight = dsp->outRightPrev = 0;
}

void instanceInitphaser(phaser* dsp, int sampleRate)
{
    float sr;
    dsp->level_cell = 0;
    dsp->vibrato_cell = 0;
    dsp->depth_cell = 1;
    dsp->sample_rate = sampleRate;
    dsp->sr_clamped = sampleRate < 1 ? 1 : (sampleRate > 192000 ? 192000 : sampleRate);
    sr = (float)dsp->sr_clamped;
    dsp->inv_sr = 1.0f / sr;
    dsp->width_cell = 1000;
    dsp->notch_freq_cell = 1.5f;
    dsp->min_notch_cell = 100;
    dsp->max_notch_cell = 800;
    /* 0.10472 is about 2 pi / 60, turning cycles per minute into radians per sample: 30 gives half
       a cycle per second. */
    dsp->lfo_factor = 0.10472f / sr;
    dsp->lfobpm_cell = 30;
    dsp->feedback_cell = 0;
    dsp->invert_cell = 0;
    clear_state(dsp);
}

/* The order of these calls is a contract with sp_phaser_init, which picks the collected pointers
   by index. Adding or moving a control means changing the indices, the args array and the capacity
   there. The defaults passed here repeat those set in instanceInitphaser. */
void buildUserInterfacephaser(phaser* dsp, sp_ui* ui)
{
    ui->addSlider(ui->user, "MaxNotch1Freq", &dsp->max_notch_cell, 800, 20, 10000, 1);
    ui->addSlider(ui->user, "MinNotch1Freq", &dsp->min_notch_cell, 100, 20, 5000, 1);
    ui->addSlider(ui->user, "Notch width", &dsp->width_cell, 1000, 10, 5000, 1);
    ui->addSlider(ui->user, "NotchFreq", &dsp->notch_freq_cell, 1.5f, 1.1f, 4, 0.01f);
    ui->addCheckButton(ui->user, "VibratoMode", &dsp->vibrato_cell);
    ui->addSlider(ui->user, "depth", &dsp->depth_cell, 1, 0, 1, 0.01f);
    ui->addSlider(ui->user, "feedback gain", &dsp->feedback_cell, 0, 0, 1, 0.01f);
    ui->addCheckButton(ui->user, "invert", &dsp->invert_cell);
    ui->addSlider(ui->user, "level", &dsp->level_cell, 0, -60, 10, 0.1f);
    ui->addSlider(ui->user, "lfobpm", &dsp->lfobpm_cell, 30, 24, 360, 1);
}

/* Runs one channel's chain for one frame; c holds the four section cosines. */
static float run_chain(phaser_section* s, const float* c, float a1, float a2, float x)
{
    /* Each section keeps its recursive part in now and forms its output from the same three values
       with the coefficients reversed, which makes it all-pass. The line in the loop joins the
       output of the section below to the recursion of this one. */
    float u = x - (a1 * c[0] * s[0].prev1 + a2 * s[0].prev2);
    s[0].now = u;
    for (int k = 1; k < PHASER_SECTIONS; ++k) {
        const phaser_section* below = &s[k - 1];
        u = (a2 * below->now + a1 * c[k - 1] * below->prev1 + below->prev2) -
            (a1 * c[k] * s[k].prev1 + a2 * s[k].prev2);
        s[k].now = u;
    }
    return a2 * s[3].now + a1 * c[3] * s[3].prev1 + s[3].prev2;
}

static void section_cosines(float omega, float ratio, float inv_sr, float* c)
{
    /* Starting at ratio rather than 1 puts the first section already one step above omega. For 100
       Hz and ratio 1.5 the sections sit at 150, 225, 337.5 and 506.25 Hz. */
    float power = ratio;
    for (int k = 0; k < PHASER_SECTIONS; ++k) {
        c[k] = (float)cos((double)(omega * power * inv_sr));
        power *= ratio;
    }
}

static void shift_sections(phaser_section* s)
{
    for (int k = 0; k < PHASER_SECTIONS; ++k) {
        s[k].prev2 = s[k].prev1;
        s[k].prev1 = s[k].now;
    }
}

void computephaser(phaser* dsp, int count, float** inputs, float** outputs)
{
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    const float gain = (float)pow(10.0, (double)(0.05f * dsp->level_cell));
    /* Vibrato passes the all-pass signal alone, as dryGain becomes 0. Otherwise depth 1 gives
       equal halves of dry and wet, the deepest notches. */
    const float wet = sp_trunc_i32(dsp->vibrato_cell) != 0 ? 1.0f : 0.5f * dsp->depth_cell;
    const float signedWet = sp_trunc_i32(dsp->invert_cell) != 0 ? -wet : wet;
    const float dryGain = gain * (1.0f - wet);
    /* Pole radius from the notch width: 1000 Hz at a rate of 48000 gives about 0.937, and a wider
       notch moves the poles inward. */
    const float r = expf(dsp->inv_sr * (-3.14159f * dsp->width_cell));
    const float a1 = -2.0f * r;
    const float a2 = r * r;
    const float ratio = dsp->notch_freq_cell;
    const float omega0 = 6.28319f * dsp->min_notch_cell;
    /* If the maximum is set below the minimum, half becomes 0 and the sweep rests at the minimum. */
    const float highest = dsp->min_notch_cell > dsp->max_notch_cell ? dsp->min_notch_cell : dsp->max_notch_cell;
    const float half = (6.28319f * highest - omega0) * 0.5f;
    const float phi = dsp->lfo_factor * dsp->lfobpm_cell;
    const float sinPhi = sinf(phi);
    const float cosPhi = cosf(phi);
    const float fb = dsp->feedback_cell;
    float c[PHASER_SECTIONS];

    for (int i = 0; i < count; ++i) {
        dsp->started[0] = 1;
        /* Rotates the (sin, cos) pair by phi. Both lines read only the Prev values, so their order
           does not matter. */
        dsp->lfoSin = sinPhi * dsp->lfoCosPrev + cosPhi * dsp->lfoSinPrev;
        /* On the first frame the last term is 1 and starts the pair at sin 0, cos 1; without it
           the oscillator would stay at zero for good. */
        dsp->lfoCos = cosPhi * dsp->lfoCosPrev - sinPhi * dsp->lfoSinPrev + (float)(1 - dsp->started[1]);

        /* 1 - sin runs over 0 ... 2, so the sweep covers minimum to maximum. With 100 and 800 Hz
           the left side starts at 450 Hz, while the right, driven by the cosine, starts at 100 Hz. */
        section_cosines(omega0 + half * (1.0f - dsp->lfoSin), ratio, dsp->inv_sr, c);
        dsp->outLeft = run_chain(dsp->sections[0], c, a1, a2, gain * inL[i] + fb * dsp->outLeftPrev);
        const float left = dryGain * inL[i] + signedWet * dsp->outLeft;

        section_cosines(omega0 + half * (1.0f - dsp->lfoCos), ratio, dsp->inv_sr, c);
        dsp->outRight = run_chain(dsp->sections[1], c, a1, a2, gain * inR[i] + fb * dsp->outRightPrev);
        const float right = dryGain * inR[i] + signedWet * dsp->outRight;

        /* Written only after both inputs of the frame have been read, which allows processing in
           place. */
        outL[i] = left;
        outR[i] = right;

        dsp->started[1] = dsp->started[0];
        dsp->lfoSinPrev = dsp->lfoSin;
        dsp->lfoCosPrev = dsp->lfoCos;
        dsp->outLeftPrev = dsp->outLeft;
        dsp->outRightPrev = dsp->outRight;
        /* Must follow run_chain, which expects prev1 and prev2 to hold the two frames before the
           current one. */
        shift_sections(dsp->sections[0]);
        shift_sections(dsp->sections[1]);
    }
}

SP_GENERATED_LIFECYCLE(phaser)

int sp_phaser_init(sp_data* sp, sp_phaser* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    /* The state is allocated once; a later init clears it in place, so re-initialising a
       voice on the render thread allocates nothing. */
    if (p->ud == NULL) p->ud = (phaser*)calloc(1, sizeof(phaser));
    if (p->ud == NULL) return 0;
    memset(p->ud, 0, sizeof(phaser));
    p->arg_count = 0;
    cells.count = &p->arg_count;
    cells.args = p->args;
    cells.capacity = 10;
    ui = sp_ui_collector(&cells);
    /* Only addresses are collected here; the values come from instanceInitphaser below, after the
       memset has zeroed the cells. */
    buildUserInterfacephaser(p->ud, &ui);
    instanceInitphaser(p->ud, sp->sampleRate);
    p->MaxNotch1Freq = p->args[0];
    p->MinNotch1Freq = p->args[1];
    p->Notch_width = p->args[2];
    p->NotchFreq = p->args[3];
    p->VibratoMode = p->args[4];
    p->depth = p->args[5];
    p->feedback_gain = p->args[6];
    p->invert = p->args[7];
    p->level = p->args[8];
    p->lfobpm = p->args[9];
    return 1;
}

static int phaser_compute_unguarded(sp_data* sp, sp_phaser* p, float* inLeft, float* inRight, float* outLeft,
                      float* outRight)
{
    float* inputs[2] = {inLeft, inRight};
    float* outputs[2] = {outLeft, outRight};
    (void)sp;
    computephaser(p->ud, 1, inputs, outputs);
    return 1;
}

int sp_phaser_compute(sp_data* sp, sp_phaser* p, float* inLeft, float* inRight, float* outLeft,
                      float* outRight)
{
    const int result = phaser_compute_unguarded(sp, p, inLeft, inRight, outLeft, outRight);
    sp_silence_nonfinite(outLeft);
    sp_silence_nonfinite(outRight);
    return result;
}

int sp_phaser_compute_block(sp_data* sp, sp_phaser* p, const float* inLeft, const float* inRight, float* outLeft,
                            float* outRight, int n)
{
    float* inputs[2] = {(float*)inLeft, (float*)inRight}; /* read only */
    float* outputs[2] = {outLeft, outRight};
    (void)sp;
    if (n <= 0) return 1;
    computephaser(p->ud, n, inputs, outputs);
    /* Silencing can wait until the block is done, because feedback comes from the state record and
       not from the output buffers. */
    for (int i = 0; i < n; ++i) {
        sp_silence_nonfinite(&outLeft[i]);
        sp_silence_nonfinite(&outRight[i]);
    }
    return 1;
}
