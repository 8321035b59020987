/* Two-pole resonator by centre frequency and bandwidth, input gain 1 (the peak gain grows as the
   bandwidth narrows). The sign of bw is ignored; at 0 the poles lie on the unit circle and the
   ring never ends, so a bandwidth below SP_RESON_MIN_BW acts as that (a ring that falls by 60 dB
   in about 22 s). The recursion runs in double precision from the single-precision
   coefficients. A sample that is not finite is written as 0 and clears the state. */
#ifndef TW_SP_RESON_H
#define TW_SP_RESON_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_twopole.h"

#define SP_RESON_MIN_BW 0.1f

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_reson {
    float freq; /* Hz (4000) */
    float bw;   /* Hz (1000) */
    float c1, c2, c3;
    double y1, y2;
    float cos_freq;
    float last_freq, last_bw;
    float two_pi_over_sr;
    sp_twopole terms; /* the block path's, formed from c1, c2, c3 */
} sp_reson;

int sp_reson_create(sp_reson** p);
int sp_reson_destroy(sp_reson** p);
int sp_reson_init(sp_data* sp, sp_reson* p);
int sp_reson_compute(sp_data* sp, sp_reson* p, float* in, float* out);
/* n samples at once, as n calls of sp_reson_compute; in and out may be the same buffer. */
int sp_reson_compute_block(sp_data* sp, sp_reson* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
