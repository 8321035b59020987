/* Function tables and the generators that fill them. */
#ifndef TW_SP_FTBL_H
#define TW_SP_FTBL_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_ftbl {
    uint64_t size;          /* entries N */
    uint32_t fractionBits;  /* L = floor(log2(floor(2^24 / N))); 0 when N > 2^24 */
    uint32_t fractionMask;  /* 2^L - 1 */
    float fractionScale;    /* 1 / 2^L */
    float phaseFactor;      /* 2^24 / sampleRate */
    float* table;           /* N entries and one guard entry */
    unsigned char ownsTable;
} sp_ftbl;

/* A zero-filled table of size entries (plus the guard). Returns 1, or 0 with *out NULL when
   memory ran out. The generators below return -1 when memory ran out. */
int sp_ftbl_create(sp_data* sp, sp_ftbl** out, uint64_t size);
int sp_ftbl_destroy(sp_ftbl** p);

/* Numbers separated by spaces, written from index 0 on; the table grows to hold them all. */
int sp_gen_vals(sp_data* sp, sp_ftbl* ft, const char* text);
/* One period of a sine. */
int sp_gen_sine(sp_data* sp, sp_ftbl* ft);
/* Adds harmonics; the first number is the amplitude of the highest, the last of the first. */
int sp_gen_sinesum(sp_data* sp, sp_ftbl* ft, const char* amplitudes);
/* Line segments through (position, value) pairs; 0 for an odd count of numbers. */
int sp_gen_line(sp_data* sp, sp_ftbl* ft, const char* breakpoints);
/* Adds partials given as groups of (ratio, amplitude, phase in degrees, offset). */
int sp_gen_composite(sp_data* sp, sp_ftbl* ft, const char* partials);
/* Fills with values in (value, proportion) pairs and shortens the table to what was written. */
int sp_gen_rand(sp_data* sp, sp_ftbl* ft, const char* distribution);
/* A new table with src's spectrum magnitudes and random phases, peak 1.
   Refused with 0 (nothing created) when src has fewer than two entries; -1 when memory ran out. */
int sp_gen_scrambler(sp_data* sp, sp_ftbl* src, sp_ftbl** dest);
/* Spectral synthesis from harmonic amplitudes (entry h weights harmonic h); frequency in cycles
   per table, bandwidth in cents. Refused with 0 (table unchanged) for an odd or empty table. */
int sp_gen_padsynth(sp_data* sp, sp_ftbl* ft, sp_ftbl* amps, float frequency, float bandwidth);

/* Bins j < n/2 of amplitude and phase, inverse real transform (unscaled) into n samples; -1 when
   memory ran out. */
int sp_padsynth_ifft(int n, float* amplitudes, float* phases, float* samples);
/* Divides by 1.4142 times the peak (at least 0.00001). */
int sp_padsynth_normalize(int n, float* samples);

/* Real-transform helper of the spectral generators (configurations made at set-up). */
typedef struct FFTwrapper FFTwrapper;
typedef struct FFTFREQS {
    float* s; /* sine parts */
    float* c; /* cosine parts */
} FFTFREQS;

/* Set-ups for real transforms of size points; size must be even. *out is NULL when memory ran
   out. */
void FFTwrapper_create(FFTwrapper** out, int size);
void FFTwrapper_destroy(FFTwrapper** p);
void newFFTFREQS(FFTFREQS* freqs, int n);
void deleteFFTFREQS(FFTFREQS* freqs);
/* Bins k < size / 2 from freqs as (cosine part, sine part), inverse real transform. */
void freqs2smps(FFTwrapper* wrapper, FFTFREQS* freqs, float* samples);
/* Forward real transform of size samples (size even), unscaled: bins k = 0 ... size / 2 as
   interleaved (real, imaginary) pairs, size + 2 floats. */
void FFTwrapper_forward(FFTwrapper* wrapper, const float* samples, float* bins);
/* Inverse real transform of bins k = 0 ... size / 2 (interleaved pairs) into size samples,
   unscaled (size times the signal). */
void FFTwrapper_inverse(FFTwrapper* wrapper, const float* bins, float* samples);
/* The smallest length of at least n (2 ... 2^30) whose real transforms allocate nothing while they
   run: even, with half of it a product of 2, 3 and 5 (KISS FFT takes scratch memory from the heap
   for any larger prime factor). */
int FFTwrapper_fast_size(int n);

#ifdef __cplusplus
}
#endif

#endif
