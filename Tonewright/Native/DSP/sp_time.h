/* Sample counts from times: truncation toward zero, saturated to the counter's range so that a
   negative, huge or NaN time never converts out of range. */
#ifndef TW_SP_TIME_H
#define TW_SP_TIME_H

#include <stdint.h>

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

#endif
