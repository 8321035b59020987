/* The output guard of modules whose parameters reach the output unchecked: a sample that is not
   finite (from a NaN or infinite parameter or input) is written as silence. Modules whose whole
   state lives in their record also put the record back as it was before that sample, so the
   state stays finite and the module plays on once the parameter is finite again. */
#ifndef TW_SP_FINITE_H
#define TW_SP_FINITE_H

#include <math.h>

static inline void sp_silence_nonfinite(float* out)
{
    if (!isfinite(*out)) *out = 0.0f;
}

#endif
