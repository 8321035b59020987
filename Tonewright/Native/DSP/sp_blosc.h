/* Band-limited sawtooth and triangle by differentiated parabolic waves, and a band-limited pulse
   of variable width by band-limited steps. The bodies are generated-style code over private state
   records; callers set a parameter by writing through its pointer (freq and amp, and width for
   the pulse), which addresses a cell of that state. */
#ifndef TW_SP_BLOSC_H
#define TW_SP_BLOSC_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct blsaw blsaw;
typedef struct blsquare blsquare;
typedef struct bltriangle bltriangle;

typedef struct sp_blsaw {
    blsaw* ud; /* generated state, owned */
    int arg_count;
    float* args[2];
    float* freq; /* Hz, 440; 0 gives silence */
    float* amp;  /* 1 */
} sp_blsaw;

/* The pulse is low, at 2·width − 2, for the first `width` of each period and high, at 2·width,
   for the rest (no DC), times amp; partials at and above half the rate are filtered out. It sounds
   24 samples after the first compute; a new width is reached along a line over the time since
   the one before (0.5 ms to 20 ms). */
typedef struct sp_blsquare {
    blsquare* ud;
    int arg_count;
    float* args[3];
    float* freq;  /* Hz, 440; played at 23.4489 Hz at least, at half the rate at most */
    float* amp;   /* 1 */
    float* width; /* 0.5, taken into 0 … 1; 0 and 1 give silence */
} sp_blsquare;

typedef struct sp_bltriangle {
    bltriangle* ud;
    int arg_count;
    float* args[2];
    float* freq; /* Hz, 440 */
    float* amp;  /* 1 */
} sp_bltriangle;

int sp_blsaw_create(sp_blsaw** p);
int sp_blsaw_destroy(sp_blsaw** p);
int sp_blsaw_init(sp_data* sp, sp_blsaw* p);
int sp_blsaw_compute(sp_data* sp, sp_blsaw* p, float* in, float* out);
/* n samples at once, as n calls with the cells unchanged between them (in may be NULL). */
int sp_blsaw_compute_block(sp_data* sp, sp_blsaw* p, const float* in, float* out, int n);

int sp_blsquare_create(sp_blsquare** p);
int sp_blsquare_destroy(sp_blsquare** p);
int sp_blsquare_init(sp_data* sp, sp_blsquare* p);
int sp_blsquare_compute(sp_data* sp, sp_blsquare* p, float* in, float* out);
int sp_blsquare_compute_block(sp_data* sp, sp_blsquare* p, const float* in, float* out, int n);
/* sp_blsquare_compute_block for each of `count` oscillators into out[v]. */
int sp_blsquare_compute_blocks(sp_data* sp, int count, sp_blsquare* const* p, float* const* out, int n);

int sp_bltriangle_create(sp_bltriangle** p);
int sp_bltriangle_destroy(sp_bltriangle** p);
int sp_bltriangle_init(sp_data* sp, sp_bltriangle* p);
int sp_bltriangle_compute(sp_data* sp, sp_bltriangle* p, float* in, float* out);
int sp_bltriangle_compute_block(sp_data* sp, sp_bltriangle* p, const float* in, float* out, int n);

/* Generated routines (count frames; inputs are ignored). */
void instanceInitblsaw(blsaw* dsp, int sampleRate);
void buildUserInterfaceblsaw(blsaw* dsp, sp_ui* ui);
void computeblsaw(blsaw* dsp, int count, float** inputs, float** outputs);
void instanceInitblsquare(blsquare* dsp, int sampleRate);
void buildUserInterfaceblsquare(blsquare* dsp, sp_ui* ui);
void computeblsquare(blsquare* dsp, int count, float** inputs, float** outputs);
void instanceInitbltriangle(bltriangle* dsp, int sampleRate);
void buildUserInterfacebltriangle(bltriangle* dsp, sp_ui* ui);
void computebltriangle(bltriangle* dsp, int count, float** inputs, float** outputs);

#ifdef __cplusplus
}
#endif

#endif
