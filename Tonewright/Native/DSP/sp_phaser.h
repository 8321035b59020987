/* A stereo phaser: four second-order all-pass sections per channel swept by a quadrature
   low-frequency oscillator, with feedback of the chain's output. The body is generated-style
   code over the state record `phaser`; callers set controls by writing through the pointers. */
#ifndef TW_SP_PHASER_H
#define TW_SP_PHASER_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct phaser phaser;

typedef struct sp_phaser {
    phaser* ud; /* generated state, owned */
    int arg_count;
    float* args[10];
    float* MaxNotch1Freq;
    float* MinNotch1Freq;
    float* Notch_width;
    float* NotchFreq;
    float* VibratoMode;
    float* depth;
    float* feedback_gain;
    float* invert;
    float* level; /* dB */
    float* lfobpm; /* cycles per minute */
} sp_phaser;

int sp_phaser_create(sp_phaser** p);
int sp_phaser_destroy(sp_phaser** p);
/* Allocates the state at the context's sample rate and sets every control to its default. */
int sp_phaser_init(sp_data* sp, sp_phaser* p);
/* One stereo frame. */
int sp_phaser_compute(sp_data* sp, sp_phaser* p, float* inLeft, float* inRight, float* outLeft,
                      float* outRight);
/* n stereo frames at once, as n calls of sp_phaser_compute with the controls unchanged between
   them; an output may be the same buffer as the input of its side. */
int sp_phaser_compute_block(sp_data* sp, sp_phaser* p, const float* inLeft, const float* inRight, float* outLeft,
                            float* outRight, int n);

/* Generated routines. */
void instanceInitphaser(phaser* dsp, int sampleRate);
void buildUserInterfacephaser(phaser* dsp, sp_ui* ui);
void computephaser(phaser* dsp, int count, float** inputs, float** outputs);

#ifdef __cplusplus
}
#endif

#endif
