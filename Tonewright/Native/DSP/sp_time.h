/* Float-to-integer conversions of parameters (sample counts, indices, sizes): truncation toward
   zero, saturated to the integer's range, so that a negative, huge or NaN value never converts out
   of range. NaN gives 0. */
#ifndef TW_SP_TIME_H
#define TW_SP_TIME_H

#include <math.h>
#include <stdint.h>

/* The longest buffer a time parameter may ask for: 2^22 floats (16 MiB, 95 s at 44100 Hz). */
#define SP_MAX_BUFFER_SAMPLES 4194304u

static inline uint32_t sp_trunc_u32(double x)
{
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)x;
}

static inline int32_t sp_trunc_i32(double x)
{
    if (x != x) return 0;
    if (x <= -2147483648.0) return INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return (int32_t)x;
}

/* Round to nearest (ties to even under the default rounding mode), saturated like sp_trunc_i32. */
static inline int32_t sp_round_i32(double x)
{
    if (x != x) return 0;
    if (x <= -2147483648.0) return INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return (int32_t)nearbyint(x);
}

static inline uint64_t sp_trunc_u64(double x)
{
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551615.0) return UINT64_MAX;
    return (uint64_t)x;
}

#endif
