#pragma once
// Audio files opened for reading (libsndfile underneath): the on-disk format, a processing
// format that reads deliver, the length in frames and a read position.
//
// Threads: one file object is used from one thread at a time; nothing here is for the render
// thread.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Platform/Audio/AudioFormat.hpp"

namespace platform {

class PCMBuffer;

/// Status codes of file operations, as the platform's audio-file service reports them.
namespace AudioFileStatus {
inline constexpr std::int32_t FileNotFound = -43;
inline constexpr std::int32_t Unspecified = 2003334207;       // 'wht?'
inline constexpr std::int32_t UnsupportedFileType = 1954115647; // 'typ?'
inline constexpr std::int32_t InvalidFile = 1685348671;        // 'dta?'
} // namespace AudioFileStatus

class AudioFile {
public:
    /// Opens for reading; the processing format is 32-bit float, non-interleaved at the file's
    /// rate and channel count. Throws platform::Error (OS-status domain, with a localized
    /// description) when the file cannot be opened or is not a sound file.
    static std::shared_ptr<AudioFile> openForReading(const std::filesystem::path& url);
    /// The same with a processing format of that kind (float 32, int 16 or int 32).
    static std::shared_ptr<AudioFile> openForReading(const std::filesystem::path& url, CommonFormat commonFormat,
                                                     bool interleaved);

    virtual ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    /// The format on disk: its rate, channel count, sample kind and interleaving.
    const AudioFormat& fileFormat() const { return fileFormat_; }
    const AudioFormat& processingFormat() const { return processingFormat_; }
    /// Frames in the file.
    std::int64_t length() const { return length_; }
    std::int64_t framePosition() const { return position_; }
    void setFramePosition(std::int64_t frame);

    /// Reads up to the buffer's capacity from the read position and sets its frame length to
    /// what was read (0 at the end). The buffer must have the processing format. Throws
    /// platform::Error (-50 for a buffer of another format, InvalidFile when decoding fails).
    void read(PCMBuffer& buffer);
    void read(PCMBuffer& buffer, std::uint32_t frames);
    /// Reads up to `frames` frames from the read position straight into `samples` (room for
    /// frames × channels floats) as interleaved 32-bit floats, whatever the processing format.
    /// Returns the frames read: 0 at the end or when decoding fails. Allocates nothing.
    std::int64_t readInterleavedFloats(float* samples, std::int64_t frames) noexcept;

protected:
    /// Opens for reading, as openForReading does; for subclasses.
    AudioFile(const std::filesystem::path& url, CommonFormat commonFormat, bool interleaved);

private:
    std::filesystem::path url_;
    void* handle_ = nullptr;
    AudioFormat fileFormat_;
    AudioFormat processingFormat_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
};

} // namespace platform
