/* Second-order all-pass based equaliser: the band around freq of width bw is scaled by gain
   (1 flat, below 1 cut, above 1 boost). At a width of 0 the all-pass's poles lie on the unit
   circle and a tone at freq grows its state without end: a width below SP_EQFIL_MIN_BW acts as
   that. The all-pass runs in double precision (its state too); the block path takes eight samples
   at a time (sp_lingroup.h), which agrees with the one-sample path to the rounding of the float
   output. */
#ifndef TW_SP_EQFIL_H
#define TW_SP_EQFIL_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_lingroup.h"

#define SP_EQFIL_MIN_BW 1.0f

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_eqfil {
    float freq; /* Hz (1000) */
    float bw;   /* Hz (125); below SP_EQFIL_MIN_BW acts as that */
    float gain; /* (2) */
    double z1, z2;
    float sr;
    float last_freq, last_bw;
    float c; /* tan(pi bw / sr) */
    float d; /* cos(2 pi freq / sr) */
    sp_lingroup terms; /* the all-pass's groups */
} sp_eqfil;

int sp_eqfil_create(sp_eqfil** p);
int sp_eqfil_destroy(sp_eqfil** p);
int sp_eqfil_init(sp_data* sp, sp_eqfil* p);
int sp_eqfil_compute(sp_data* sp, sp_eqfil* p, float* in, float* out);
/* n samples at once, as n calls of sp_eqfil_compute; in and out may be the same buffer. */
int sp_eqfil_compute_block(sp_data* sp, sp_eqfil* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
