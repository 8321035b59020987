/* Model of the 303-style voltage-controlled filter: a three-stage integrator chain with
   asymmetric feedback and a cubic term; every coefficient is computed every sample.

   The chain runs with a fixed step, so it stays stable only while its coefficients do: the
   integrators' rate fc at most SP_TBVCF_MAX_FC (a cutoff of about 6.2 kHz at no resonance), the
   feedback q at most SP_TBVCF_MAX_LOOP_GAIN * (1 + asymmetry) * fc, and the distortion at most
   SP_TBVCF_MAX_DISTORTION_RATE * fc: the distortion makes the second stage grow by itself, and the
   cubic term reins that growth in only while it stays below about twice the rate fc. The cubic
   term's fixed step overshoots on a loud input: with the input limited to +-SP_TBVCF_MAX_INPUT
   and fc to SP_TBVCF_MAX_FC the output stays below 3 at any setting and rate (a +6 dBFS input
   with fc up to 600 ran away, peaking near 200). A stage beyond +-SP_TBVCF_RUNAWAY or a sample
   that is not finite clears the state and is written as 0. */
#ifndef TW_SP_TBVCF_H
#define TW_SP_TBVCF_H

#include "Tonewright/Native/DSP/sp_base.h"

#define SP_TBVCF_MAX_FC 500.0f
#define SP_TBVCF_MAX_LOOP_GAIN 7.0f
#define SP_TBVCF_MAX_DISTORTION_RATE 0.0195f
#define SP_TBVCF_RUNAWAY 100.0f
#define SP_TBVCF_MAX_INPUT 1.0f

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
