/* Two-pole modal resonator tuned by frequency and Q. The input enters through a one-sample
   delay and the output is scaled by sr / (4 pi freq), so a constant input settles to itself times
   that factor whatever the Q. The recursion is stable only below sr / pi, where a pole reaches -1:
   a frequency above sr / (2 pi SP_MODE_MIN_ALPHA), a little below that bound, acts as that, and a
   q below SP_MODE_MIN_Q (0 divides by zero) as SP_MODE_MIN_Q. The recursion runs in double
   precision from the single-precision coefficients. A sample that is not finite is written as 0
   and clears the state. */
#ifndef TW_SP_MODE_H
#define TW_SP_MODE_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_twopole.h"

#define SP_MODE_MIN_ALPHA 0.52f
#define SP_MODE_MIN_Q 0.001f

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_mode {
    float freq; /* Hz (500) */
    float q;    /* (50) */
    float x1;   /* previous input */
    double y1, y2; /* previous unscaled outputs */
    float a0, a1, a2, d;
    float last_freq, last_q;
    float sr;
    sp_twopole terms; /* the block path's, formed from a0, a1, a2 */
} sp_mode;

int sp_mode_create(sp_mode** p);
int sp_mode_destroy(sp_mode** p);
int sp_mode_init(sp_data* sp, sp_mode* p);
int sp_mode_compute(sp_data* sp, sp_mode* p, float* in, float* out);
/* n samples at once, as n calls of sp_mode_compute; in and out may be the same buffer. */
int sp_mode_compute_block(sp_data* sp, sp_mode* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
