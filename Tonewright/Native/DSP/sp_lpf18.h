/* Three-pole resonant low-pass with tanh feedback and tanh output distortion; its coefficients
   come from polynomial fits, evaluated every sample. Each pole sits at -kp, which the fit takes
   past -1 near 0.445 of the sample rate; kp is held at SP_LPF18_MAX_KP, where the poles all but
   meet the zeros at -1 and the filter is wide open. A sample whose state or output is not finite
   clears the state and is written as 0. */
#ifndef TW_SP_LPF18_H
#define TW_SP_LPF18_H

#include "Tonewright/Native/DSP/sp_base.h"

#define SP_LPF18_MAX_KP 0.999f

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_lpf18 {
    float cutoff;     /* Hz (1000) */
    float res;        /* resonance (0.8) */
    float distortion; /* (2) */
    float y1, y2, y3; /* pole outputs */
    float x_prev;     /* previous feedback-corrected input */
    float one_over_sr;
} sp_lpf18;

int sp_lpf18_create(sp_lpf18** p);
int sp_lpf18_destroy(sp_lpf18** p);
int sp_lpf18_init(sp_data* sp, sp_lpf18* p);
int sp_lpf18_compute(sp_data* sp, sp_lpf18* p, float* in, float* out);
/* n samples at once, as n calls of sp_lpf18_compute; in and out may be the same buffer. */
int sp_lpf18_compute_block(sp_data* sp, sp_lpf18* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
