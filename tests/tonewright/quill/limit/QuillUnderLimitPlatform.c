/* The platform services that the module library's file readers call, for the helper that runs
   programs under a memory limit: its programs read no files, so opening one fails and nothing
   is hashed. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Platform/Audio/AudioFileReader.h"
#include "Platform/Foundation/Md5.h"

platform_audio_reader* platform_audio_reader_open(const char* path)
{
    (void)path;
    return NULL;
}

void platform_audio_reader_close(platform_audio_reader* reader)
{
    (void)reader;
}

uint32_t platform_audio_reader_sample_rate(const platform_audio_reader* reader)
{
    (void)reader;
    return 0;
}

uint32_t platform_audio_reader_channels(const platform_audio_reader* reader)
{
    (void)reader;
    return 0;
}

uint64_t platform_audio_reader_total_samples(const platform_audio_reader* reader)
{
    (void)reader;
    return 0;
}

void platform_audio_reader_seek(platform_audio_reader* reader, uint64_t sample)
{
    (void)reader;
    (void)sample;
}

uint64_t platform_audio_reader_read(platform_audio_reader* reader, float* out, uint64_t count)
{
    (void)reader;
    (void)out;
    (void)count;
    return 0;
}

int platform_md5(const void* data, size_t size, unsigned char digest[16])
{
    (void)data;
    (void)size;
    memset(digest, 0, 16);
    return 0;
}

void platform_md5_hex_text(const unsigned char digest[16], char text[33])
{
    (void)digest;
    memset(text, '0', 32);
    text[32] = '\0';
}
