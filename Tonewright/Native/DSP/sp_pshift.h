/* A delay-line pitch shifter: two taps sweep a delay line at a rate set by the transposition and
   are crossfaded so that the tap about to jump is silent. The body is generated-style code over
   the state record `pshift`; callers set controls by writing through the pointers. */
#ifndef TW_SP_PSHIFT_H
#define TW_SP_PSHIFT_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pshift pshift;

typedef struct sp_pshift {
    pshift* ud; /* generated state, owned */
    int arg_count;
    float* args[3];
    float* shift;       /* semitones */
    float* window_size; /* samples, 1 ... 32767 (NaN keeps the last value) */
    float* crossfade;   /* samples, above 0 (0, negative or NaN keeps the last value) */
} sp_pshift;

int sp_pshift_create(sp_pshift** p);
int sp_pshift_destroy(sp_pshift** p);
/* Allocates the state once (a later init clears it in place) and sets the controls to their
   defaults: shift 0, window 1000, crossfade 10. */
int sp_pshift_init(sp_data* sp, sp_pshift* p);
int sp_pshift_compute(sp_data* sp, sp_pshift* p, float* in, float* out);
/* n samples at once, as n calls of sp_pshift_compute with the controls unchanged between them;
   out may be the same buffer as in. */
int sp_pshift_compute_block(sp_data* sp, sp_pshift* p, const float* in, float* out, int n);

/* Generated routines. */
void instanceInitpshift(pshift* dsp, int sampleRate);
void buildUserInterfacepshift(pshift* dsp, sp_ui* ui);
void computepshift(pshift* dsp, int count, const float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif
