#pragma once
// The instrument's output recorder: armed from the record button, it starts a take on the first
// "RecordingNoteStarted" of the private centre after arming, and on disarming stops the take,
// exports it as "ZindleSynth_<yyyy-MM-dd_HH-mm-ss>.wav" (local time at the stop) into the
// temporary folder and hands the file to its delegate on the main thread. Arming and abandoning a
// take empty the temporary folder.
//
// Threads: toggleRecord, startRecording and the delegate run on the main thread. The note
// handler runs on whatever thread posts: it only takes the armed flag (one atomic step, which
// also names the arming it consumed) and queues startRecording() to the main queue, where a take
// whose arming was since replaced by a toggle is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TWAudioFile;
class TWNode;
class TWNodeRecorder;

namespace platform {
class Error;
class NotificationObserver;
struct Notification;
} // namespace platform

/// Receives the exported take, on the main thread.
class AudioRecorderFileDelegate {
public:
    virtual ~AudioRecorderFileDelegate() = default;
    virtual void shareFile(const std::shared_ptr<TWAudioFile>& file) = 0;
    /// Called just before shareFile when the take lacks `frames` frames that were rendered while
    /// it ran (rendering outran the recording); nothing by default.
    virtual void takeDroppedFrames(const std::shared_ptr<TWAudioFile>& /*file*/, std::uint64_t /*frames*/) {}
};

class AudioRecorder : public std::enable_shared_from_this<AudioRecorder> {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    /// Makes the node recorder on bus 0 of `node` with no file (a failure is logged and leaves
    /// none: every later call then does nothing) and observes "RecordingNoteStarted" (any object)
    /// on the private centre until destroyed. `wallClock` names the take (default: the system
    /// clock).
    static std::shared_ptr<AudioRecorder> make(const std::shared_ptr<TWNode>& node, WallClock wallClock = {});
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    /// None when it could not be made.
    const std::shared_ptr<TWNodeRecorder>& nodeRecorder() const { return nodeRecorder_; }
    /// Main thread. Held weakly.
    std::shared_ptr<AudioRecorderFileDelegate> fileDelegate() const { return fileDelegate_.lock(); }
    void setFileDelegate(const std::shared_ptr<AudioRecorderFileDelegate>& delegate) { fileDelegate_ = delegate; }
    bool isArmed() const { return (armState_.load(std::memory_order_acquire) & kArmedBit) != 0; }

    /// Main thread: value > 0 arms (emptying the temporary folder); value ≤ 0 disarms, or stops a
    /// running take and exports it, with the count of frames it lost for the delegate.
    void toggleRecord(double value);
    /// Main thread: empties the node recorder's file and starts recording; posts "UpdateDisplay"
    /// {"displayText": "RECORDING..."} when both succeed, else logs; then disarmed either way.
    /// Nothing without a node recorder.
    void startRecording();
    /// Any thread: when armed, disarms and queues startRecording() to the main queue.
    void receivedNoteOn(const platform::Notification& notification);

    /// Main thread, for the quit path: a running take is stopped and its recording file copied
    /// into `folder` under the export's name with the recording file's own extension. The copy's
    /// path; nothing when no take runs or the copy fails (logged).
    std::optional<std::filesystem::path> keepRunningTake(const std::filesystem::path& folder);

    /// "ZindleSynth_" + the local time of `when` as yyyy-MM-dd_HH-mm-ss + ".wav".
    static std::string exportName(std::chrono::system_clock::time_point when);

private:
    explicit AudioRecorder(WallClock wallClock);
    /// Export queue: the export's completion; hands a file to the delegate on the main queue.
    void exportFinished(std::shared_ptr<TWAudioFile> file, const std::optional<platform::Error>& error,
                        std::uint64_t droppedFrames);

    static constexpr std::uint64_t kArmedBit = 1;
    /// Bit 0: armed. The bits above count the toggles, so that a queued start can tell whether
    /// the arming it consumed is still the current one.
    std::atomic<std::uint64_t> armState_{0};
    std::shared_ptr<TWNodeRecorder> nodeRecorder_;
    std::weak_ptr<AudioRecorderFileDelegate> fileDelegate_;
    const WallClock wallClock_;
    std::shared_ptr<platform::NotificationObserver> noteObserver_;
};

/// Deletes every entry of the app's temporary folder (Paths' own, never the system's shared one)
/// in listing order, without following symbolic links; stops quietly at the first failure.
void clearTmpDirectory();
