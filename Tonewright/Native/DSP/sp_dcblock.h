/* First-order DC blocker. */
#ifndef TW_SP_DCBLOCK_H
#define TW_SP_DCBLOCK_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_dcblock {
    float gain; /* pole position (0.99) */
    float y1;   /* previous output */
    float x1;   /* previous input */
} sp_dcblock;

int sp_dcblock_create(sp_dcblock** p);
int sp_dcblock_destroy(sp_dcblock** p);
int sp_dcblock_init(sp_data* sp, sp_dcblock* p);
int sp_dcblock_compute(sp_data* sp, sp_dcblock* p, float* in, float* out);
/* n samples at once, as n calls of sp_dcblock_compute; in and out may be the same buffer. */
int sp_dcblock_compute_block(sp_data* sp, sp_dcblock* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
