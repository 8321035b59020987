/* Korg-35 style low-pass in zero-delay-feedback form: a one-pole low-pass, then a second low-pass
   in a loop closed through a high-pass, optional tanh drive, output normalised by the resonance.
   Without drive the loop is linear, and at a resonance of 2 its poles lie on the unit circle: a
   ring never ends and a tone at the cutoff grows without bound. There a resonance above
   SP_WPKORG35_MAX_LINEAR_RES acts as that. A sample that is not finite is written as 0 and clears
   the state. The loop runs in double precision (its state too); without drive the block path
   takes eight samples at a time (sp_lingroup.h), which agrees with the one-sample path to the
   rounding of the float output. */
#ifndef TW_SP_WPKORG35_H
#define TW_SP_WPKORG35_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_lingroup.h"

#define SP_WPKORG35_MAX_LINEAR_RES 1.99f

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_wpkorg35 {
    float lp1_coef;
    float lp2_coef, lp2_fb_coef;
    float hp_coef, hp_fb_coef;
    double lp1_state, lp2_state, hp_state;
    float loop_gain;
    float cutoff; /* Hz (1000); kept below half the sample rate */
    float res;    /* resonance (1) */
    float drive;  /* above 0 switches the tanh saturator on (0) */
    float last_cutoff;
    float last_res; /* the resonance in use for the coefficients */
    sp_lingroup terms; /* the linear loop's groups */
} sp_wpkorg35;

int sp_wpkorg35_create(sp_wpkorg35** p);
int sp_wpkorg35_destroy(sp_wpkorg35** p);
int sp_wpkorg35_init(sp_data* sp, sp_wpkorg35* p);
int sp_wpkorg35_compute(sp_data* sp, sp_wpkorg35* p, float* in, float* out);
/* n samples at once, as n calls of sp_wpkorg35_compute; in and out may be the same buffer. */
int sp_wpkorg35_compute_block(sp_data* sp, sp_wpkorg35* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
