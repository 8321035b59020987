/* Schroeder all-pass (sp_allpass) and feedback comb (sp_comb) over a fixed loop time, with the
   feedback set by a reverberation time (the time to fall by 60 dB). The loop holds at least one
   sample. */
#ifndef TW_SP_ALLPASS_H
#define TW_SP_ALLPASS_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_allpass {
    float reverb_time; /* s (3.5) */
    float loop_time;   /* s, the init argument */
    float coef;
    float last_reverb_time;
    sp_auxdata buffer;
    uint32_t buffer_pos;
    uint32_t buffer_length;
} sp_allpass, sp_comb;

int sp_allpass_create(sp_allpass** p);
int sp_allpass_destroy(sp_allpass** p);
int sp_allpass_init(sp_data* sp, sp_allpass* p, float loop_time);
int sp_allpass_compute(sp_data* sp, sp_allpass* p, float* in, float* out);
/* n samples at once, as n calls of the one-sample compute; in and out may be the same
   buffer. */
int sp_allpass_compute_block(sp_data* sp, sp_allpass* p, const float* in, float* out, int n);

int sp_comb_create(sp_comb** p);
int sp_comb_destroy(sp_comb** p);
int sp_comb_init(sp_data* sp, sp_comb* p, float loop_time);
int sp_comb_compute(sp_data* sp, sp_comb* p, float* in, float* out);
int sp_comb_compute_block(sp_data* sp, sp_comb* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
