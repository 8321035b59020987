/* Envelope-controlled wah: an amplitude follower on the input sweeps the frequency and Q of a
   resonant two-pole filter whose output is mixed with the dry input. The body is generated-style
   code over the state record `autowah`; callers set controls by writing through the pointers. */
#ifndef TW_SP_AUTOWAH_H
#define TW_SP_AUTOWAH_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct autowah autowah;

typedef struct sp_autowah {
    autowah* ud; /* generated state, owned */
    int arg_count;
    float* args[3];
    float* level; /* 0 ... 1 (0.1) */
    float* wah;   /* 0 ... 1 (0) */
    float* mix;   /* wet/dry, 0 ... 100 (100) */
} sp_autowah;

int sp_autowah_create(sp_autowah** p);
int sp_autowah_destroy(sp_autowah** p);
int sp_autowah_init(sp_data* sp, sp_autowah* p);
int sp_autowah_compute(sp_data* sp, sp_autowah* p, float* in, float* out);

/* Generated routines. */
void instanceInitautowah(autowah* dsp, int sampleRate);
void buildUserInterfaceautowah(autowah* dsp, sp_ui* ui);
void computeautowah(autowah* dsp, int count, float** inputs, float** outputs);

#ifdef __cplusplus
}
#endif

#endif
