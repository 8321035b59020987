/* Feed-forward compressor in decibels: an envelope follower with attack and release, and a
   smoothed gain reduction above the threshold. The body is generated-style code over the state
   record `compressor`; callers set parameters by writing through the pointers. */
#ifndef TW_SP_COMPRESSOR_H
#define TW_SP_COMPRESSOR_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct compressor compressor;

typedef struct sp_compressor {
    compressor* ud; /* generated state, owned */
    int arg_count;
    float* args[4];
    float* ratio;     /* (1: no compression) */
    float* threshold; /* dB (0) */
    float* attack;    /* s (0.1) */
    float* release;   /* s (0.1) */
} sp_compressor;

int sp_compressor_create(sp_compressor** p);
int sp_compressor_destroy(sp_compressor** p);
int sp_compressor_init(sp_data* sp, sp_compressor* p);
int sp_compressor_compute(sp_data* sp, sp_compressor* p, float* in, float* out);

/* Generated routines. */
void instanceInitcompressor(compressor* dsp, int sampleRate);
void buildUserInterfacecompressor(compressor* dsp, sp_ui* ui);
void computecompressor(compressor* dsp, int count, float** inputs, float** outputs);

#ifdef __cplusplus
}
#endif

#endif
