/* The module library's own power-of-two FFT: in-place real and complex transforms. */
#ifndef TW_SP_FFT_H
#define TW_SP_FFT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_fft {
    float* cos_table;        /* 2^M / 4 + 1 entries: cos(2 pi i / 2^M), last entry 0 */
    int16_t* bitrev_complex; /* bit reversal for complex transforms of 2^M points */
    int16_t* bitrev_real;    /* bit reversal for real transforms of 2^M points (order M - 1) */
    int order;               /* M; the record serves every length up to 2^M */
} sp_fft;

/* Prepares the tables for 2^M points. M below 3 (or above 30) is refused with 0 and the
   record left empty; otherwise returns 1. */
int sp_fft_init(sp_fft* fft, int M);
/* Frees the tables, not the record. */
void sp_fft_destroy(sp_fft* fft);

/* Forward real transform of N samples in place, unscaled. Result packed: element 0 = X[0],
   element 1 = X[N/2], elements 2k and 2k + 1 = Re and Im of X[k] for 1 <= k < N/2. */
void sp_fftr(sp_fft* fft, float* buf, int N);
/* Forward complex transform of N interleaved complex values in place, unscaled, natural order. */
void sp_fft_cpx(sp_fft* fft, float* buf, int N);
/* Inverse of sp_fftr in place: packed spectrum to N samples, scaled by 1/N. */
void sp_ifftr(sp_fft* fft, float* buf, int N);

/* The bit-reversal table of order K: 2^(floor(K/2) - 1) entries (one entry 0 for K < 4), entry i
   being i with its lowest floor(K/2) - 1 bits reversed. Returns the entry count. */
int sp_fft_bitrev_size(int K);
void sp_fft_bitrev_fill(int16_t* table, int K);

#ifdef __cplusplus
}
#endif

#endif
