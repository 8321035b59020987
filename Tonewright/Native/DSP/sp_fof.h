/* Grain generators with a fixed pool of grains linked into active and free lists: sp_fof
   (formant wave functions: a sinusoid per period of the fundamental, shaped by a window table
   and an exponential decay) and sp_fog (grains of a sound table at a transposition). */
#ifndef TW_SP_FOF_H
#define TW_SP_FOF_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest grain pool init accepts. */
#define SP_FOF_MAX_GRAINS 65536

typedef struct sp_fof_grain {
    struct sp_fof_grain* next_active;
    struct sp_fof_grain* next_free;
    int remaining;      /* samples left */
    int decay_samples;
    int32_t form_phase; /* 24-bit */
    int32_t form_inc;
    uint32_t rise_phase; /* 24-bit; past 0xFFFFFF the rise is over */
    int32_t rise_inc;
    uint32_t decay_phase;
    int32_t decay_inc;
    float grain_amp;
    float decay_factor;
    float pos; /* sp_fog: read position in table entries */
    float inc; /* sp_fog: entries per sample */
} sp_fof_grain;

/* The pool and its list heads: head.next_active starts the active list, head.next_free the free
   list. */
typedef struct sp_fof_pool {
    sp_fof_grain head;
    sp_fof_grain* grains;
    int size;
    sp_auxdata memory;
} sp_fof_pool;

typedef struct sp_fof {
    float amp;          /* 0.5 */
    float fundamental;  /* 100 Hz */
    float formant;      /* 500 Hz */
    float octaviation;  /* 0 octaves */
    float bandwidth;    /* 50 Hz */
    float rise_time;    /* 0.003 s */
    float duration;     /* 0.02 s */
    float decay_time;   /* 0.0007 s */
    float pool_size;
    float initial_phase;
    int32_t fund_phase; /* 24-bit; 2^24 starts a grain */
    int fof_count;
    int prev_rise_samples;
    float prev_band;
    float exp_amp;
    float pre_amp;
    int16_t fof_type;   /* 1; no other mode, the value is not read */
    int16_t form_mod;   /* nonzero: active grains follow the current formant */
    sp_fof_pool pool;
    sp_ftbl* sine;
    sp_ftbl* window;
} sp_fof;

int sp_fof_create(sp_fof** p);
int sp_fof_destroy(sp_fof** p);
/* A pool size below 0 or above SP_FOF_MAX_GRAINS is refused with 0 (the module plays silence).
   The initial phase is taken within one cycle (a negative one wrapped upwards); 0 starts a
   grain on the first sample. */
int sp_fof_init(sp_data* sp, sp_fof* p, sp_ftbl* sine, sp_ftbl* window, int poolSize, float initialPhase);
int sp_fof_compute(sp_data* sp, sp_fof* p, float* in, float* out);
/* n samples of sp_fof_compute, bit for bit; `in` is ignored. */
int sp_fof_compute_block(sp_data* sp, sp_fof* p, const float* in, float* out, int n);

typedef struct sp_fog {
    float amp;            /* 0.5 */
    float density;        /* 80 grains per second */
    float transposition;  /* 1 */
    float start_fraction; /* 0: start position as a fraction of the table */
    float octaviation;    /* 0 */
    float bandwidth;      /* 50 Hz */
    float rise_time;      /* 0.01 s */
    float duration;       /* 0.1 s */
    float decay_time;     /* 0.07 s */
    float pool_size;
    float initial_phase;
    int32_t fund_phase;
    int fof_count;
    int prev_rise_samples;
    float prev_band;
    float exp_amp;
    float pre_amp;
    sp_fof_pool pool;
    sp_ftbl* sound;
    sp_ftbl* window;
} sp_fog;

int sp_fog_create(sp_fog** p);
int sp_fog_destroy(sp_fog** p);
/* As sp_fof_init. */
int sp_fog_init(sp_data* sp, sp_fog* p, sp_ftbl* sound, sp_ftbl* window, int poolSize, float initialPhase);
int sp_fog_compute(sp_data* sp, sp_fog* p, float* in, float* out);
/* n samples of sp_fog_compute, bit for bit; `in` is ignored. */
int sp_fog_compute_block(sp_data* sp, sp_fog* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif
