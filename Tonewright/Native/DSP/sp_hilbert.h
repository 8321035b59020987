/* Hilbert transformer: two chains of six first-order all-pass sections whose outputs differ in
   phase by 90 degrees over the audio band. */
#ifndef TW_SP_HILBERT_H
#define TW_SP_HILBERT_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_hilbert {
    float x1[12];
    float y1[12];
    float coef[12];
} sp_hilbert;

int sp_hilbert_create(sp_hilbert** p);
int sp_hilbert_destroy(sp_hilbert** p);
int sp_hilbert_init(sp_data* sp, sp_hilbert* p);
/* out1 takes the second chain, out2 the first; out1 leads out2 by 90 degrees. */
int sp_hilbert_compute(sp_data* sp, sp_hilbert* p, float* in, float* out1, float* out2);
/* n samples at once, as n calls of sp_hilbert_compute; either output may be the same buffer as in
   (not both). */
int sp_hilbert_compute_block(sp_data* sp, sp_hilbert* p, const float* in, float* out1, float* out2, int n);

#ifdef __cplusplus
}
#endif

#endif
