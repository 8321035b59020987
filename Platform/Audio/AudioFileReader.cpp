/*
 * Adapts the frame-based AudioFile to C functions that count single interleaved samples. Opening
 * copies the rate, channel count and length out of the file, so the query functions only return
 * stored numbers. Seeking changes the stored sample position alone; the next read moves the file
 * to the frame that holds it.
 */
#include "Platform/Audio/AudioFileReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Platform/Audio/AudioFile.hpp"

struct platform_audio_reader {
    std::shared_ptr<platform::AudioFile> file;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t total = 0;
    std::uint64_t position = 0; // interleaved
    // One frame, for reads that begin or end inside a frame: sized at open to the file's
    // channels (AudioFile opens files of up to AudioFormat::kMaxChannels).
    std::vector<float> frame;
};

extern "C" {

platform_audio_reader* platform_audio_reader_open(const char* path) {
    if (path == nullptr) return nullptr;
    // Opening and allocating can throw, and an exception must not cross into C callers, so each
    // failure here becomes null.
    try {
        auto reader = std::make_unique<platform_audio_reader>();
        reader->file = platform::AudioFile::openForReading(path);
        const platform::AudioFormat& format = reader->file->fileFormat();
        reader->channels = format.channelCount();
        // A read divides by the channel count, so zero channels must not get past this point; the
        // unique_ptr frees the reader.
        if (reader->channels == 0) return nullptr;
        reader->frame.assign(reader->channels, 0.0F);
        reader->rate = static_cast<std::uint32_t>(format.sampleRate());
        // A negative length counts as 0, since the cast to unsigned would turn it into a huge
        // total.
        reader->total = static_cast<std::uint64_t>(std::max<std::int64_t>(reader->file->length(), 0)) * reader->channels;
        return reader.release();
    } catch (...) {
        return nullptr;
    }
}

void platform_audio_reader_close(platform_audio_reader* reader) { delete reader; }

std::uint32_t platform_audio_reader_sample_rate(const platform_audio_reader* reader) { return reader->rate; }

std::uint32_t platform_audio_reader_channels(const platform_audio_reader* reader) { return reader->channels; }

std::uint64_t platform_audio_reader_total_samples(const platform_audio_reader* reader) { return reader->total; }

void platform_audio_reader_seek(platform_audio_reader* reader, std::uint64_t sample) {
    // Keeps position at or below total, so the subtraction in the read function cannot wrap.
    reader->position = std::min(sample, reader->total);
}

std::uint64_t platform_audio_reader_read(platform_audio_reader* reader, float* out, std::uint64_t count) {
    const std::uint64_t channels = reader->channels;
    count = std::min(count, reader->total - reader->position);
    if (count == 0) return 0;
    platform::AudioFile& file = *reader->file;
    const auto first = static_cast<std::int64_t>(reader->position / channels);
    // A read that ended inside a frame took that whole frame from the file, so the file may be one
    // frame ahead: stereo position 7 needs frame 3 again.
    if (file.framePosition() != first) file.setFramePosition(first);
    std::uint64_t done = 0;
    // A first frame entered part-way and a last frame left part-way go through the scratch frame.
    const std::uint64_t skip = reader->position % channels;
    // Stereo, position 3, count 4: skip is 1, so one sample comes from frame 1, then (4 - 1) / 2 =
    // 1 whole frame, then one sample from frame 3.
    if (skip != 0) {
        if (file.readInterleavedFloats(reader->frame.data(), 1) == 1) {
            done = std::min(channels - skip, count);
            std::memcpy(out, reader->frame.data() + skip, done * sizeof(float));
        }
    }
    // Goes on only if the first frame was read and used to its end; after a failed read, later
    // samples would land in the wrong place.
    if ((skip == 0 || done == channels - skip) && done < count) {
        const auto whole = static_cast<std::int64_t>((count - done) / channels);
        const std::int64_t got = file.readInterleavedFloats(out + done, whole);
        done += static_cast<std::uint64_t>(got) * channels;
        const std::uint64_t rest = count - done;
        if (got == whole && rest != 0 && file.readInterleavedFloats(reader->frame.data(), 1) == 1) {
            std::memcpy(out + done, reader->frame.data(), rest * sizeof(float));
            done += rest;
        }
    }
    reader->position += done;
    return done;
}

} // extern "C"
