/* Clipper with a sine-shaped knee: |in| >= limit gives +-limit, below it sin(in * pi / (2 limit))
   * limit. */
#ifndef TW_SP_CLIP_H
#define TW_SP_CLIP_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_clip {
    float limit; /* (1) */
    float k;
} sp_clip;

int sp_clip_create(sp_clip** p);
int sp_clip_destroy(sp_clip** p);
int sp_clip_init(sp_data* sp, sp_clip* p);
int sp_clip_compute(sp_data* sp, sp_clip* p, float* in, float* out);
/* n samples at once, as n calls of sp_clip_compute with limit unchanged between them; out may be
   the same buffer as in. */
int sp_clip_compute_block(sp_data* sp, sp_clip* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
