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

#ifdef __cplusplus
}
#endif

#endif
