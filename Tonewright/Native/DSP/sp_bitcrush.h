/* Bit-depth and sample-rate reducer: quantises to 2^floor(bit_depth) levels over -1 ... +1, then
   holds each value for sr / sample_rate samples. */
#ifndef TW_SP_BITCRUSH_H
#define TW_SP_BITCRUSH_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_fold.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_bitcrush {
    float bit_depth;   /* (8) */
    float sample_rate; /* Hz (10000) */
    sp_fold* fold;     /* owned */
} sp_bitcrush;

int sp_bitcrush_create(sp_bitcrush** p);
int sp_bitcrush_destroy(sp_bitcrush** p);
int sp_bitcrush_init(sp_data* sp, sp_bitcrush* p);
int sp_bitcrush_compute(sp_data* sp, sp_bitcrush* p, float* in, float* out);
/* n samples at once, as n calls of sp_bitcrush_compute with the fields unchanged between them;
   out may be the same buffer as in. */
int sp_bitcrush_compute_block(sp_data* sp, sp_bitcrush* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
