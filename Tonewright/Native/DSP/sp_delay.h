/* Delay lines: the fixed delay with feedback (sp_delay), the variable delay with cubic
   interpolation (sp_vdelay), the click-free variable delay that crossfades two whole-sample lines
   (sp_smoothdelay), the whole-sample delay (sp_sdelay) and the reversing delay (sp_reverse).
   Every line holds at least one sample and at most SP_MAX_BUFFER_SAMPLES (sp_time.h); a
   non-finite value fed back into a line is stored as 0. */
#ifndef TW_SP_DELAY_H
#define TW_SP_DELAY_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_delay {
    float time;     /* s, the init argument */
    float feedback; /* (0) */
    sp_auxdata buffer;
    uint32_t buffer_length; /* round(sr * time), halves away from zero; at least 1 */
    uint32_t buffer_pos;
} sp_delay;

int sp_delay_create(sp_delay** p);
int sp_delay_destroy(sp_delay** p);
int sp_delay_init(sp_data* sp, sp_delay* p, float time);
int sp_delay_compute(sp_data* sp, sp_delay* p, float* in, float* out);
/* n samples at once, as n calls of the one-sample compute; in and out may be the same
   buffer. */
int sp_delay_compute_block(sp_data* sp, sp_delay* p, const float* in, float* out, int n);

/* The cubic's weights of x-1, x0, x1, x2 at fraction f. */
typedef struct sp_vdelay_weights {
    float f, am1, a0, a1, a2;
} sp_vdelay_weights;

typedef struct sp_vdelay {
    float delay;     /* s (max_delay / 2); beyond the ring's length it wraps */
    float max_delay; /* s, the init argument */
    float feedback;  /* (0) */
    float last_out;
    float sample_rate;
    sp_auxdata buf; /* length + 1 floats */
    int write_pos;
    int length;     /* L = trunc(sr * max_delay), at least 1; fixed at init */
    /* Kept for the last position read: -delay in samples (NaN: none yet), its whole part when
       within +-2^30, whether its fraction is negative, and the weights of the fraction and of
       the fraction plus one. */
    float position;
    int whole;
    int near;
    int fraction_negative;
    sp_vdelay_weights weights[2];
} sp_vdelay;

int sp_vdelay_create(sp_vdelay** p);
int sp_vdelay_destroy(sp_vdelay** p);
int sp_vdelay_init(sp_data* sp, sp_vdelay* p, float max_delay);
int sp_vdelay_compute(sp_data* sp, sp_vdelay* p, float* in, float* out);
int sp_vdelay_compute_block(sp_data* sp, sp_vdelay* p, const float* in, float* out, int n);
/* Empties the ring and starts writing at 0; last_out is kept. */
int sp_vdelay_reset(sp_data* sp, sp_vdelay* p);

typedef struct sp_smoothdelay {
    float delay;      /* s (max_delay / 2); a change waits for a running crossfade to end */
    float max_delay;  /* s, the init argument */
    float last_delay; /* -1 until the first compute */
    float sample_rate;
    float feedback;   /* (0) */
    int counter;      /* samples left in the crossfade */
    int fade_length;  /* samples */
    int max_length;   /* trunc(sr * max_delay) */
    sp_auxdata buf1;  /* max_length + 1 floats */
    int pos1;
    int length1;
    sp_auxdata buf2;
    int pos2;
    int length2;
    int current;      /* the line heard outside a crossfade: 1 line 1, 0 line 2 */
} sp_smoothdelay;

int sp_smoothdelay_create(sp_smoothdelay** p);
int sp_smoothdelay_destroy(sp_smoothdelay** p);
int sp_smoothdelay_init(sp_data* sp, sp_smoothdelay* p, float max_delay, unsigned fade_length);
int sp_smoothdelay_compute(sp_data* sp, sp_smoothdelay* p, float* in, float* out);

typedef struct sp_sdelay {
    int size;   /* samples, the init argument (at least 1 after init; 0 after create) */
    int pos;
    float* buf; /* size floats */
} sp_sdelay;

int sp_sdelay_create(sp_sdelay** p);
int sp_sdelay_destroy(sp_sdelay** p);
int sp_sdelay_init(sp_data* sp, sp_sdelay* p, int size);
int sp_sdelay_compute(sp_data* sp, sp_sdelay* p, float* in, float* out);
int sp_sdelay_compute_block(sp_data* sp, sp_sdelay* p, const float* in, float* out, int n);

/* The input is written backwards as the line is read forwards: each half of the line (about the
   time) comes out reversed during the next half. */
typedef struct sp_reverse {
    uint32_t pos;
    uint32_t length; /* trunc(8 * sr * time) / 4, about twice the time in samples; at least 1 */
    sp_auxdata buf;
} sp_reverse;

int sp_reverse_create(sp_reverse** p);
int sp_reverse_destroy(sp_reverse** p);
int sp_reverse_init(sp_data* sp, sp_reverse* p, float time);
int sp_reverse_compute(sp_data* sp, sp_reverse* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif
