/* String resonator: a delay line tuned to the period of freq (at least 20 Hz), closed through a
   two-point averaging low-pass, a first-order all-pass for the fractional delay and a feedback
   gain. The low-pass passes a constant whole, so at a feedback of 1 the loop never lets go of
   it: the feedback acts as at most +-SP_STRESON_MAX_FEEDBACK. A sample that is not finite is
   written as 0 and clears the loop. */
#ifndef TW_SP_STRESON_H
#define TW_SP_STRESON_H

#include "Tonewright/Native/DSP/sp_base.h"

#define SP_STRESON_MAX_FEEDBACK 0.999f

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_streson {
    float freq;     /* Hz (440) */
    float feedback; /* (0.8) */
    float lp_state;
    float ap_state;
    sp_auxdata buffer; /* sr / 20 floats */
    int write_pos;
    int read_pos;
    int size;
} sp_streson;

int sp_streson_create(sp_streson** p);
int sp_streson_destroy(sp_streson** p);
int sp_streson_init(sp_data* sp, sp_streson* p);
int sp_streson_compute(sp_data* sp, sp_streson* p, float* in, float* out);
/* n samples at once, as n calls of sp_streson_compute; in and out may be the same buffer. */
int sp_streson_compute_block(sp_data* sp, sp_streson* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
