/* Sample-and-hold decimator: takes a new input once every increment samples and holds it in
   between (the first call outputs 0). The counters are rebased as they grow, so the hold length
   stays exact over runs of any length. */
#ifndef TW_SP_FOLD_H
#define TW_SP_FOLD_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_fold {
    float increment;  /* samples per taken input (1000) */
    float next_index;
    int sample_index;
    float held;
} sp_fold;

int sp_fold_create(sp_fold** p);
int sp_fold_destroy(sp_fold** p);
int sp_fold_init(sp_data* sp, sp_fold* p);
int sp_fold_compute(sp_data* sp, sp_fold* p, float* in, float* out);
/* n samples at once, as n calls with increment unchanged between them; out may be in. */
int sp_fold_compute_block(sp_data* sp, sp_fold* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
