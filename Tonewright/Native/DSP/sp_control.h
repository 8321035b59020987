/* Control and panning modules: panners, the level follower, slow random generators, the
   portamento smoother, range mappers, the crossfade and the waveset repeater. */
#ifndef TW_SP_CONTROL_H
#define TW_SP_CONTROL_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The gains of the pan and law last used; computed again only when either changes. */
typedef struct sp_pan_gains {
    float pan;
    uint32_t law; /* type AND 3 */
    int valid;
    float c;      /* (pan + 1) / 2 */
    double left;
    double right;
} sp_pan_gains;

/* Pan laws (type AND 3): 0 equal power, 1 square root (runs opposite: pan -1 passes the right
   side), 2 linear, 3 alternative equal power. pan -1 is left, 1 right. */
typedef struct sp_panst {
    float pan;
    uint32_t type;
    sp_pan_gains gains;
} sp_panst;

typedef struct sp_pan2 {
    float pan;
    uint32_t type;
    sp_pan_gains gains;
} sp_pan2;

/* Square root of the squared input smoothed by a 10 Hz one-pole low-pass. */
typedef struct sp_rms {
    float half_power_frequency; /* 10 Hz, read by init */
    float c1;
    float c2;
    float q;
} sp_rms;

/* Random values held for 1 / freq seconds each. */
typedef struct sp_randh {
    float freq; /* 10 Hz */
    float min;  /* 0 */
    float max;  /* 1 */
    float held;
    uint32_t elapsed;
    uint32_t hold;
} sp_randh;

/* Random points, `rate` per second, joined by straight lines. */
typedef struct sp_randi {
    float min;  /* 0 */
    float max;  /* 1 */
    float rate; /* 3 Hz */
    int32_t phase;
    float start_value;
    float end_value;
    float slope;
    uint32_t seed;
    float phase_factor;
} sp_randi;

/* Random points at random intervals joined by a cubic spline. */
typedef struct sp_rspline {
    float min;      /* 0 */
    float max;      /* 1 */
    float rate_min; /* 0.1 Hz */
    float rate_max; /* 3 Hz */
    float step;
    float phase;
    float p1;
    float p2;
    float p3;
    float d0;
    float d1;
    float c3;
    float c2;
    float one_over_sr;
    uint32_t seed;
    int first;
} sp_rspline;

/* Lines between random values in 0 ... amp, each at a random rate. */
typedef struct sp_jitter {
    float amp;      /* 0.5 */
    float rate_min; /* 0.5 Hz */
    float rate_max; /* 4 Hz */
    float rate;
    int32_t phase;
    int first;
    float start_value;
    float end_value;
    float slope;
} sp_jitter;

/* One-pole glide: after half_time seconds the output has covered half the distance. */
typedef struct sp_port {
    float half_time;
    float c1;
    float c2;
    float y;
    float prev_half_time;
    float sr;
    float one_over_sr;
} sp_port;

/* 0 ... 1 to min ... max. */
typedef struct sp_scale {
    float min; /* -1 */
    float max; /* 1 */
} sp_scale;

/* -1 ... 1 to min ... max. */
typedef struct sp_biscale {
    float min; /* 0 */
    float max; /* 1 */
} sp_biscale;

typedef struct sp_crossfade {
    float mix; /* 0.5; 0 gives in 1, 1 gives in 2 */
} sp_crossfade;

/* Plays each waveset (between two sign changes of the same direction) `repeats` times. */
typedef struct sp_waveset {
    float repeats; /* 1 */
    sp_auxdata aux;
    int length;
    int plays;
    int wave_start;
    int read_pos;
    int parity;
    int write_pos;
    float last_sample;
    int ring_full;
} sp_waveset;

#define SP_CONTROL_MODULE(name)                                                             \
    int sp_##name##_create(sp_##name** p);                                                  \
    int sp_##name##_destroy(sp_##name** p);

SP_CONTROL_MODULE(panst)
SP_CONTROL_MODULE(pan2)
SP_CONTROL_MODULE(rms)
SP_CONTROL_MODULE(randh)
SP_CONTROL_MODULE(randi)
SP_CONTROL_MODULE(rspline)
SP_CONTROL_MODULE(jitter)
SP_CONTROL_MODULE(port)
SP_CONTROL_MODULE(scale)
SP_CONTROL_MODULE(biscale)
SP_CONTROL_MODULE(crossfade)
SP_CONTROL_MODULE(waveset)
#undef SP_CONTROL_MODULE

int sp_panst_init(sp_data* sp, sp_panst* p);
int sp_panst_compute(sp_data* sp, sp_panst* p, float* inLeft, float* inRight, float* outLeft, float* outRight);
int sp_pan2_init(sp_data* sp, sp_pan2* p);
int sp_pan2_compute(sp_data* sp, sp_pan2* p, float* in, float* outLeft, float* outRight);
/* n frames at once, as n calls with pan and type unchanged between them. Each frame's inputs are
   read before its outputs are written, so an output may be an input. */
int sp_panst_compute_block(sp_data* sp, sp_panst* p, const float* inLeft, const float* inRight, float* outLeft,
                           float* outRight, int n);
/* n frames at pans[i] each, left as pan = pans[n - 1]. The equal-power law's gains come from a
   series within 3e-14 of cos and sin (no output differs by more than a rounding step); pans
   outside -1 ... 1 and the other laws take sp_panst_compute's gains. */
int sp_panst_compute_moving(sp_data* sp, sp_panst* p, const float* pans, const float* inLeft, const float* inRight,
                            float* outLeft, float* outRight, int n);
/* cos and sin of theta for 0 <= theta <= pi / 2 + 1e-7, within 3e-14 (the series about pi / 4). */
void sp_quarter_sincos(double theta, double* c, double* s);
int sp_pan2_compute_block(sp_data* sp, sp_pan2* p, const float* in, float* outLeft, float* outRight, int n);
int sp_rms_init(sp_data* sp, sp_rms* p);
int sp_rms_compute(sp_data* sp, sp_rms* p, float* in, float* out);
int sp_randh_init(sp_data* sp, sp_randh* p);
int sp_randh_compute(sp_data* sp, sp_randh* p, float* in, float* out);
int sp_randi_init(sp_data* sp, sp_randi* p);
int sp_randi_compute(sp_data* sp, sp_randi* p, float* in, float* out);
int sp_rspline_init(sp_data* sp, sp_rspline* p);
int sp_rspline_compute(sp_data* sp, sp_rspline* p, float* in, float* out);
/* n samples at once, as n calls of the one-sample compute with the parameters unchanged between
   them (the same values drawn from sp_rand, in the same order). The input is not read and may be
   NULL. */
int sp_randh_compute_block(sp_data* sp, sp_randh* p, const float* in, float* out, int n);
int sp_randi_compute_block(sp_data* sp, sp_randi* p, const float* in, float* out, int n);
int sp_rspline_compute_block(sp_data* sp, sp_rspline* p, const float* in, float* out, int n);
int sp_jitter_init(sp_data* sp, sp_jitter* p);
int sp_jitter_compute(sp_data* sp, sp_jitter* p, float* in, float* out);
int sp_port_init(sp_data* sp, sp_port* p, float halfTime);
int sp_port_compute(sp_data* sp, sp_port* p, float* in, float* out);
/* Sets the output state to the input value. */
int sp_port_reset(sp_data* sp, sp_port* p, float* in);
int sp_scale_init(sp_data* sp, sp_scale* p);
int sp_scale_compute(sp_data* sp, sp_scale* p, float* in, float* out);
int sp_biscale_init(sp_data* sp, sp_biscale* p);
int sp_biscale_compute(sp_data* sp, sp_biscale* p, float* in, float* out);
int sp_crossfade_init(sp_data* sp, sp_crossfade* p);
int sp_crossfade_compute(sp_data* sp, sp_crossfade* p, float* in1, float* in2, float* out);
/* A ring of trunc(sr * seconds + 1) samples. */
int sp_waveset_init(sp_data* sp, sp_waveset* p, float seconds);
int sp_waveset_compute(sp_data* sp, sp_waveset* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif
