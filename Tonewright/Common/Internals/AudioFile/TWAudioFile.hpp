#pragma once
// The framework's audio file: a platform audio file with lazily computed views of the whole file
// (one PCM buffer, the samples as float lists per channel, the peak level), and the accessors
// every audio file answers (free functions in namespace tw, mirrored as members here).
//
// The lazy views are computed on first read without synchronisation: one file object is used
// from one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioFile.hpp"

namespace platform {
class PCMBuffer;
}

class TWAudioFile : public platform::AudioFile {
public:
    using ChannelData = std::vector<std::vector<float>>;

    /// Opens for reading with the standard processing format (32-bit float, non-interleaved).
    /// Throws the platform's error (with a localized description) when the file cannot be opened.
    explicit TWAudioFile(const std::filesystem::path& url);
    TWAudioFile(const std::filesystem::path& url, platform::CommonFormat commonFormat, bool interleaved);
    ~TWAudioFile() override;

    /// The whole file in one buffer of the processing format; a read failure logs
    /// "Cannot readIntBuffer …" and keeps what was read. Null for an empty file.
    const std::shared_ptr<platform::PCMBuffer>& pcmBuffer();
    void setPcmBuffer(std::shared_ptr<platform::PCMBuffer> buffer);
    /// Every sample, channel first; none when the processing format is not 32-bit float.
    const std::optional<ChannelData>& floatChannelData();
    void setFloatChannelData(std::optional<ChannelData> data);
    /// Peak level in dB relative to full scale; the smallest normal float for silence.
    float maxLevel();
    void setMaxLevel(float level);

    std::int64_t samplesCount() const;
    double sampleRate() const;
    std::uint32_t channelCount() const;
    double duration() const;
    std::string fileNamePlusExtension() const;
    std::string fileName() const;
    std::string fileExt() const;

private:
    bool pcmBufferRead_ = false;
    std::shared_ptr<platform::PCMBuffer> pcmBuffer_;
    bool floatChannelDataRead_ = false;
    std::optional<ChannelData> floatChannelData_;
    std::optional<float> maxLevel_;
};

namespace tw {

/// What every platform audio file answers.
std::int64_t samplesCount(const platform::AudioFile& file);
/// Of the on-disk format.
double sampleRate(const platform::AudioFile& file);
std::uint32_t channelCount(const platform::AudioFile& file);
/// samplesCount / sampleRate, in seconds.
double duration(const platform::AudioFile& file);
std::string fileNamePlusExtension(const platform::AudioFile& file);
/// The last path component without its extension.
std::string fileName(const platform::AudioFile& file);
/// The extension without its dot.
std::string fileExt(const platform::AudioFile& file);

} // namespace tw
