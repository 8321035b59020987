/*
 * Serves interpolated samples from a sound file at arbitrary positions, keeping the last block
 * read as a window. Create must come before init, since init closes whatever reader the record
 * holds; get_sample then answers from the window or reloads it starting at the wanted position.
 */
#include "Tonewright/Native/DSP/sp_wavin.h"

#include <math.h>
#include <stdlib.h>

#include "Platform/Audio/AudioFileReader.h"

int sp_wavin_create(sp_wavin** p)
{
    *p = (sp_wavin*)calloc(1, sizeof(sp_wavin));
    return 1;
}

int sp_wavin_destroy(sp_wavin** p)
{
    if (*p == NULL) return 1;
    platform_audio_reader_close((*p)->reader);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_wavin_init(sp_data* sp, sp_wavin* p, const char* filename)
{
    (void)sp;
    platform_audio_reader_close(p->reader);
    p->reader = NULL;
    p->count = 0;
    p->window_start = 0;
    p->window_end = 0;
    p->sample_rate = 0;
    p->channels = 0;
    p->total_samples = 0;
    p->reader = platform_audio_reader_open(filename);
    if (p->reader == NULL) return 0;
    p->sample_rate = platform_audio_reader_sample_rate(p->reader);
    p->channels = platform_audio_reader_channels(p->reader);
    p->total_samples = platform_audio_reader_total_samples(p->reader);
    return 1;
}

int sp_wavin_get_sample(sp_data* sp, sp_wavin* p, float* out, float sample)
{
    (void)sp;
    *out = 0.0f;
    /* The negated comparison also turns NaN away. */
    if (p->reader == NULL || !(sample >= 0.0f) || !isfinite(sample)) return 1;
    const double x = (double)sample;
    if (x >= 9.2e18) return 1; /* beyond any file */
    const int64_t b = (int64_t)x; /* the floor, x being at least 0 */
    const float frac = (float)(x - (double)b);
    /* Both neighbours must be in the window: filled from 0 with 1024 samples, window_end is 1023,
       so floors 0 to 1021 are served here and 1022 reloads. */
    if (p->count > 0 && p->window_start <= b && b < p->window_end - 1) {
        const float* w = p->buf + (b - p->window_start);
        *out = w[0] + (w[1] - w[0]) * frac;
        return 1;
    }
    platform_audio_reader_seek(p->reader, (uint64_t)b);
    const uint64_t c = platform_audio_reader_read(p->reader, p->buf, SP_WAVIN_WINDOW);
    /* A broken file's NaN or infinities read as silence. */
    for (uint64_t k = 0; k < c; ++k) {
        if (!isfinite(p->buf[k])) p->buf[k] = 0.0f;
    }
    p->count = (uint32_t)c;
    p->window_start = b;
    /* With nothing read this lies below window_start, and count 0 makes the next call read again. */
    p->window_end = b + (int64_t)c - 1;
    /* Past the end of the file there is silence. */
    if (c < 2) p->buf[1] = 0.0f;
    if (c < 1) p->buf[0] = 0.0f;
    *out = p->buf[0] + (p->buf[1] - p->buf[0]) * frac;
    return 1;
}

int sp_wavin_reset_to_start(sp_data* sp, sp_wavin* p)
{
    return sp_wavin_seek(sp, p, 0);
}

int sp_wavin_seek(sp_data* sp, sp_wavin* p, uint64_t sample)
{
    (void)sp;
    /* The window stays as it is: get_sample works from absolute positions and seeks for itself
       before reading. */
    if (p->reader != NULL) platform_audio_reader_seek(p->reader, sample);
    return 1;
}
