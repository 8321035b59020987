/* Peak limiter: a level follower with separate attack and release, and a gain that keeps the
   level at most at threshold. Its gain never exceeds 1. */
#ifndef TW_SP_PEAKLIM_H
#define TW_SP_PEAKLIM_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_peaklim {
    float attack;    /* s (0.1) */
    float release;   /* s (0.1) */
    float threshold; /* dB (0) */
    float last_attack, last_release;
    float release_b, release_c; /* 1 - c and c, c = exp(-1 / (time * sr)) */
    float attack_b, attack_c;
    float level;
} sp_peaklim;

int sp_peaklim_create(sp_peaklim** p);
int sp_peaklim_destroy(sp_peaklim** p);
int sp_peaklim_init(sp_data* sp, sp_peaklim* p);
int sp_peaklim_compute(sp_data* sp, sp_peaklim* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif
