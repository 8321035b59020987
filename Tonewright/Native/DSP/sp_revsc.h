/* Stereo reverb: eight delay lines with randomly modulated read positions, joined in a
   scattering junction, each followed by a one-pole low-pass. The outputs are the reverberation
   only. */
#ifndef TW_SP_REVSC_H
#define TW_SP_REVSC_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_revsc_line {
    int write_pos;
    int buffer_size;
    int read_pos;
    int read_frac;    /* fraction of a sample in units of 2^-28 */
    int read_step;    /* per-sample increment of the read position, units of 2^-28 */
    int seed;         /* 16-bit signed random state */
    int segment_left; /* samples left in the current random segment */
    float lp_state;
    float* buffer;    /* inside the record's auxiliary block */
} sp_revsc_line;

typedef struct sp_revsc {
    float feedback;    /* gain of each line's output (0.97); sets the decay */
    float cutoff_freq; /* Hz (10000), cutoff of the lines' low-pass */
    float variation_scale;
    float sample_rate;
    float damping_coef;
    float last_cutoff_freq;
    float feedback_used; /* the last usable feedback (finite, within -1 ... 1) */
    int ready;
    sp_revsc_line lines[8];
    sp_auxdata aux;
} sp_revsc;

int sp_revsc_create(sp_revsc** p);
int sp_revsc_destroy(sp_revsc** p);
/* Allocates the lines at the context's sample rate. Returns 0 for a sample rate below 1 or one
   whose lines would pass SP_MAX_BUFFER_SAMPLES together. */
int sp_revsc_init(sp_data* sp, sp_revsc* p);
/* One stereo frame; returns 0 (outputs untouched) before init. A cutoff that is not finite
   keeps the previous low-pass coefficient; a feedback that is not finite keeps the previous
   one, and one beyond +-1 acts as +-1 (the network stays bounded). */
int sp_revsc_compute(sp_data* sp, sp_revsc* p, float* in1, float* in2, float* out1, float* out2);
/* n frames, each as sp_revsc_compute gives it (the same bits); the outputs may be the inputs.
   Returns 0 (outputs untouched) before init. */
int sp_revsc_compute_block(sp_data* sp, sp_revsc* p, const float* in1, const float* in2, float* out1, float* out2,
                           int n);

#ifdef __cplusplus
}
#endif

#endif
