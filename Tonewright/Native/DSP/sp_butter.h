/* Second-order Butterworth sections from the bilinear transform: low-pass, high-pass, band-pass
   and band-reject. One structure; coefficients are cached and recomputed when freq or bw change.
   The frequency that enters tan (freq, or bw for band-pass and band-reject) acts as at most
   0.499 of the sample rate. */
#ifndef TW_SP_BUTTER_H
#define TW_SP_BUTTER_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_butlp {
    float freq; /* Hz; the output is 0 while freq <= 0 */
    float last_freq;
    float coef[5]; /* C1 ... C5 */
    float delay1, delay2;
    float pi_over_sr;
} sp_butlp, sp_buthp;

typedef struct sp_butbp {
    float freq; /* centre, Hz */
    float bw;   /* bandwidth, Hz; the output is 0 while bw <= 0 */
    float last_freq, last_bw;
    float coef[5];
    float delay1, delay2;
    float pi_over_sr;
    float two_pi_over_sr;
} sp_butbp, sp_butbr;

int sp_butlp_create(sp_butlp** p);
int sp_butlp_destroy(sp_butlp** p);
int sp_butlp_init(sp_data* sp, sp_butlp* p); /* freq 1000 */
int sp_butlp_compute(sp_data* sp, sp_butlp* p, float* in, float* out);
/* n samples at once, as n calls of the one-sample compute with the fields unchanged between
   them; in and out may be the same buffer. */
int sp_butlp_compute_block(sp_data* sp, sp_butlp* p, const float* in, float* out, int n);

int sp_buthp_create(sp_buthp** p);
int sp_buthp_destroy(sp_buthp** p);
int sp_buthp_init(sp_data* sp, sp_buthp* p); /* freq 1000 */
int sp_buthp_compute(sp_data* sp, sp_buthp* p, float* in, float* out);
int sp_buthp_compute_block(sp_data* sp, sp_buthp* p, const float* in, float* out, int n);

int sp_butbp_create(sp_butbp** p);
int sp_butbp_destroy(sp_butbp** p);
int sp_butbp_init(sp_data* sp, sp_butbp* p); /* freq 1000, bw 10 */
int sp_butbp_compute(sp_data* sp, sp_butbp* p, float* in, float* out);
int sp_butbp_compute_block(sp_data* sp, sp_butbp* p, const float* in, float* out, int n);

int sp_butbr_create(sp_butbr** p);
int sp_butbr_destroy(sp_butbr** p);
int sp_butbr_init(sp_data* sp, sp_butbr* p); /* freq 1000, bw 1000 */
int sp_butbr_compute(sp_data* sp, sp_butbr* p, float* in, float* out);
int sp_butbr_compute_block(sp_data* sp, sp_butbr* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
