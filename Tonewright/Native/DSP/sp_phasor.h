/* A rising phase ramp 0 ... 1 and the half-phase distortion warp that bends it. */
#ifndef TW_SP_PHASOR_H
#define TW_SP_PHASOR_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_phasor {
    float freq;          /* Hz, 440; negative runs the ramp down */
    float initial_phase;
    float phase;         /* 0 <= phase < 1 after the first step */
    float one_over_sr;
} sp_phasor;

int sp_phasor_create(sp_phasor** p);
int sp_phasor_destroy(sp_phasor** p);
int sp_phasor_init(sp_data* sp, sp_phasor* p, float initialPhase);
/* Outputs the phase before this sample's step. */
int sp_phasor_compute(sp_data* sp, sp_phasor* p, float* in, float* out);
/* n samples at once, as n calls with the fields unchanged between them (in may be NULL). */
int sp_phasor_compute_block(sp_data* sp, sp_phasor* p, const float* in, float* out, int n);

/* Moves the midpoint of a phase signal: unipolar input 0 ... full_scale, bipolar -full_scale ...
   full_scale. */
typedef struct sp_pdhalf {
    float amount;     /* -1 ... 1 (saturated), 0 */
    float bipolar;    /* 0 = unipolar */
    float full_scale; /* 1; 0 is read as 1 */
} sp_pdhalf;

int sp_pdhalf_create(sp_pdhalf** p);
int sp_pdhalf_destroy(sp_pdhalf** p);
int sp_pdhalf_init(sp_data* sp, sp_pdhalf* p);
int sp_pdhalf_compute(sp_data* sp, sp_pdhalf* p, float* in, float* out);
/* n samples at once, as n calls with the fields unchanged between them; out may be in. */
int sp_pdhalf_compute_block(sp_data* sp, sp_pdhalf* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
