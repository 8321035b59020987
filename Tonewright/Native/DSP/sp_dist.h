/* Waveshaper with separately shaped positive and negative halves (a modified hyperbolic tangent).
   With both shapes 0 it is postgain * 0.61035156 * tanh(in * pregain * 6.5536). */
#ifndef TW_SP_DIST_H
#define TW_SP_DIST_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_dist {
    float pregain;        /* (2) */
    float postgain;       /* (0.5) */
    float positive_shape; /* (0) */
    float negative_shape; /* (0) */
} sp_dist;

int sp_dist_create(sp_dist** p);
int sp_dist_destroy(sp_dist** p);
int sp_dist_init(sp_data* sp, sp_dist* p);
int sp_dist_compute(sp_data* sp, sp_dist* p, float* in, float* out);
/* n samples, each as sp_dist_compute gives it (in and out may be the same memory). */
int sp_dist_compute_block(sp_data* sp, sp_dist* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
