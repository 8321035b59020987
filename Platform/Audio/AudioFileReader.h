/* A sound file opened for reading from C, over platform::AudioFile. Samples come as 32-bit
   floats and are counted interleaved: sample s is channel s % channels of frame s / channels.
   Opening allocates; seeking and reading allocate nothing and lock nothing (they do file I/O on
   the calling thread). One reader is used from one thread at a time. */
#ifndef PLATFORM_AUDIO_AUDIOFILEREADER_H
#define PLATFORM_AUDIO_AUDIOFILEREADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct platform_audio_reader platform_audio_reader;

/* NULL when the file is missing, is not a readable sound file or has no channels. */
platform_audio_reader* platform_audio_reader_open(const char* path);
/* Closes the file and frees the reader; NULL is ignored. */
void platform_audio_reader_close(platform_audio_reader* reader);

uint32_t platform_audio_reader_sample_rate(const platform_audio_reader* reader);
uint32_t platform_audio_reader_channels(const platform_audio_reader* reader);
/* Frames times channels. */
uint64_t platform_audio_reader_total_samples(const platform_audio_reader* reader);

/* Moves the read position to an interleaved sample; past the end, reads give nothing. */
void platform_audio_reader_seek(platform_audio_reader* reader, uint64_t sample);
/* Reads up to count samples from the read position into out and moves past them. Returns the
   samples read: fewer at the end of the file (or where decoding fails), 0 past it. */
uint64_t platform_audio_reader_read(platform_audio_reader* reader, float* out, uint64_t count);

#ifdef __cplusplus
}
#endif

#endif
