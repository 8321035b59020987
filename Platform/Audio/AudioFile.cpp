#include "Platform/Audio/AudioFile.hpp"

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

namespace {

Error fileError(std::int32_t status, const std::string& description) {
    return Error(kOSStatusErrorDomain, status, {{kLocalizedDescriptionKey, description}});
}

CommonFormat diskCommonFormat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16: return CommonFormat::PCMInt16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: return CommonFormat::PCMInt32;
    case SF_FORMAT_FLOAT: return CommonFormat::PCMFloat32;
    case SF_FORMAT_DOUBLE: return CommonFormat::PCMFloat64;
    default: return CommonFormat::Other;
    }
}

} // namespace

std::shared_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& url) {
    return openForReading(url, CommonFormat::PCMFloat32, false);
}

std::shared_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& url, CommonFormat commonFormat,
                                                     bool interleaved) {
    return std::shared_ptr<AudioFile>(new AudioFile(url, commonFormat, interleaved));
}

AudioFile::AudioFile(const std::filesystem::path& url, CommonFormat commonFormat, bool interleaved) : url_(url) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(url, error)) {
        throw fileError(AudioFileStatus::FileNotFound,
                        "The file \"" + url.filename().string() + "\" couldn't be opened because there is no such file.");
    }
    SF_INFO info{};
    SNDFILE* handle = sf_open(url.c_str(), SFM_READ, &info);
    if (handle == nullptr) {
        throw fileError(AudioFileStatus::UnsupportedFileType, "The file \"" + url.filename().string() +
                                                                  "\" couldn't be opened: " + sf_strerror(nullptr));
    }
    fileFormat_ = AudioFormat(diskCommonFormat(info.format), static_cast<double>(info.samplerate),
                              static_cast<std::uint32_t>(info.channels), info.channels > 1);
    const bool readable = commonFormat == CommonFormat::PCMFloat32 || commonFormat == CommonFormat::PCMInt16 ||
                          commonFormat == CommonFormat::PCMInt32;
    if (readable) {
        processingFormat_ = AudioFormat(commonFormat, static_cast<double>(info.samplerate),
                                        static_cast<std::uint32_t>(info.channels), interleaved);
    }
    if (fileFormat_.isEmpty() || processingFormat_.isEmpty()) {
        sf_close(handle);
        throw fileError(AudioFileStatus::UnsupportedFileType,
                        "The file \"" + url.filename().string() + "\" has a format that cannot be read.");
    }
    handle_ = handle;
    length_ = info.frames;
}

AudioFile::~AudioFile() { sf_close(static_cast<SNDFILE*>(handle_)); }

void AudioFile::setFramePosition(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, length_);
    sf_seek(static_cast<SNDFILE*>(handle_), frame, SEEK_SET);
    position_ = frame;
}

void AudioFile::read(PCMBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

std::int64_t AudioFile::readInterleavedFloats(float* samples, std::int64_t frames) noexcept {
    if (frames <= 0) return 0;
    const sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(handle_), samples, frames);
    if (got <= 0) return 0;
    position_ += got;
    return got;
}

void AudioFile::read(PCMBuffer& buffer, std::uint32_t frames) {
    if (buffer.format() != processingFormat_) throw Error(kOSStatusErrorDomain, -50);
    auto* file = static_cast<SNDFILE*>(handle_);
    frames = std::min(frames, buffer.frameCapacity());
    const std::uint32_t channels = processingFormat_.channelCount();
    const bool interleaved = processingFormat_.isInterleaved();
    std::uint32_t done = 0;
    // Decoded interleaved in blocks, then laid out as the processing format asks.
    constexpr std::uint32_t kBlockFrames = 4096;
    std::vector<float> floats;
    std::vector<short> shorts;
    std::vector<int> ints;
    const CommonFormat kind = processingFormat_.commonFormat();
    while (done < frames) {
        const std::uint32_t want = std::min(kBlockFrames, frames - done);
        const std::size_t samples = std::size_t{want} * channels;
        sf_count_t got = 0;
        switch (kind) {
        case CommonFormat::PCMInt16:
            shorts.resize(samples);
            got = sf_readf_short(file, shorts.data(), want);
            break;
        case CommonFormat::PCMInt32:
            ints.resize(samples);
            got = sf_readf_int(file, ints.data(), want);
            break;
        default:
            floats.resize(samples);
            got = sf_readf_float(file, floats.data(), want);
            break;
        }
        if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR) {
            buffer.setFrameLength(done);
            position_ += done;
            throw fileError(AudioFileStatus::InvalidFile, std::string("Decoding failed: ") + sf_strerror(file));
        }
        const auto count = static_cast<std::uint32_t>(got);
        auto place = [&](auto* const* channelData, const auto& source) {
            for (std::uint32_t f = 0; f < count; ++f) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const auto value = source[std::size_t{f} * channels + c];
                    if (interleaved) {
                        channelData[0][std::size_t{done + f} * channels + c] = value;
                    } else {
                        channelData[c][done + f] = value;
                    }
                }
            }
        };
        switch (kind) {
        case CommonFormat::PCMInt16: place(buffer.int16ChannelData(), shorts); break;
        case CommonFormat::PCMInt32: place(buffer.int32ChannelData(), ints); break;
        default: place(buffer.floatChannelData(), floats); break;
        }
        done += count;
        if (count < want) break;
    }
    buffer.setFrameLength(done);
    position_ += done;
}

} // namespace platform
