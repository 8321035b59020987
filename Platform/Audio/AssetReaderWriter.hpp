#pragma once
// Asset reader and writer for linear PCM. A reader's track output delivers an asset's audio as
// PCM buffers (the sample buffers), in the track's own rate and channels as 32-bit float
// non-interleaved, or converted to output settings. A writer writes WAVE, AIFF or CAF files of
// linear PCM from such buffers through one input, converting rate, channels and sample format.
// The Apple M4A file type has no writer, and AAC settings no input.
//
// Threads: status() and error() may be read from any thread; the rest is used from one thread
// at a time (a writer input's data requests run on the queue given to it).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

class AudioFormatSettings;
class DispatchQueue;
class PCMBuffer;
struct AssetWriterCore;

enum class AssetReaderStatus { Unknown = 0, Reading = 1, Completed = 2, Failed = 3, Cancelled = 4 };
enum class AssetWriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

class AssetReader;

class AssetReaderTrackOutput {
public:
    /// Without settings, buffers in the track's rate and channels, 32-bit float non-interleaved.
    /// Settings ('lpcm' with rate, channels, bit depth 16 or 32, float, non-interleaved) ask for
    /// another format. Throws platform::Error ('fmt?') for settings it cannot deliver.
    static std::shared_ptr<AssetReaderTrackOutput> make(const AssetTrack& track,
                                                        const AudioFormatSettings* outputSettings = nullptr);
    ~AssetReaderTrackOutput();

    const AssetTrack& track() const { return track_; }
    /// The format of the buffers it delivers.
    const AudioFormat& format() const { return format_; }
    /// The next buffer of up to 8192 frames; nothing at the end (the reader completes), when
    /// decoding fails (the reader fails) or when its reader is not reading.
    std::shared_ptr<PCMBuffer> copyNextSampleBuffer();

private:
    friend class AssetReader;
    AssetReaderTrackOutput(const AssetTrack& track, const AudioFormat& format);

    AssetTrack track_;
    AudioFormat format_;
    struct State;
    std::shared_ptr<State> state_;
};

class AssetReader {
public:
    /// Throws platform::Error (kAVFoundationErrorDomain, FileFormatNotRecognized) for an asset
    /// without an audio track.
    static std::shared_ptr<AssetReader> make(std::shared_ptr<URLAsset> asset);
    ~AssetReader();

    const std::shared_ptr<URLAsset>& asset() const { return asset_; }
    /// One output per reader, on a track of its asset, before reading starts.
    bool canAdd(const AssetReaderTrackOutput& output) const;
    /// Throws std::logic_error when canAdd refuses.
    void add(std::shared_ptr<AssetReaderTrackOutput> output);
    /// Opens the file; false (status Failed, error set) when it cannot.
    bool startReading();
    void cancelReading();
    AssetReaderStatus status() const;
    std::optional<Error> error() const;

private:
    explicit AssetReader(std::shared_ptr<URLAsset> asset);

    std::shared_ptr<URLAsset> asset_;
    std::shared_ptr<AssetReaderTrackOutput> output_;
    std::shared_ptr<AssetReaderTrackOutput::State> state_;
};

class AssetWriter;

class AssetWriterInput : public std::enable_shared_from_this<AssetWriterInput> {
public:
    /// An audio input writing data of those settings. Throws platform::Error ('fmt?') for
    /// another media type.
    static std::shared_ptr<AssetWriterInput> make(std::string_view mediaType, const AudioFormatSettings& outputSettings);
    ~AssetWriterInput();

    const AudioFormatSettings& outputSettings() const;
    /// True while its writer writes and it is not finished (writes never wait here).
    bool isReadyForMoreMediaData() const;
    /// Calls `block` on `queue` again and again until the input is finished or its writer stops
    /// writing.
    void requestMediaDataWhenReady(std::shared_ptr<DispatchQueue> queue, std::function<void()> block);
    /// Writes a buffer of any PCM format (converted to the output settings); false when the input
    /// is not ready or writing fails (the writer fails).
    bool append(const PCMBuffer& buffer);
    /// No more buffers: what the rate converter holds is written.
    void markAsFinished();

private:
    friend class AssetWriter;
    explicit AssetWriterInput(const AudioFormatSettings& outputSettings);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class AssetWriter {
public:
    /// A writer of WAVE, AIFF or CAF files. Throws platform::Error (kAVFoundationErrorDomain,
    /// FileFormatNotRecognized) for the Apple M4A type (no writer on Linux) or another type.
    static std::shared_ptr<AssetWriter> make(const std::filesystem::path& url, std::string_view fileType);
    ~AssetWriter();

    const std::filesystem::path& outputURL() const { return url_; }
    const std::string& fileType() const { return fileType_; }
    /// One linear-PCM input per writer, before writing starts.
    bool canAdd(const AssetWriterInput& input) const;
    /// Throws std::logic_error when canAdd refuses.
    void add(std::shared_ptr<AssetWriterInput> input);
    /// Creates the file; false (status Failed, error set) when it exists already, its folder is
    /// missing or the container cannot hold the input's data.
    bool startWriting();
    /// Sessions start at time zero; other times are accepted and ignored.
    void startSession(MediaTime sourceTime);
    /// Finishes the input, closes the file and calls `completion` (on the calling thread).
    void finishWriting(std::function<void()> completion);
    /// Stops writing and removes the file.
    void cancelWriting();
    AssetWriterStatus status() const;
    std::optional<Error> error() const;

private:
    AssetWriter(const std::filesystem::path& url, std::string fileType);

    std::filesystem::path url_;
    std::string fileType_;
    std::shared_ptr<AssetWriterInput> input_;
    std::shared_ptr<AssetWriterCore> core_;
};

} // namespace platform
