/* A stereo reverb: an eight-branch feedback delay network with two-band decay times, high
   frequency damping, predelay, two output equalisers and a dry/wet mix. The body is
   generated-style code over the state record `zitarev`; callers set controls by writing through
   the pointers.

   Controls that are not finite keep their previous value; the others are used within ranges
   that keep the network finite: release times 0.001 ... 10000 s, crossover, damping and
   equaliser frequencies 1 Hz ... 0.49 of the rate, equaliser and output levels -100 ... 100 dB,
   mix 0 ... 1, predelay 0 ... the 8192-sample buffer. */
#ifndef TW_SP_ZITAREV_H
#define TW_SP_ZITAREV_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zitarev zitarev;

typedef struct sp_zitarev {
    zitarev* ud; /* generated state, owned */
    int arg_count;
    float* args[11];
    float* predelay;         /* predelay, ms (60) */
    float* crossover_freq;   /* crossover between the low and mid bands, Hz (200) */
    float* low_release_time; /* decay time (-60 dB) of the low band, s (3) */
    float* mid_release_time; /* decay time of the mid band, s (2) */
    float* damping_freq;     /* high-frequency damping of the mid band's decay, Hz (6000) */
    float* eq_freq_1;        /* first output equaliser centre, Hz (315) */
    float* eq_level_1;       /* its gain, dB (0) */
    float* eq_freq_2;        /* second equaliser centre, Hz (1500) */
    float* eq_level_2;       /* its gain, dB (0) */
    float* dry_wet_mix;      /* 0 dry ... 1 wet (1) */
    float* output_level;     /* output level, dB (0) */
} sp_zitarev;

int sp_zitarev_create(sp_zitarev** p);
int sp_zitarev_destroy(sp_zitarev** p);
/* Allocates (once) and clears the state at the context's sample rate (taken within 1 ... 192000
   Hz) and sets every control to its default. */
int sp_zitarev_init(sp_data* sp, sp_zitarev* p);
/* One stereo frame. */
int sp_zitarev_compute(sp_data* sp, sp_zitarev* p, float* in1, float* in2, float* out1, float* out2);
/* n stereo frames at once, as n calls of sp_zitarev_compute with the cells unchanged between
   them (same bits); an output may be the same buffer as the input of its side. */
int sp_zitarev_compute_block(sp_data* sp, sp_zitarev* p, const float* in1, const float* in2, float* out1,
                             float* out2, int n);

/* Generated routines. */
void instanceInitzitarev(zitarev* dsp, int sampleRate);
void buildUserInterfacezitarev(zitarev* dsp, sp_ui* ui);
void computezitarev(zitarev* dsp, int count, float** inputs, float** outputs);

#ifdef __cplusplus
}
#endif

#endif
