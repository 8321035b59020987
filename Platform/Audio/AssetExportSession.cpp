/*
 * Copies a sound file's linear PCM, or a time range of it, into a new WAVE, AIFF or CAF file on a
 * thread of the session's own. exportAsynchronously() starts that thread once; run() takes a copy
 * of the settings, checks them, and copies block by block. Each way out of run() goes through
 * finish(), which stores status and error and then calls the completion on the export thread. The
 * mutex guards the settings and the result, while cancellation is an atomic flag that the copy
 * loop polls.
 */
#include "Platform/Audio/AssetExportSession.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace platform {

namespace {

Error exportError(std::int64_t code, const std::string& description) {
    return Error(kAVFoundationErrorDomain, code, {{kLocalizedDescriptionKey, description}});
}

// Gives 0 for a file type that cannot be written, which run() turns into an error.
int exportContainerFor(const std::string& fileType) {
    if (fileType == FileType::WAVE) return SF_FORMAT_WAV;
    if (fileType == FileType::AIFF) return SF_FORMAT_AIFF;
    if (fileType == FileType::CoreAudioFormat) return SF_FORMAT_CAF;
    return 0;
}

bool exportIsLinearPCM(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return true;
    default: return false;
    }
}

// A time as a frame at that rate, rounded and clipped to 0…length.
std::int64_t exportFrameAt(const MediaTime& time, double rate, std::int64_t length) {
    // The caller must have checked the time, since a timescale of 0 would divide by zero. At 44100
    // Hz the time 1/1000 is frame 44.1, rounded to 44.
    const long double frame = std::round(static_cast<long double>(time.value) * rate / time.timescale);
    if (!(frame > 0)) return 0;
    if (frame >= static_cast<long double>(length)) return length;
    return static_cast<std::int64_t>(frame);
}

// Closes whatever is still open when run() returns early. Code that closes a handle itself must
// set it to null, or it would be closed twice.
struct ExportFiles {
    SNDFILE* source = nullptr;
    SNDFILE* output = nullptr;
    ~ExportFiles() {
        if (source != nullptr) sf_close(source);
        if (output != nullptr) sf_close(output);
    }
};

} // namespace

std::shared_ptr<AssetExportSession> AssetExportSession::make(std::shared_ptr<URLAsset> asset,
                                                             std::string_view presetName) {
    if (asset == nullptr || presetName != AssetExportPreset::Passthrough || !asset->isReadable()) return nullptr;
    return std::shared_ptr<AssetExportSession>(new AssetExportSession(std::move(asset), std::string(presetName)));
}

AssetExportSession::AssetExportSession(std::shared_ptr<URLAsset> asset, std::string preset)
    : asset_(std::move(asset)), preset_(std::move(preset)) {}

AssetExportSession::~AssetExportSession() {
    if (!thread_.joinable()) return;
    // The thread holds the session until it ends, so the last release may happen on it.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void AssetExportSession::setOutputURL(std::filesystem::path url) {
    std::lock_guard lock(mutex_);
    outputURL_ = std::move(url);
}

std::filesystem::path AssetExportSession::outputURL() const {
    std::lock_guard lock(mutex_);
    return outputURL_;
}

void AssetExportSession::setOutputFileType(std::string fileType) {
    std::lock_guard lock(mutex_);
    fileType_ = std::move(fileType);
}

std::string AssetExportSession::outputFileType() const {
    std::lock_guard lock(mutex_);
    return fileType_;
}

void AssetExportSession::setTimeRange(MediaTimeRange range) {
    std::lock_guard lock(mutex_);
    range_ = range;
}

std::optional<MediaTimeRange> AssetExportSession::timeRange() const {
    std::lock_guard lock(mutex_);
    return range_;
}

AssetExportSessionStatus AssetExportSession::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<Error> AssetExportSession::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Only sets the flag: run() looks at it on starting and before each block. Set before the start,
// it makes the export end as cancelled without creating a file; set after the last block is under
// way, it has no effect.
void AssetExportSession::cancelExport() { cancelled_.store(true); }

void AssetExportSession::exportAsynchronously(std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    // The status never returns to Unknown, so a session that failed or was cancelled cannot be
    // started again either.
    if (status_ != AssetExportSessionStatus::Unknown) throw std::logic_error("AssetExportSession: started twice");
    status_ = AssetExportSessionStatus::Exporting;
    completion_ = std::move(completion);
    // The captured pointer keeps the session alive while it exports, even if the caller drops its
    // own. As the mutex is still held, run() waits at its first lock until thread_ has been
    // assigned.
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void AssetExportSession::finish(AssetExportSessionStatus status, std::optional<Error> error) {
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        error_ = std::move(error);
        // The completion is moved out and called after the lock is released, so it may call
        // status() or error() without deadlocking on the mutex. Moving it also drops the session's
        // hold on whatever it captured.
        completion = std::move(completion_);
    }
    if (completion) completion();
}

void AssetExportSession::run() {
    std::filesystem::path output;
    std::string fileType;
    std::optional<MediaTimeRange> range;
    {
        // Settings changed after this copy do not affect the running export.
        std::lock_guard lock(mutex_);
        output = outputURL_;
        fileType = fileType_;
        range = range_;
    }
    // Reports the failure through finish(); the caller must return straight after it, so that the
    // completion is called only once.
    auto fail = [&](std::int64_t code, const std::string& why) {
        finish(AssetExportSessionStatus::Failed, exportError(code, "The export failed: " + why));
    };
    if (cancelled_.load()) {
        finish(AssetExportSessionStatus::Cancelled, exportError(AVError::Cancelled, "The export was cancelled."));
        return;
    }
    const int container = exportContainerFor(fileType);
    if (output.empty()) return fail(AVError::ExportFailed, "no output URL.");
    if (container == 0) return fail(AVError::FileFormatNotRecognized, "the file type \"" + fileType + "\" cannot be written.");
    std::error_code fsError;
    // Checked before opening, because sf_open() in write mode would truncate an existing file. The
    // error_code overload reports trouble without throwing, which on this thread would end the
    // program.
    if (std::filesystem::exists(output, fsError)) {
        return fail(AVError::FileAlreadyExists, "the file \"" + output.filename().string() + "\" exists already.");
    }
    // This must precede exportFrameAt(), which divides by the timescale.
    if (range && !range->isValid()) return fail(AVError::ExportFailed, "the time range is invalid.");

    ExportFiles files;
    SF_INFO sourceInfo{};
    files.source = sf_open(asset_->url().c_str(), SFM_READ, &sourceInfo);
    if (files.source == nullptr) return fail(AVError::Unknown, "the source cannot be read.");
    const int subtype = sourceInfo.format & SF_FORMAT_SUBMASK;
    // FLAC stores integers too, compressed: nothing to pass through.
    if (!exportIsLinearPCM(subtype) || (sourceInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        return fail(AVError::OperationNotSupportedForAsset, "pass-through carries linear PCM only.");
    }
    std::int64_t from = 0;
    std::int64_t to = sourceInfo.frames;
    if (range) {
        from = exportFrameAt(range->start, sourceInfo.samplerate, sourceInfo.frames);
        // The duration is converted on its own and the sum then clipped to the file's end. In a
        // file of 100000 frames at 44100 Hz, a start of 2 s and a duration of 1 s give frames
        // 88200 to 100000.
        const std::int64_t length = exportFrameAt(range->duration, sourceInfo.samplerate, sourceInfo.frames);
        to = std::min<std::int64_t>(sourceInfo.frames, from + length);
    }
    int data = subtype;
    if (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8) {
        // 8-bit samples are unsigned in WAVE and are written signed to the other two. Only the
        // encoding changes: the samples pass through 32-bit integers, so their values stay the
        // same.
        data = container == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    }
    SF_INFO outputInfo{};
    outputInfo.samplerate = sourceInfo.samplerate;
    outputInfo.channels = sourceInfo.channels;
    outputInfo.format = container | data;
    if (!sf_format_check(&outputInfo)) return fail(AVError::ExportFailed, "the file type cannot hold the source's data.");
    files.output = sf_open(output.c_str(), SFM_WRITE, &outputInfo);
    if (files.output == nullptr) return fail(AVError::ExportFailed, std::string("cannot create the file: ") + sf_strerror(nullptr));

    // Removes the partial file so that a failed or cancelled export leaves nothing behind. It is
    // closed first, and the null keeps ExportFiles from closing it again.
    auto discard = [&] {
        sf_close(files.output);
        files.output = nullptr;
        std::filesystem::remove(output, fsError);
    };
    // Integers go through as 32-bit integers and floats as doubles: both carry every value.
    const bool isFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    constexpr sf_count_t kBlockFrames = 8192;
    std::vector<int> ints;
    std::vector<double> doubles;
    if (isFloat) {
        doubles.resize(static_cast<std::size_t>(kBlockFrames) * sourceInfo.channels);
    } else {
        ints.resize(static_cast<std::size_t>(kBlockFrames) * sourceInfo.channels);
    }
    if (from > 0 && sf_seek(files.source, from, SEEK_SET) < 0) {
        discard();
        return fail(AVError::ExportFailed, "cannot seek in the source.");
    }
    std::int64_t done = from;
    // An empty range skips the loop and completes with a file of no frames.
    while (done < to) {
        if (cancelled_.load()) {
            discard();
            finish(AssetExportSessionStatus::Cancelled, exportError(AVError::Cancelled, "The export was cancelled."));
            return;
        }
        // The last block is cut to what remains: 20000 frames go as 8192, 8192 and 3616.
        const sf_count_t want = std::min<sf_count_t>(kBlockFrames, to - done);
        const sf_count_t got = isFloat ? sf_readf_double(files.source, doubles.data(), want)
                                       : sf_readf_int(files.source, ints.data(), want);
        const sf_count_t put = got <= 0 ? 0
                               : isFloat ? sf_writef_double(files.output, doubles.data(), got)
                                         : sf_writef_int(files.output, ints.data(), got);
        // A read of 0 frames before `to` counts as an error, which also keeps the loop from
        // running forever. A short read that is written in full is fine, as `done` advances by
        // what was read.
        if (got <= 0 || put != got) {
            discard();
            return fail(AVError::ExportFailed, got <= 0 ? "the source ended early." : "writing failed.");
        }
        done += got;
    }
    // Closed here and not left to ExportFiles, because closing finishes the file and can itself
    // fail. It also means the completion finds a finished file.
    if (sf_close(files.output) != 0) {
        files.output = nullptr;
        std::filesystem::remove(output, fsError);
        return fail(AVError::ExportFailed, "closing the file failed.");
    }
    files.output = nullptr;
    finish(AssetExportSessionStatus::Completed, std::nullopt);
}

} // namespace platform
