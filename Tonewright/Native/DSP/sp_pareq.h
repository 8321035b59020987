/* Biquad equaliser: peaking, low shelf or high shelf. A change of mode alone takes effect at the
   next change of freq, gain or q. q acts as at least SP_PAREQ_MIN_Q. */
#ifndef TW_SP_PAREQ_H
#define TW_SP_PAREQ_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SP_PAREQ_MIN_Q 0.001f

typedef struct sp_pareq {
    float freq; /* centre or corner, Hz (1000) */
    float gain; /* linear gain at the centre or on the shelf (1) */
    float q;    /* (0.707) */
    float mode; /* read as an integer: 1 low shelf, 2 high shelf, anything else peaking (0) */
    float x1, x2, y1, y2;
    float last_freq, last_gain, last_q;
    float b0, b1, b2, a1, a2;
    float two_pi_over_sr;
} sp_pareq;

int sp_pareq_create(sp_pareq** p);
int sp_pareq_destroy(sp_pareq** p);
int sp_pareq_init(sp_data* sp, sp_pareq* p);
int sp_pareq_compute(sp_data* sp, sp_pareq* p, float* in, float* out);
/* n samples at once, as n calls of sp_pareq_compute; in and out may be the same buffer. */
int sp_pareq_compute_block(sp_data* sp, sp_pareq* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
