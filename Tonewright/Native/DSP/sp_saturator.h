/* Soft saturation x / (1 + |x|) computed at eight times the sample rate between two
   12th-order low-pass filters, with a 5 Hz high-pass after the shaper. */
#ifndef TW_SP_SATURATOR_H
#define TW_SP_SATURATOR_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transposed direct form II: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y. */
typedef struct sp_saturator_biquad {
    float b0, b1, b2, a1, a2;
    float s1, s2;
} sp_saturator_biquad;

typedef struct sp_saturator {
    float drive;     /* (1) */
    float dc_offset; /* (0) */
    sp_saturator_biquad highpass[2];
    sp_saturator_biquad upsample[6];
    sp_saturator_biquad downsample[6];
} sp_saturator;

int sp_saturator_create(sp_saturator** p);
int sp_saturator_destroy(sp_saturator** p);
int sp_saturator_init(sp_data* sp, sp_saturator* p);
int sp_saturator_compute(sp_data* sp, sp_saturator* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif
