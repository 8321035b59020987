/* Formant filter: two two-pole resonators at the same frequency with radii set by an attack and
   a decay time; the output is their difference, the impulse response of a grain. */
#ifndef TW_SP_FOFILT_H
#define TW_SP_FOFILT_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_fofilt {
    float freq;   /* Hz (1000) */
    float attack; /* s (0.007) */
    float decay;  /* s (0.04) */
    float two_pi_over_sr;
    float sr;
    float delay[4]; /* two per resonator */
} sp_fofilt;

int sp_fofilt_create(sp_fofilt** p);
int sp_fofilt_destroy(sp_fofilt** p);
int sp_fofilt_init(sp_data* sp, sp_fofilt* p);
int sp_fofilt_compute(sp_data* sp, sp_fofilt* p, float* in, float* out);
/* n samples at once, as n calls of sp_fofilt_compute; in and out may be the same buffer. */
int sp_fofilt_compute_block(sp_data* sp, sp_fofilt* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
