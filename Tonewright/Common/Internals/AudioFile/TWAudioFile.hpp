#pragma once
// The framework's audio file: a platform audio file with lazily computed views of the whole file
// (one PCM buffer, the samples as float lists per channel, the peak level), base directories in
// which files are made or found by name, whole-file processing (normalize, reverse, append,
// extract) into new CAF files, the same queued one at a time on a serial queue, and the
// accessors every audio file answers (free functions in namespace tw, mirrored as members here).
//
// Failures the class raises itself are the file error (fileError(): NSURLErrorDomain, -3000, no
// user information); the platform's failures are passed on as it reports them.
//
// The lazy views are computed on first read without synchronisation: one file object is used
// from one thread at a time. The queued operations and their counters may be used from any
// thread; their completion handlers run on the queue "TWAudioFileProcessQueue".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {
class AssetExportSession;
class AudioFormatSettings;
class PCMBuffer;
class URLAsset;
} // namespace platform

class TWAppleSampler;
class TWMIDISampler;
class TWPlayer;

class TWAudioFile : public platform::AudioFile, public std::enable_shared_from_this<TWAudioFile> {
public:
    using ChannelData = std::vector<std::vector<float>>;
    /// Exactly one of the two is present.
    using CompletionHandler =
        std::function<void(std::shared_ptr<TWAudioFile> file, std::optional<platform::Error> error)>;

    /// Where files are made or found by name.
    class BaseDirectory {
    public:
        enum Value : int { temp = 0, documents = 1, resources = 2, custom = 3 };
        constexpr BaseDirectory(Value value) : value_(value) {}
        constexpr Value value() const { return value_; }

        /// The path of `file` (a name with its extension) in this directory. Throws the file error
        /// for a name that would leave the folder, for `resources` when writing or when it holds no
        /// such file, and for `custom` (after logging "TWAudioFile: custom directory not
        /// implemented"). Whether temp or documents holds the file is not checked.
        std::filesystem::path create(std::string_view file, bool write) const;

        friend constexpr bool operator==(BaseDirectory, BaseDirectory) = default;

    private:
        Value value_;
    };

    /// Containers of an export.
    class ExportFormat {
    public:
        enum Value : int { wav = 0, aif = 1, mp4 = 2, m4a = 3, caf = 4 };
        constexpr ExportFormat(Value value) : value_(value) {}
        constexpr Value value() const { return value_; }
        /// "wav", "aif", "mp4", "m4a" or "caf": the extension of the exported file.
        std::string_view text() const;
        /// The platform file type the export writes (Apple M4A for both mp4 and m4a).
        const char* avFileType() const;

        friend constexpr bool operator==(ExportFormat, ExportFormat) = default;

    private:
        Value value_;
    };

    /// NSURLErrorDomain, -3000, no user information.
    static platform::Error fileError();
    /// The domain of the append error.
    static constexpr const char* kAppendErrorDomain = "TWAudioFile ASync Process Unknown Error";

    /// Opens for reading with the standard processing format (32-bit float, non-interleaved).
    /// Throws the platform's error (with a localized description) when the file cannot be opened.
    explicit TWAudioFile(const std::filesystem::path& url);
    TWAudioFile(const std::filesystem::path& url, platform::CommonFormat commonFormat, bool interleaved);
    /// Creates a file for writing with those settings (see platform::AudioFile::openForWriting).
    TWAudioFile(const std::filesystem::path& url, const platform::AudioFormatSettings& settings,
                platform::CommonFormat commonFormat = platform::CommonFormat::PCMFloat32, bool interleaved = false);
    ~TWAudioFile() override;

    // Files by name. Each returns a new file or throws.

    /// An empty CAF file "<name>.caf" (a new UUID when no name is given) in `baseDir`, open for
    /// writing with `settings`, non-interleaved forced off. The folder must exist.
    static std::shared_ptr<TWAudioFile> writeIn(BaseDirectory baseDir, const std::optional<std::string>& name,
                                                const platform::AudioFormatSettings& settings);
    /// A file of the framework's format with one channel per list, holding the lists' samples
    /// (cut to the first list's length), still open for writing. Refuses no lists, a list shorter
    /// than the first and a first list of 2^32 samples or more with the file error.
    static std::shared_ptr<TWAudioFile> createFileFromFloats(const ChannelData& data, BaseDirectory baseDir,
                                                             const std::optional<std::string>& name);
    /// Opens the file of that name (with its extension) in `baseDir` for reading.
    static std::shared_ptr<TWAudioFile> readFileName(std::string_view name, BaseDirectory baseDir);
    /// A file of the framework's format holding the buffer, still open for writing.
    static std::shared_ptr<TWAudioFile> fromPCMBuffer(const platform::PCMBuffer& buffer, BaseDirectory baseDir,
                                                      const std::optional<std::string>& name);
    /// A stereo file of `samples` zero frames at the framework's rate, opened for reading; a
    /// negative count logs and throws the file error.
    static std::shared_ptr<TWAudioFile> silent(std::int64_t samples, BaseDirectory baseDir,
                                               const std::optional<std::string>& name);
    /// The time in seconds of the buffer's peak, or 0 when it has none.
    static double findPeak(const platform::PCMBuffer& buffer);
    /// Removes the .wav, .caf, .aif, .mp4 and .m4a files (any case) of the temporary folder.
    static void cleanTempDirectory();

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

    // Processing: each result is a new CAF file "<name>.caf" in `baseDir`, opened for reading. It
    // is written whole beside that name first (TWStagedOutput.hpp): a failure part-way leaves a
    // file of that name as it was.

    /// Scaled so that the peak lies at `newMaxLevel` dB. An empty or silent source gives an empty
    /// file; a level that is not finite, a gain that overflows, or an infinite sample in the source
    /// is refused with the file error.
    std::shared_ptr<TWAudioFile> normalized(BaseDirectory baseDir, const std::string& name, float newMaxLevel);
    std::shared_ptr<TWAudioFile> reversed(BaseDirectory baseDir, const std::string& name);
    /// This file's frames followed by `file`'s, converting both to the framework's format when
    /// their on-disk formats differ. Files of different channel counts give the append error.
    std::shared_ptr<TWAudioFile> appendedBy(TWAudioFile& file, BaseDirectory baseDir, const std::string& name);
    /// Frames from |fromSample| up to, not including, `toSample` (0: the end); the file error
    /// when the start is not below the end.
    std::shared_ptr<TWAudioFile> extracted(std::int64_t fromSample, std::int64_t toSample, BaseDirectory baseDir,
                                           const std::string& name);

    // Queued processing: run one at a time on "TWAudioFileProcessQueue"; each handler is called
    // once, there. The file must be held by a std::shared_ptr (otherwise the handler gets the file
    // error).

    void normalizeAsynchronously(BaseDirectory baseDir, std::string name, float newMaxLevel,
                                 CompletionHandler completionHandler);
    void reverseAsynchronously(BaseDirectory baseDir, std::string name, CompletionHandler completionHandler);
    void appendAsynchronously(std::shared_ptr<TWAudioFile> file, BaseDirectory baseDir, std::string name,
                              CompletionHandler completionHandler);
    void extractAsynchronously(std::int64_t fromSample, std::int64_t toSample, BaseDirectory baseDir, std::string name,
                               CompletionHandler completionHandler);

    /// Writes frames |fromSample| up to `toSample` (0 or past the end: the end) into
    /// "<name>.<format>" in `baseDir` (`custom`: beside this file), replacing a file of that name,
    /// one export at a time. A refusal calls `callback` with the file error before returning and
    /// queues nothing; otherwise `callback` runs once on the export's thread with the new file
    /// opened for reading, or the export's error.
    void exportAsynchronously(const std::string& name, BaseDirectory baseDir, ExportFormat exportFormat,
                              std::int64_t fromSample, std::int64_t toSample, CompletionHandler callback);

    /// The media asset of the file, made on first read.
    const std::shared_ptr<platform::URLAsset>& avAsset();
    /// The export session last made for this file (set by exportAsynchronously).
    const std::shared_ptr<platform::AssetExportSession>& currentExportSession() const { return currentExportSession_; }
    void setCurrentExportSession(std::shared_ptr<platform::AssetExportSession> session);

    /// Processes queued and not yet finished (the running one included).
    static std::int64_t queuedAsyncProcessCount();
    /// Processes ever queued in this process.
    static std::int64_t scheduledAsyncProcessesCount();
    /// Processes finished, successfully or not.
    static std::int64_t completedAsyncProcessesCount();

    std::int64_t samplesCount() const;
    double sampleRate() const;
    std::uint32_t channelCount() const;
    double duration() const;
    bool interleaved() const;
    bool standard() const;
    std::string commonFormatString() const;
    std::filesystem::path directoryPath() const;
    std::string fileNamePlusExtension() const;
    std::string fileName() const;
    std::string fileExt() const;
    std::string description() const;
    std::optional<std::string> mimeType() const;

    /// A new player of this file, opened again from its path (TWPlayer.cpp).
    std::shared_ptr<TWPlayer> player();
    /// A new system sampler that loaded this file; a failed load is logged ("Cannot create
    /// sampler: …") and the sampler comes back without it (TWAppleSampler.cpp).
    std::shared_ptr<TWAppleSampler> sampler();
    /// The same with a new private "MIDI Sampler" (TWMIDISampler.cpp).
    std::shared_ptr<TWMIDISampler> midiSampler();

private:
    std::shared_ptr<platform::URLAsset> internalAVAsset_;
    std::shared_ptr<platform::AssetExportSession> currentExportSession_;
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
/// Of the on-disk format.
bool interleaved(const platform::AudioFile& file);
bool standard(const platform::AudioFile& file);
/// "PCMFormatFloat32", "PCMFormatInt16", … of the on-disk format; "OtherFormat" otherwise.
std::string commonFormatString(const platform::AudioFile& file);
/// The URL without its last component, ending in "/".
std::filesystem::path directoryPath(const platform::AudioFile& file);
std::string fileNamePlusExtension(const platform::AudioFile& file);
/// The last path component without its extension.
std::string fileName(const platform::AudioFile& file);
/// The extension without its dot.
std::string fileExt(const platform::AudioFile& file);
/// The object, a line feed, and the on-disk format.
std::string description(const platform::AudioFile& file);
/// "<AudioFormat: 2 ch, 48000.0 Hz, Float32, non-inter>"; "<AudioFormat: empty>".
std::string formatDescription(const platform::AudioFormat& format);
/// From the lower-cased extension ("audio/wav", "audio/x-caf", …); none for others.
std::optional<std::string> mimeType(const platform::AudioFile& file);
/// Removes the audio files of the temporary folder (see TWAudioFile::cleanTempDirectory).
void cleanTempDirectory();

} // namespace tw
