/* A random-access reader of a sound file through a window of 1024 samples. Positions count
   samples as the file delivers them, interleaved across channels. The file is read on the thread
   that asks for a sample: a position outside the window costs one seek and one block read. */
#ifndef TW_SP_WAVIN_H
#define TW_SP_WAVIN_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SP_WAVIN_WINDOW 1024

struct platform_audio_reader;

typedef struct sp_wavin {
    float buf[SP_WAVIN_WINDOW];
    uint32_t count;          /* samples held in the window */
    int64_t window_start;    /* first sample index held */
    int64_t window_end;      /* last sample index held */
    struct platform_audio_reader* reader; /* NULL when no file is open */
    uint32_t sample_rate;    /* of the file, 0 without one */
    uint32_t channels;
    uint64_t total_samples;  /* frames times channels */
} sp_wavin;

int sp_wavin_create(sp_wavin** p);
/* Closes the file and frees the record; a NULL record is accepted. */
int sp_wavin_destroy(sp_wavin** p);
/* Opens the file. Returns 0 when it is missing, not a sound file or has no channels; the
   reader then outputs 0. */
int sp_wavin_init(sp_data* sp, sp_wavin* p, const char* filename);
/* The sample at a position, interpolated linearly between its neighbours. Positions past the end
   of the file, negative or not finite read 0, as do non-finite samples in the file. */
int sp_wavin_get_sample(sp_data* sp, sp_wavin* p, float* out, float sample);
int sp_wavin_reset_to_start(sp_data* sp, sp_wavin* p);
int sp_wavin_seek(sp_data* sp, sp_wavin* p, uint64_t sample);

#ifdef __cplusplus
}
#endif

#endif
