/*
 * Turns the buffers tapped from a node into a growing audio file. record() claims the recording
 * flag and installs a tap whose block passes each buffer to process(), which writes it and checks
 * the duration limit. An explicit stop and a reached limit both end in endTake(), where the flag
 * decides which caller removes the tap. The tap thread and the callers share the file object and
 * the record format under fileMutex_, while the flag, the durations and the loss counter are
 * atomics. reset() ends a running take before it replaces the file.
 */
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace {

/// Frames before the first buffer arrives, for the duration stop() waits.
constexpr double kInitialBufferFrames = 16384;

// Read from the settings at each call, so a changed format counts from the next buffer on.
double settingsSampleRate() { return TWSettings::audioFormat().sampleRate(); }

/// Whole microseconds of `seconds`, held to what an unsigned 32-bit count takes.
std::chrono::microseconds wholeMicroseconds(double seconds) {
    const double micros = seconds * 1e6;
    // Written as a negation so that NaN gives zero too, like zero and negative values.
    if (!(micros > 0)) return std::chrono::microseconds(0);
    const double limit = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    // The limit is applied before the cast, since converting a double that does not fit the
    // integer is undefined. For example, 16384 frames at 44100 Hz last about 0.3715 s and give
    // 371519 microseconds; the ceiling is a little under 72 minutes.
    return std::chrono::microseconds(static_cast<std::int64_t>(micros < limit ? micros : limit));
}

} // namespace

std::shared_ptr<TWNodeRecorder> TWNodeRecorder::make(std::shared_ptr<TWNode> node,
                                                     const std::shared_ptr<TWAudioFile>& file, std::uint32_t bus) {
    // make_shared cannot reach the protected constructor. The object must be owned by a shared_ptr
    // from the start, because record() calls shared_from_this().
    return std::shared_ptr<TWNodeRecorder>(new TWNodeRecorder(std::move(node), file, bus));
}

TWNodeRecorder::TWNodeRecorder(std::shared_ptr<TWNode> node, const std::shared_ptr<TWAudioFile>& file,
                               std::uint32_t bus)
    : node_(std::move(node)), bus_(bus), recordBufferDuration_(kInitialBufferFrames / settingsSampleRate()) {
    if (!file) {
        try {
            internalAudioFile_ =
                TWAudioFile::writeIn(TWAudioFile::BaseDirectory::temp, std::nullopt, TWSettings::audioFormat().settings());
        } catch (...) {
            TWLog("Error: Cannot create an empty audio file");
            throw;
        }
    } else {
        try {
            internalAudioFile_ = std::make_shared<TWAudioFile>(file->url(), file->fileFormat().settings());
        } catch (...) {
            TWLog("Error: cannot write to " + file->fileNamePlusExtension());
            throw;
        }
    }
}

TWNodeRecorder::~TWNodeRecorder() = default;

std::shared_ptr<TWNode> TWNodeRecorder::node() const { return node_; }

double TWNodeRecorder::durationToRecord() const { return durationToRecord_.load(std::memory_order_relaxed); }

void TWNodeRecorder::setDurationToRecord(double seconds) {
    durationToRecord_.store(seconds, std::memory_order_relaxed);
}

double TWNodeRecorder::recordedDuration() const {
    const std::lock_guard lock(fileMutex_);
    return internalAudioFile_->duration();
}

platform::AudioFormat TWNodeRecorder::recordFormat() const {
    const std::lock_guard lock(fileMutex_);
    return recordFormat_;
}

void TWNodeRecorder::setRecordFormat(const platform::AudioFormat& format) {
    const std::lock_guard lock(fileMutex_);
    recordFormat_ = format;
}

std::shared_ptr<TWAudioFile> TWNodeRecorder::audioFile() const {
    std::filesystem::path url;
    {
        // Only the URL is copied under the lock. Opening the file happens outside it, so the tap
        // thread does not have to wait for that.
        const std::lock_guard lock(fileMutex_);
        url = internalAudioFile_->url();
    }
    try {
        return std::make_shared<TWAudioFile>(url);
    } catch (const platform::Error& error) {
        TWLog("Error, Cannot create internal audio file for reading: " + error.localizedDescription());
        return nullptr;
    }
}

void TWNodeRecorder::record() {
    // Claimed in one step, so that two callers cannot both install a tap.
    bool wasRecording = false;
    if (!isRecording_.compare_exchange_strong(wasRecording, true, std::memory_order_acq_rel)) {
        TWLog("Warning: already recording");
        return;
    }
    const auto tapped = node_ ? node_->avAudioUnitOrNode() : nullptr;
    if (!tapped) {
        // Gives the claim back; otherwise every later record() would report that it is already
        // recording.
        setIsRecording(false);
        TWLog("Error: input node is nil");
        return;
    }
    // The setting is an exponent: a raw value of 10 asks for buffers of 1024 frames.
    const std::uint32_t bufferSize = 1u << TWSettings::recordingBufferLength().rawValue();
    platform::AudioFormat format;
    {
        const std::lock_guard lock(fileMutex_);
        format = recordFormat_;
        TWLog("Recording using format " + tw::formatDescription(internalAudioFile_->processingFormat()));
    }
    // The tap's block holds this pointer, so the recorder stays alive as long as the block does,
    // even when its last other owner lets go during a take.
    auto self = shared_from_this();
    try {
        tapped->installTap(bus_, bufferSize, format,
                           [self](const platform::PCMBuffer& buffer, const platform::AudioTime&) { self->process(buffer); });
    } catch (const platform::Exception& exception) {
        setIsRecording(false);
        TWLog("Error: cannot tap bus " + std::to_string(bus_) + ": " + exception.description());
    }
}

void TWNodeRecorder::process(const platform::PCMBuffer& buffer) {
    // Stored before the write, so a buffer that fails to be written still updates the time
    // endTake() may wait. At 44100 Hz, 1024 frames store about 0.023 s.
    recordBufferDuration_.store(static_cast<double>(buffer.frameLength()) / settingsSampleRate(),
                                std::memory_order_relaxed);
    // Read once per buffer; a limit changed while this one is being written applies from the next.
    const double limit = durationToRecord();
    bool limitReached = false;
    {
        const std::lock_guard lock(fileMutex_);
        try {
            internalAudioFile_->write(buffer);
        } catch (const platform::Error& error) {
            TWLog("Write failed: error -> " + error.localizedDescription(), TWLogOptions{.function = "process(buffer:time:)"});
            // The whole buffer counts as lost, and the limit check is skipped because nothing was
            // added to the file.
            droppedFrames_.fetch_add(buffer.frameLength(), std::memory_order_acq_rel);
            return;
        }
        // The frames are in the file even when its header could not be brought up to date.
        try {
            internalAudioFile_->updateHeader();
        } catch (const platform::Error& error) {
            TWLog("Header update failed: error -> " + error.localizedDescription(),
                  TWLogOptions{.function = "process(buffer:time:)"});
        }
        // Only noted here, as the take must be ended after the lock is released. With a limit of 1
        // s and 1024-frame buffers at 44100 Hz, an empty file reaches it at the 44th buffer, at
        // 45056 frames or about 1.02 s.
        limitReached = limit != 0 && internalAudioFile_->duration() >= limit;
    }
    // No buffer of this tap is in flight while its block runs, and a wait here would hold the tap
    // thread, which serves every tap. Not recording: a stop is delivering the take's last frames.
    if (limitReached && isRecording()) endTake(false);
}

void TWNodeRecorder::stop() { endTake(TWSettings::fixTruncatedRecordings()); }

void TWNodeRecorder::endTake(bool waitForBufferInFlight) {
    // The exchange lets exactly one caller go on when stop() and the duration limit meet; the
    // other finds false and only logs.
    if (!isRecording_.exchange(false, std::memory_order_acq_rel)) {
        TWLog("Warning: Cannot stop recording, already stopped");
        return;
    }
    if (waitForBufferInFlight) {
        // The flag is already false but the tap is still installed, and process() writes without
        // looking at the flag, so buffers arriving during the sleep are kept.
        std::this_thread::sleep_for(wholeMicroseconds(recordBufferDuration_.load(std::memory_order_relaxed)));
    }
    const auto tapped = node_ ? node_->avAudioUnitOrNode() : nullptr;
    if (!tapped) return;
    // Called without fileMutex_, which process() needs to write the last buffers while the tap is
    // being finished.
    if (const std::uint64_t lost = tapped->finishTap(bus_)) {
        droppedFrames_.fetch_add(lost, std::memory_order_acq_rel);
        TWLog("Warning: the take lost " + std::to_string(lost) + " frames (rendering outran the recording)");
    }
}

void TWNodeRecorder::reset() {
    // The take has to end first, so that its tap does not go on writing to a file that is about to
    // be deleted.
    if (isRecording()) stop();
    platform::AudioFormatSettings settings;
    std::filesystem::path url;
    std::string currentName;
    {
        const std::lock_guard lock(fileMutex_);
        // What the new file needs is copied while the old object is still in place; the settings
        // are those of the processing format, not of the file format.
        settings = internalAudioFile_->processingFormat().settings();
        url = internalAudioFile_->url();
        currentName = internalAudioFile_->fileNamePlusExtension();
    }
    // When the file cannot be opened for reading, the deletion is skipped and the new file is
    // still created at the same URL.
    if (const auto existing = audioFile()) {
        std::error_code error;
        // remove() also returns false, without an error, when there was no file, so only a real
        // error is logged. Even that does not end the reset.
        if (!std::filesystem::remove(existing->url(), error) && error) {
            TWLog("Error: Can't delete" + existing->fileNamePlusExtension() + error.message());
        }
    }
    std::shared_ptr<TWAudioFile> fresh;
    try {
        // Built outside the lock and put in place only on success, so a throw here leaves the
        // member untouched.
        fresh = std::make_shared<TWAudioFile>(url, settings);
    } catch (...) {
        TWLog("Error: Can't record to" + currentName);
        throw;
    }
    {
        const std::lock_guard lock(fileMutex_);
        internalAudioFile_ = std::move(fresh);
    }
    // Cleared last: stop() above may just have added the old take's losses, and a reset that
    // throws keeps the count along with the old file object.
    droppedFrames_.store(0, std::memory_order_release);
    TWLog("File has been cleared");
}
