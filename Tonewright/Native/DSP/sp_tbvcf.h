/* Model of the 303-style voltage-controlled filter: a three-stage integrator chain with
   asymmetric feedback and a cubic term; every coefficient is computed every sample. */
#ifndef TW_SP_TBVCF_H
#define TW_SP_TBVCF_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_tbvcf {
    float freq;       /* cutoff, Hz (500) */
    float res;        /* resonance (0.8) */
    float distortion; /* (2) */
    float asymmetry;  /* feedback asymmetry (0.5) */
    float stage1, stage2, stage3; /* stage3 is the output stage */
    float sr;
    float one_over_sr;
} sp_tbvcf;

int sp_tbvcf_create(sp_tbvcf** p);
int sp_tbvcf_destroy(sp_tbvcf** p);
int sp_tbvcf_init(sp_data* sp, sp_tbvcf* p);
int sp_tbvcf_compute(sp_data* sp, sp_tbvcf* p, float* in, float* out);
/* n samples at once, as n calls of sp_tbvcf_compute; in and out may be the same buffer. */
int sp_tbvcf_compute_block(sp_data* sp, sp_tbvcf* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
