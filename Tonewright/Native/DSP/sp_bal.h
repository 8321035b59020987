/* Level matcher: scales the signal so that its power follows the comparator's, both measured by
   one-pole low-passes at 10 Hz. The gain of each sample is applied to the next. */
#ifndef TW_SP_BAL_H
#define TW_SP_BAL_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_bal {
    float half_power_freq; /* Hz (10), read by init */
    float c1, c2;
    float signal_power;
    float comparator_power;
    float gain;
} sp_bal;

int sp_bal_create(sp_bal** p);
int sp_bal_destroy(sp_bal** p);
int sp_bal_init(sp_data* sp, sp_bal* p);
int sp_bal_compute(sp_data* sp, sp_bal* p, float* sig, float* comp, float* out);
/* n samples at once, as n calls of sp_bal_compute; out may be the same buffer as sig or comp. */
int sp_bal_compute_block(sp_data* sp, sp_bal* p, const float* sig, const float* comp, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
