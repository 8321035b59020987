/* Convolution with an impulse response held in a function table, by uniformly partitioned FFT
   (overlap-add). The output lags the input by one partition. */
#ifndef TW_SP_CONV_H
#define TW_SP_CONV_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_fft.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest partition init accepts (samples). */
#define SP_CONV_MAX_PARTITION 65536

typedef struct sp_conv {
    float partition_length; /* samples, the init argument */
    float skip;             /* samples of the table skipped (0) */
    float total_length;     /* samples of the table used (its size) */
    int ready;
    int channels;
    int pos;                /* position within the current partition */
    int partition_count;
    int partition_size;
    int ring_pos;
    float* work;            /* 2P floats */
    float* ring;            /* input spectra, 2P floats each */
    float* ir;              /* impulse-response spectra, last partition first */
    float* output;          /* 2P floats */
    sp_fft fft;             /* 2P points */
    sp_auxdata aux;
} sp_conv;

int sp_conv_create(sp_conv** p);
int sp_conv_destroy(sp_conv** p);
/* Transforms the impulse response into partitions of rint(partition_length) samples. Returns 0
   with "conv: invalid partition size.\n" on the standard error stream for a length below 4, not
   a power of two or above SP_CONV_MAX_PARTITION, and with "uh oh.\n" for an empty response. A
   response longer than SP_MAX_BUFFER_SAMPLES is cut there. */
int sp_conv_init(sp_data* sp, sp_conv* p, sp_ftbl* ft, float partition_length);
/* One sample; silence until a successful init. */
int sp_conv_compute(sp_data* sp, sp_conv* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif
