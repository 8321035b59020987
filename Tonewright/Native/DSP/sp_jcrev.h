/* Chowning's reverberator: three all-pass filters in series and four parallel combs, with fixed
   delays in samples at any sample rate. The body is generated-style code over the state record
   `jcrev`; it has no controls. */
#ifndef TW_SP_JCREV_H
#define TW_SP_JCREV_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct jcrev jcrev;

typedef struct sp_jcrev {
    jcrev* ud; /* generated state, owned */
} sp_jcrev;

int sp_jcrev_create(sp_jcrev** p);
int sp_jcrev_destroy(sp_jcrev** p);
/* Allocates (once) and clears the state. */
int sp_jcrev_init(sp_data* sp, sp_jcrev* p);
/* One frame; the output is the sum of the four combs of the previous frame. */
int sp_jcrev_compute(sp_data* sp, sp_jcrev* p, float* in, float* out);

/* Generated routines. */
void instanceInitjcrev(jcrev* dsp, int sampleRate);
void buildUserInterfacejcrev(jcrev* dsp, sp_ui* ui);
/* outputs[0 ... 3]: the comb sum, its negation and the two cross differences. */
void computejcrev(jcrev* dsp, int count, float** inputs, float** outputs);

#ifdef __cplusplus
}
#endif

#endif
