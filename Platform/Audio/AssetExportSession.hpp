#pragma once
// Export sessions over a URL asset. The pass-through preset copies a range of frames into a
// WAVE, AIFF or CAF file in the source's own sample format, on a thread of its own. The Apple
// M4A preset and file type exist as names only: no session is made for them.
//
// Threads: configure a session, then start it once; status(), error() and cancelExport() may be
// called from any thread. The completion runs on the session's thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

namespace AssetExportPreset {
inline constexpr const char* Passthrough = "AVAssetExportPresetPassthrough";
inline constexpr const char* AppleM4A = "AVAssetExportPresetAppleM4A";
} // namespace AssetExportPreset

/// File types, by the platform's uniform type identifiers.
namespace FileType {
inline constexpr const char* WAVE = "com.microsoft.waveform-audio";
inline constexpr const char* AIFF = "public.aiff-audio";
inline constexpr const char* CoreAudioFormat = "com.apple.coreaudio-format";
inline constexpr const char* AppleM4A = "com.apple.m4a-audio";
} // namespace FileType

/// Errors of the asset services.
inline constexpr const char* kAVFoundationErrorDomain = "AVFoundationErrorDomain";
namespace AVError {
inline constexpr std::int64_t Unknown = -11800;
inline constexpr std::int64_t ExportFailed = -11820;
inline constexpr std::int64_t FileAlreadyExists = -11823;
inline constexpr std::int64_t FileFormatNotRecognized = -11828;
inline constexpr std::int64_t OperationNotSupportedForAsset = -11838;
inline constexpr std::int64_t Cancelled = -11819;
} // namespace AVError

enum class AssetExportSessionStatus { Unknown = 0, Waiting = 1, Exporting = 2, Completed = 3, Failed = 4, Cancelled = 5 };

class AssetExportSession : public std::enable_shared_from_this<AssetExportSession> {
public:
    /// A session for the pass-through preset over a readable asset; nothing for the Apple M4A
    /// preset (no exporter on Linux), another preset or an asset without an audio track.
    static std::shared_ptr<AssetExportSession> make(std::shared_ptr<URLAsset> asset, std::string_view presetName);
    ~AssetExportSession();
    AssetExportSession(const AssetExportSession&) = delete;
    AssetExportSession& operator=(const AssetExportSession&) = delete;

    const std::shared_ptr<URLAsset>& asset() const { return asset_; }
    const std::string& presetName() const { return preset_; }
    void setOutputURL(std::filesystem::path url);
    std::filesystem::path outputURL() const;
    void setOutputFileType(std::string fileType);
    std::string outputFileType() const;
    /// The frames to export; the whole asset when never set. Times are converted at the file's
    /// rate (rounded) and clipped to the file.
    void setTimeRange(MediaTimeRange range);
    std::optional<MediaTimeRange> timeRange() const;

    /// Starts the export on a thread of its own and calls `completion` there when it has ended
    /// (completed, failed or cancelled). It fails for a missing output URL, a file type other
    /// than WAVE, AIFF or CAF, an output file that exists already, a missing folder, an invalid
    /// range, a source whose data is not linear PCM or data the container cannot hold; a failed
    /// or cancelled export leaves no output file. Throws std::logic_error when started twice.
    void exportAsynchronously(std::function<void()> completion);
    /// Stops a running export soon after (status Cancelled); a session not yet started is
    /// cancelled at once when it starts.
    void cancelExport();
    AssetExportSessionStatus status() const;
    /// Set when the status is Failed or Cancelled (domain kAVFoundationErrorDomain).
    std::optional<Error> error() const;

private:
    AssetExportSession(std::shared_ptr<URLAsset> asset, std::string preset);
    void run();
    void finish(AssetExportSessionStatus status, std::optional<Error> error);

    std::shared_ptr<URLAsset> asset_;
    std::string preset_;
    mutable std::mutex mutex_;
    std::filesystem::path outputURL_;
    std::string fileType_;
    std::optional<MediaTimeRange> range_;
    AssetExportSessionStatus status_ = AssetExportSessionStatus::Unknown;
    std::optional<Error> error_;
    std::atomic<bool> cancelled_{false};
    std::function<void()> completion_;
    std::thread thread_;
};

} // namespace platform
