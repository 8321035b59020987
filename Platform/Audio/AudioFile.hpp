#pragma once
// Audio files (libsndfile underneath), opened for reading or for writing: the on-disk format, a
// processing format that reads deliver and writes take, the length in frames and a position.
// Written files are WAVE, AIFF or CAF (from the extension) holding linear PCM: 8, 16, 24 or
// 32-bit integers or 32 or 64-bit floats.
//
// Threads: one file object is used from one thread at a time; nothing here is for the render
// thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"

namespace platform {

class AudioFormatSettings;
class PCMBuffer;

/// Status codes of file operations, as the platform's audio-file service reports them.
namespace AudioFileStatus {
inline constexpr std::int32_t FileNotFound = -43;
inline constexpr std::int32_t Unspecified = 2003334207;       // 'wht?'
inline constexpr std::int32_t UnsupportedFileType = 1954115647; // 'typ?'
inline constexpr std::int32_t InvalidFile = 1685348671;        // 'dta?'
inline constexpr std::int32_t UnsupportedDataFormat = 1718449215; // 'fmt?'
} // namespace AudioFileStatus

/// The container of a file opened for writing: from the name's extension, or named.
enum class AudioFileType : std::uint8_t { FromExtension = 0, WAVE = 1, AIFF = 2, CAF = 3 };

class AudioFile {
public:
    /// Opens for reading; the processing format is 32-bit float, non-interleaved at the file's
    /// rate and channel count. Throws platform::Error (OS-status domain, with a localized
    /// description) when the file cannot be opened or is not a sound file.
    static std::shared_ptr<AudioFile> openForReading(const std::filesystem::path& url);
    /// The same with a processing format of that kind (float 32, int 16 or int 32).
    static std::shared_ptr<AudioFile> openForReading(const std::filesystem::path& url, CommonFormat commonFormat,
                                                     bool interleaved);

    /// Opens a new file for writing (an existing one is replaced). The container comes from the
    /// extension (wav; aif, aiff, aifc; caf, in any case); the settings give the data:
    /// kFormatIDKey 'lpcm', kSampleRateKey, kNumberOfChannelsKey (1…64), kLinearPCMBitDepthKey
    /// (8, 16, 24, 32; 32 or 64 with kLinearPCMIsFloatKey; 16 when missing),
    /// kLinearPCMIsBigEndianKey (AIFF and CAF; WAVE is little-endian). 8-bit WAVE samples are
    /// unsigned. The processing format that write() takes is `commonFormat` (float 32, int 16 or
    /// int 32) at the settings' rate and channel count. Throws platform::Error (OS-status
    /// domain): UnsupportedFileType ('typ?') for another extension, UnsupportedDataFormat
    /// ('fmt?') for another format id or data the container cannot hold, -50 for another
    /// processing format, FileNotFound when the folder is missing, Unspecified when the file
    /// cannot be made.
    static std::shared_ptr<AudioFile> openForWriting(const std::filesystem::path& url,
                                                     const AudioFormatSettings& settings,
                                                     CommonFormat commonFormat = CommonFormat::PCMFloat32,
                                                     bool interleaved = false);
    /// The same with the container named, whatever the extension (FromExtension as above).
    static std::shared_ptr<AudioFile> openForWriting(const std::filesystem::path& url,
                                                     const AudioFormatSettings& settings, AudioFileType fileType,
                                                     CommonFormat commonFormat = CommonFormat::PCMFloat32,
                                                     bool interleaved = false);

    virtual ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    /// The format on disk: its rate, channel count, sample kind (for compressed data, the kind
    /// it decodes to: 16-bit for u-law, A-law and 16-bit ALAC, 32-bit float for Vorbis, Opus and
    /// MPEG) and interleaving.
    const AudioFormat& fileFormat() const { return fileFormat_; }
    /// The data on disk as a settings dictionary: kFormatIDKey ('lpcm' for linear PCM; 'flac',
    /// '.mp3', 'vorb', 'opus', 'alac', 'ulaw' or 'alaw' for compressed data, 0 for another),
    /// kSampleRateKey, kNumberOfChannelsKey, kLinearPCMIsNonInterleavedKey (false); for linear
    /// PCM also kLinearPCMBitDepthKey (8, 16, 24, 32 or 64), kLinearPCMIsFloatKey and
    /// kLinearPCMIsBigEndianKey.
    AudioFormatSettings fileSettings() const;
    /// The format reads deliver and writes take: the one asked for at opening, or the client
    /// format set since.
    const AudioFormat& processingFormat() const { return processingFormat_; }
    /// Sets the format that reads deliver from now on (the processing format): its rate,
    /// channel count, sample kind (float 32, int 16 or int 32) and interleaving. A rate other
    /// than the file's is converted on libsamplerate; channels follow one rule: a mono file is
    /// copied to every channel, a mono client format takes the mean of the file's channels, and
    /// otherwise channel c is the file's channel c (silent past the file's last). Integer samples
    /// are clipped. For a file opened for writing, only the sample kind and interleaving may
    /// change. Throws platform::Error (-50) for a format it cannot deliver; the read position
    /// stays. Positions and length stay in the file's frames; readInterleavedFloats ignores
    /// the client format.
    void setClientFormat(const AudioFormat& format);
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

    /// True for a file opened for writing: it is written, not read (reads throw -50 or give 0).
    bool isWritable() const { return writable_; }
    /// Appends the buffer's frames (its frame length) at the end of a file opened for writing.
    /// The buffer must have the processing format. Float samples are clipped to ±1 for integer
    /// data; a sample that is not finite is written as 0. Throws platform::Error (-50 for a
    /// buffer of another format or a file opened for reading, Unspecified when writing fails).
    void write(const PCMBuffer& buffer);
    /// Rewrites the header of a file opened for writing so that it describes every frame written
    /// so far: a reader opened on the same path afterwards sees them all. Nothing for a file
    /// opened for reading. Throws platform::Error (Unspecified) when the header cannot be written.
    void updateHeader();

protected:
    /// Opens for reading, as openForReading does; for subclasses.
    AudioFile(const std::filesystem::path& url, CommonFormat commonFormat, bool interleaved);
    /// Opens a new file for writing, as openForWriting does; for subclasses.
    AudioFile(const std::filesystem::path& url, const AudioFormatSettings& settings, CommonFormat commonFormat,
              bool interleaved);

private:
    struct ForWriting {};
    AudioFile(ForWriting, const std::filesystem::path& url, const AudioFormatSettings& settings,
              AudioFileType fileType, CommonFormat commonFormat, bool interleaved);

    std::filesystem::path url_;
    void* handle_ = nullptr;
    AudioFormat fileFormat_;
    AudioFormat processingFormat_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    bool writable_ = false;
    int sndfileFormat_ = 0; // libsndfile's format of the data on disk
    struct ClientConversion;
    std::unique_ptr<ClientConversion> conversion_; // rate or channels differ from the file's
    void readConverted(PCMBuffer& buffer, std::uint32_t frames);
    std::vector<float> writeFloats_;
    std::vector<short> writeShorts_;
    std::vector<int> writeInts_;
};

} // namespace platform
