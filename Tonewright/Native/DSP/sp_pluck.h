/* A plucked string: a table filled with noise, read at a variable rate with linear
   interpolation and smoothed by recirculating averaging once per pass. A non-zero input sample
   plucks (refills the table). */
#ifndef TW_SP_PLUCK_H
#define TW_SP_PLUCK_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_pluck {
    float amp;       /* (0.5) */
    float freq;      /* Hz, playback frequency (the init argument) */
    float init_freq; /* Hz, sets the string length */
    float rate;      /* (N * 256 + 128) / sr */
    int phase;       /* in 1/256 of a table entry */
    int N;           /* max(trunc(sr / init_freq), 64), at most SP_MAX_BUFFER_SAMPLES */
    int length;
    sp_auxdata buf;  /* N + 1 floats */
    int idle;        /* silent until the first trigger */
} sp_pluck;

int sp_pluck_create(sp_pluck** p);
int sp_pluck_destroy(sp_pluck** p);
/* Returns 0 (with a line on standard error) for a frequency that is not finite and positive. */
int sp_pluck_init(sp_data* sp, sp_pluck* p, float freq);
int sp_pluck_compute(sp_data* sp, sp_pluck* p, float* in, float* out);
/* n samples of sp_pluck_compute, bit for bit; `in` holds the n trigger samples, or is NULL for a
   block without one. */
int sp_pluck_compute_block(sp_data* sp, sp_pluck* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
