/* Table oscillators (linear, morphing, cubic), the FM pair and the band-limited harmonic pulse.
   sp_osc, sp_oscmorph, sp_fosc and sp_gbuzz keep a 24-bit fixed-point phase (2^24 steps per
   cycle) that addresses a power-of-two table through its fractionBits and fractionMask. */
#ifndef TW_SP_OSC_H
#define TW_SP_OSC_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Linear interpolation over a table. */
typedef struct sp_osc {
    float freq;          /* Hz, 440 */
    float amp;           /* 0.2 */
    float initial_phase; /* cycles, |init argument| */
    int32_t phase;       /* 24-bit */
    sp_ftbl* table;      /* not owned */
    int32_t increment;   /* last phase step */
} sp_osc;

int sp_osc_create(sp_osc** p);
int sp_osc_destroy(sp_osc** p);
/* The initial phase is taken as |phase| and wraps at whole cycles. */
int sp_osc_init(sp_data* sp, sp_osc* p, sp_ftbl* ft, float initialPhase);
int sp_osc_compute(sp_data* sp, sp_osc* p, float* in, float* out);
/* n samples at once, as n calls of sp_osc_compute with the fields unchanged between them; the
   block functions below follow the same rule (in may be NULL where the module ignores it). */
int sp_osc_compute_block(sp_data* sp, sp_osc* p, const float* in, float* out, int n);
/* The state n samples of sp_osc_compute leave when every one is finite (amp 0 over a finite
   table), without the samples. */
int sp_osc_skip(sp_data* sp, sp_osc* p, int n);

/* Crossfades across tables of equal length: position 0 is the first, 1 the last. */
typedef struct sp_oscmorph {
    float freq;
    float amp;
    float initial_phase;
    int32_t phase;
    sp_ftbl** tables; /* not owned */
    int32_t increment;
    float position;   /* above 1 reduced to its fraction; below 0 read as 0 */
    int table_count;
} sp_oscmorph;

int sp_oscmorph_create(sp_oscmorph** p);
int sp_oscmorph_destroy(sp_oscmorph** p);
/* Returns 0 ("sp_oscmorph: size mismatch") when the tables differ in length. */
int sp_oscmorph_init(sp_data* sp, sp_oscmorph* p, sp_ftbl** tables, int count, float initialPhase);
/* With no tables the output is 0. */
int sp_oscmorph_compute(sp_data* sp, sp_oscmorph* p, float* in, float* out);
int sp_oscmorph_compute_block(sp_data* sp, sp_oscmorph* p, const float* in, float* out, int n);

/* Cubic interpolation over a table of any length, floating phase in entries. */
typedef struct sp_posc3 {
    float freq;
    float amp;
    float initial_phase; /* not used */
    sp_ftbl* table;
    int32_t table_length;
    float phase;
    float one_over_sr;
} sp_posc3;

int sp_posc3_create(sp_posc3** p);
int sp_posc3_destroy(sp_posc3** p);
int sp_posc3_init(sp_data* sp, sp_posc3* p, sp_ftbl* ft);
int sp_posc3_compute(sp_data* sp, sp_posc3* p, float* in, float* out);
int sp_posc3_compute_block(sp_data* sp, sp_posc3* p, const float* in, float* out, int n);

/* FM: a modulator and a carrier reading the same table. */
typedef struct sp_fosc {
    float amp;       /* 0.4 */
    float freq;      /* base frequency, 440 */
    float carrier;   /* ratio, 1 */
    float modulator; /* ratio, 1 */
    float index;     /* modulation index, 1 */
    float initial_phase;
    int32_t mod_phase; /* stored unreduced, reduced when read */
    int32_t car_phase;
    sp_ftbl* table;
} sp_fosc;

int sp_fosc_create(sp_fosc** p);
int sp_fosc_destroy(sp_fosc** p);
int sp_fosc_init(sp_data* sp, sp_fosc* p, sp_ftbl* ft);
int sp_fosc_compute(sp_data* sp, sp_fosc* p, float* in, float* out);
int sp_fosc_compute_block(sp_data* sp, sp_fosc* p, const float* in, float* out, int n);

/* `harmonics` harmonics from `lowest_harmonic` up, falling by `ratio`, in closed form over a
   one-cycle (cosine) table of power-of-two length. */
typedef struct sp_gbuzz {
    float amp;             /* 0.4 */
    float freq;            /* 440 */
    float harmonics;       /* 4 */
    float lowest_harmonic; /* 1 */
    float ratio;           /* 0.1 */
    float initial_phase;
    int16_t cached_n;
    float cached_ratio;
    float two_ratio;
    float ratio_sq_plus_one;
    float ratio_pow_n;
    float ratio_pow_n1;
    float norm;
    int32_t phase;
    float last; /* previous output (0 at init), repeated where the closed form is 0/0 */
    sp_ftbl* table;
} sp_gbuzz;

int sp_gbuzz_create(sp_gbuzz** p);
int sp_gbuzz_destroy(sp_gbuzz** p);
/* The initial phase (cycles) wraps into one cycle, negative values included. */
int sp_gbuzz_init(sp_data* sp, sp_gbuzz* p, sp_ftbl* ft, float initialPhase);
int sp_gbuzz_compute(sp_data* sp, sp_gbuzz* p, float* in, float* out);
int sp_gbuzz_compute_block(sp_data* sp, sp_gbuzz* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
