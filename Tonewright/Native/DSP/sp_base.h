/* The DSP module library's context: sample rate, channels, run length and random generator. */
#ifndef TW_SP_BASE_H
#define TW_SP_BASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_data {
    float* out;            /* one output sample per channel; created with one element */
    int32_t sampleRate;
    int32_t channelCount;
    uint64_t length;       /* samples in a rendering run */
    uint64_t position;     /* current sample of a rendering run */
    char fileName[200];
    uint32_t seed;         /* state of sp_rand */
} sp_data;

/* A module's private buffer. */
typedef struct sp_auxdata {
    uint64_t size;         /* bytes */
    void* data;
} sp_auxdata;

/* 44100 Hz, 1 channel, 220500 samples, position 0, "test.wav", seed 0. Returns 0. */
int sp_create(sp_data** out);
/* Frees the context and its output array. Returns 0. */
int sp_destroy(sp_data** p);

/* A zero-filled block of size bytes. Returns 1. */
int sp_auxdata_alloc(sp_auxdata* aux, uint64_t size);
int sp_auxdata_free(sp_auxdata* aux);

/* 440 * 2^((note - 69) / 12), in double precision. */
float sp_midi2cps(float note);

/* Linear congruential step on the context's seed, reduced to 31 bits; returns the new seed. */
uint32_t sp_rand(sp_data* sp);
void sp_srand(sp_data* sp, uint32_t seed);

#ifdef __cplusplus
}
#endif

#endif
