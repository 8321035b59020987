/* Four-stage transistor-ladder low-pass with a saturating stage model, run twice per sample and
   averaged over half a sample. The saturators act only on stage values of some 20000 and more, so
   an oscillating ladder grows to about +80 dBFS. It oscillates from a resonance of 0.991 to 1.01
   by the cutoff (the lowest at half the sample rate); a resonance above SP_MOOGLADDER_MAX_RES, a
   little below that, acts as that. */
#ifndef TW_SP_MOOGLADDER_H
#define TW_SP_MOOGLADDER_H

#include "Tonewright/Native/DSP/sp_base.h"

#define SP_MOOGLADDER_MAX_RES 0.99f
/* The most filters sp_moogladder_compute_lanes runs side by side. */
#define SP_MOOGLADDER_MAX_LANES 32

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_moogladder {
    float freq; /* cutoff, Hz (1000); above half the sample rate acts as half */
    float res;  /* resonance (0.4); negative acts as 0, above SP_MOOGLADDER_MAX_RES as that */
    /* The state, in the saturators' units (a stage's value times 0.000025): */
    float stage[4];
    float last_stage4; /* the last stage after the first of the last sample's two passes */
    float stage_tanh[3]; /* the first three stages through their saturators */
    float last_freq;
    float last_res;
    float amp_comp;
    float tuning;
} sp_moogladder;

int sp_moogladder_create(sp_moogladder** p);
int sp_moogladder_destroy(sp_moogladder** p);
int sp_moogladder_init(sp_data* sp, sp_moogladder* p);
int sp_moogladder_compute(sp_data* sp, sp_moogladder* p, float* in, float* out);
/* n samples at once, as n calls of sp_moogladder_compute; in and out may be the same buffer. */
int sp_moogladder_compute_block(sp_data* sp, sp_moogladder* p, const float* in, float* out, int n);
/* Four distinct filters side by side over n samples: lane k runs p[k] on in[k] with freq[k][i] as
   its cutoff for sample i (its res as it stands), leaving out[k] and the record as n calls of
   sp_moogladder_compute with freq set before each would, the last cutoff in freq. in[k] and
   out[k] may be the same buffer; the lanes' buffers must not otherwise overlap. */
int sp_moogladder_compute4(sp_data* sp, sp_moogladder* const p[4], const float* const in[4],
                           const float* const freq[4], float* const out[4], int n);

/* As sp_moogladder_compute4 for `lanes` distinct filters (a multiple of 4 up to
   SP_MOOGLADDER_MAX_LANES; another count does nothing): lane k runs p[k] on in[k] with freq[k] as
   its cutoffs. Groups of four (eight where the CPU has AVX2) step side by side, as many as the
   registers hold. */
int sp_moogladder_compute_lanes(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in,
                                const float* const* freq, float* const* out, int n);
/* As sp_moogladder_compute_lanes with lane k's cutoff cutoff[k] for every sample. */
int sp_moogladder_compute_lanes_at(sp_data* sp, int lanes, sp_moogladder* const* p, const float* const* in,
                                   const float* cutoff, float* const* out, int n);

#ifdef __cplusplus
}
#endif

#endif
