/* Four-pole diode-ladder low-pass in zero-delay-feedback form: four one-pole stages coupled to
   their neighbours, closed by a global resonance loop. Coefficients are updated every sample. */
#ifndef TW_SP_DIODE_H
#define TW_SP_DIODE_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_diode {
    float alpha[4];
    float beta[4];
    float gamma[4];
    float delta[4];
    float epsilon[4];
    float a0[4];
    float feedback[4];
    float z1[4];
    float loop_weight[4];
    float gain_total;
    float freq; /* cutoff, Hz (1000); kept below half the sample rate */
    float k;    /* loop gain, 17 * res */
    float res;  /* resonance (0) */
} sp_diode;

int sp_diode_create(sp_diode** p);
int sp_diode_destroy(sp_diode** p);
int sp_diode_init(sp_data* sp, sp_diode* p);
int sp_diode_compute(sp_data* sp, sp_diode* p, float* in, float* out);
/* n samples at once, as n calls of sp_diode_compute; in and out may be the same buffer. */
int sp_diode_compute_block(sp_data* sp, sp_diode* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
