/* Dripping water: three two-pole resonators excited by decaying noise; droplets retune and
   re-excite them at random. A non-zero input sample restarts the model (as init). */
#ifndef TW_SP_DRIP_H
#define TW_SP_DRIP_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_drip {
    float amp;           /* (0.3) */
    float decay_time;    /* s, the init argument: silent this long after init or a trigger */
    float intensity;     /* droplets, per 32768 samples (10) */
    float damping;       /* (0.2) */
    float energy_return; /* each change adds 200 times it to the energy, at most 2000 (0) */
    float freq0, freq1, freq2; /* Hz (450, 600, 720) */

    float last_energy_return;
    float energy;
    float y[3][2];       /* resonator states */
    float a1[3];
    float a2;
    float history[2];    /* the last two sums of the resonators */
    float gains[3];
    float centers[3];
    float sound_level;
    float system_decay;  /* within 0 ... 1 */
    float object_count;
    float last_freq[3];
    float last_damping;
    int countdown;
} sp_drip;

int sp_drip_create(sp_drip** p);
int sp_drip_destroy(sp_drip** p);
int sp_drip_init(sp_data* sp, sp_drip* p, float decay_time);
int sp_drip_compute(sp_data* sp, sp_drip* p, float* in, float* out);
/* n samples of sp_drip_compute, bit for bit, the same draws in the same order; `in` holds the n
   trigger samples, or is NULL for a block without one. */
int sp_drip_compute_block(sp_data* sp, sp_drip* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
