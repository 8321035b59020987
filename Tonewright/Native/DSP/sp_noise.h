/* Noise sources: white (sp_noise), pink by seven octave-spaced random rows (sp_pinknoise),
   brownian as a bounded random walk (sp_brown) and random impulses (sp_dust). Every random
   number comes from the context's generator. Input pointers are ignored. */
#ifndef TW_SP_NOISE_H
#define TW_SP_NOISE_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_noise {
    float amp; /* (1) */
} sp_noise;

int sp_noise_create(sp_noise** p);
int sp_noise_destroy(sp_noise** p);
int sp_noise_init(sp_data* sp, sp_noise* p);
int sp_noise_compute(sp_data* sp, sp_noise* p, float* in, float* out);

typedef struct sp_pinknoise {
    float amp;      /* (1) */
    uint32_t seed;  /* one draw of the context's generator at init */
    uint32_t total; /* sum of the rows: seven values below 2^29 */
    uint32_t counter;
    uint32_t rows[7];
} sp_pinknoise;

int sp_pinknoise_create(sp_pinknoise** p);
int sp_pinknoise_destroy(sp_pinknoise** p);
int sp_pinknoise_init(sp_data* sp, sp_pinknoise* p);
int sp_pinknoise_compute(sp_data* sp, sp_pinknoise* p, float* in, float* out);
/* n samples of sp_pinknoise_compute, bit for bit; `in` is ignored. */
int sp_pinknoise_compute_block(sp_data* sp, sp_pinknoise* p, const float* in, float* out, int n);

typedef struct sp_brown {
    float walk; /* within +-8; the output is walk / 16 */
} sp_brown;

int sp_brown_create(sp_brown** p);
int sp_brown_destroy(sp_brown** p);
int sp_brown_init(sp_data* sp, sp_brown* p);
int sp_brown_compute(sp_data* sp, sp_brown* p, float* in, float* out);

typedef struct sp_dust {
    float amp;       /* (0.4) */
    float density;   /* impulses per second on average (10) */
    float density0;  /* the density last used */
    float threshold;
    float scale;
    float one_over_sr;
    int bipolar;     /* (0); a change takes effect when density next changes */
} sp_dust;

int sp_dust_create(sp_dust** p);
int sp_dust_destroy(sp_dust** p);
int sp_dust_init(sp_data* sp, sp_dust* p);
int sp_dust_compute(sp_data* sp, sp_dust* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif
