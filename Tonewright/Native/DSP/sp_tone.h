/* One-pole low-pass (sp_tone) with its half-power point at freq, and its complement, the one-pole
   high-pass sp_atone: fed the same input from a cleared state, their outputs sum to the input. */
#ifndef TW_SP_TONE_H
#define TW_SP_TONE_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_tone {
    float freq; /* Hz (1000) */
    float c1, c2;
    float y1;
    float last_freq;
    float two_pi_over_sr;
} sp_tone, sp_atone;

int sp_tone_create(sp_tone** p);
int sp_tone_destroy(sp_tone** p);
int sp_tone_init(sp_data* sp, sp_tone* p);
int sp_tone_compute(sp_data* sp, sp_tone* p, float* in, float* out);
/* n samples at once, as n calls of the one-sample compute with the fields unchanged between
   them; in and out may be the same buffer. The other filters' block functions follow this rule. */
int sp_tone_compute_block(sp_data* sp, sp_tone* p, const float* in, float* out, int n);

int sp_atone_create(sp_atone** p);
int sp_atone_destroy(sp_atone** p);
int sp_atone_init(sp_data* sp, sp_atone* p);
int sp_atone_compute(sp_data* sp, sp_atone* p, float* in, float* out);
int sp_atone_compute_block(sp_data* sp, sp_atone* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
