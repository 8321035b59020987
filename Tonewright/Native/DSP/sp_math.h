/* Constants shared by the module library's filters. */
#ifndef TW_SP_MATH_H
#define TW_SP_MATH_H

#define SP_PI 3.14159265358979323846
#define SP_TWO_PI 6.28318530717958647692

/* Filters whose coefficients take tan(pi * f / sr) keep the argument below this value, so that f
   stays below 0.499 of the sample rate and tan stays finite and positive. */
#define SP_MAX_TAN_ARG 1.5676547f

static inline float sp_tan_arg(float x)
{
    return x > SP_MAX_TAN_ARG ? SP_MAX_TAN_ARG : x;
}

#endif
