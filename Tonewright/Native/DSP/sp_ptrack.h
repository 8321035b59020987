/* A pitch and amplitude tracker: every hop it analyses the last two hops of input, picks the
   spectral peaks and votes for the fundamental in a histogram of 1/48-octave bins. */
#ifndef TW_SP_PTRACK_H
#define TW_SP_PTRACK_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One spectral peak; frequency in half-bins of the 2H-point spectrum. */
typedef struct sp_ptrack_peak {
    float frequency;
    float width;
    float power;
    float loudness;
} sp_ptrack_peak;

typedef struct sp_ptrack {
    float hop_f;            /* H */
    int hop;                /* H */
    sp_auxdata signal;      /* H floats: the current hop, scaled by input_scale */
    sp_auxdata saved;       /* N + 20 floats (N = 2H): the previous hop's work slots 0 ... H + 9 */
    sp_auxdata shift_table; /* H complex values (cos(j pi / N), -sin(j pi / N)) */
    sp_auxdata spectrum;    /* 4N floats: N slots of re, im, power, running total */
    sp_auxdata work;        /* 4N + 20 floats */
    sp_auxdata peaks;       /* max_peaks + 1 records */
    int max_peaks;
    int count;
    int history_pos;
    float sr;
    float freq; /* Hz, the current estimate */
    float db_history[20];
    float min_db;
    float partial_offset;
    float input_scale;
    float amplitude; /* exp of the current history entry, formed when it changes */
    sp_fft fft; /* H-point complex transforms */
} sp_ptrack;

int sp_ptrack_create(sp_ptrack** p);
/* Frees the record with every buffer and the transform set-up that init made. */
int sp_ptrack_destroy(sp_ptrack** p);
/* Whether the tracker works with hop H: 2H a power of two from 128 to 8192 (H 64, 128, ... 4096). */
int sp_ptrack_hop_usable(int hop);
/* Hop H and the most peaks kept per analysis. Returns 0, printing nothing, for a hop that
   sp_ptrack_hop_usable refuses or a negative peak count. A peak count above 2H acts as 2H (no
   analysis finds more). */
int sp_ptrack_init(sp_data* sp, sp_ptrack* p, int hop, int max_peaks);
/* Stores one sample (every H-th call first analyses the last 2H) and reports the current
   frequency (Hz) and amplitude. A module whose init failed reports 0 and 0. */
/* maxbin, the histogram's bins of 1/48 octave: 48 (log2 2H + 1) - 144 (0 before a successful init). */
int sp_ptrack_histogram_bins(const sp_ptrack* p);
int sp_ptrack_compute(sp_data* sp, sp_ptrack* p, float* in, float* freq, float* amp);

#ifdef __cplusplus
}
#endif

#endif
