/* The output guard of modules whose parameters reach the output unchecked: a sample that is not
   finite (from a NaN or infinite parameter or input) is written as silence. Modules whose whole
   state lives in their record also put the record back as it was before that sample, so the
   state stays finite and the module plays on once the parameter is finite again; a state put
   back that is itself out of bounds is cleared (sp_state_broken). */
#ifndef TW_SP_FINITE_H
#define TW_SP_FINITE_H

#include <math.h>

static inline void sp_silence_nonfinite(float* out)
{
    if (!isfinite(*out)) *out = 0.0f;
}

/* The largest state word a module keeps when a sample of its came out not finite: 400 dB over
   full scale, far below FLT_MAX. A larger word (or NaN) comes only from hostile input, such as a
   sample of 3e38, and would overflow again at every sample, silencing the module for good; such
   a state is cleared instead of kept. */
#define SP_STATE_LIMIT 1e20f

/* Whether a state word is beyond SP_STATE_LIMIT or not finite. */
static inline int sp_state_broken(float x)
{
    return !(fabsf(x) <= SP_STATE_LIMIT);
}

#endif
