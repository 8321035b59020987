#pragma once
// Records one output bus of a node into an audio file: a tap on the node's platform node hands
// every delivered buffer to the recorder, which appends it to the file on the tap thread, until
// stop() or until the file reaches durationToRecord. stop() lets the tap deliver every frame
// rendered before it; frames the file could not keep (the tap dropped them in real time because
// rendering outran the tap thread, or a write failed) are counted and logged. With no file given, the recorder makes an
// empty one in the temporary folder in the framework's format; reset() empties it again, and
// record() after stop() appends to it.
//
// Threads: make, record, stop, reset and the accessors run on the caller's thread (never the
// render thread); the tap thread writes the file and stops the take itself at the duration
// limit, without stop()'s wait. isRecording and the last buffer's duration are atomics; the file object is guarded by
// a mutex taken by the tap thread and by the file accessors, never held across stop()'s wait
// for the tap, and never taken on the render thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Platform/Audio/AudioFormat.hpp"

class TWAudioFile;
class TWNode;

namespace platform {
class PCMBuffer;
} // namespace platform

class TWNodeRecorder : public std::enable_shared_from_this<TWNodeRecorder> {
public:
    /// A recorder of output bus `bus` of `node` into `file` (a new writing object on its URL with
    /// its file format's settings) or, without a file, into a new empty file in the temporary
    /// folder. Throws the audio file's platform::Error when the file cannot be made or opened
    /// for writing (logged "Error: Cannot create an empty audio file" or "Error: cannot write to
    /// <name>").
    static std::shared_ptr<TWNodeRecorder> make(std::shared_ptr<TWNode> node,
                                                const std::shared_ptr<TWAudioFile>& file = nullptr,
                                                std::uint32_t bus = 0);
    virtual ~TWNodeRecorder();
    TWNodeRecorder(const TWNodeRecorder&) = delete;
    TWNodeRecorder& operator=(const TWNodeRecorder&) = delete;

    virtual std::shared_ptr<TWNode> node() const;
    /// Seconds; 0 records without a limit. Recording stops after the first buffer that brings
    /// the file to this duration or more.
    virtual double durationToRecord() const;
    virtual void setDurationToRecord(double seconds);
    /// The recording file's duration in seconds.
    virtual double recordedDuration() const;
    /// The format asked of the tap; an empty format (the default) takes the bus's own.
    virtual platform::AudioFormat recordFormat() const;
    virtual void setRecordFormat(const platform::AudioFormat& format);
    /// A new object opened for reading on the recording file's URL at every call; none (logged)
    /// when it cannot be opened.
    virtual std::shared_ptr<TWAudioFile> audioFile() const;

    /// Installs the tap; every problem is logged ("Warning: already recording", "Error: input
    /// node is nil", a node that takes no tap) and leaves isRecording as it was.
    virtual void record();
    /// Removes the tap (after sleeping one buffer's duration with fixTruncatedRecordings on, to
    /// let the buffer in flight reach the file) once every frame rendered into it is in the file;
    /// logs "Warning: the take lost <n> frames" when the tap dropped some. When idle only logs
    /// "Warning: Cannot stop recording, already stopped".
    virtual void stop();
    /// Stops, deletes the recording file and makes an empty one of the same processing format
    /// at the same URL ("File has been cleared"). Throws the audio file's platform::Error (logged
    /// "Error: Can't record to <name>") when it cannot be made; the old file object is kept.
    virtual void reset();

    /// Frames rendered while recording that the file lacks (dropped by the tap or lost to a failed
    /// write), since the file was made or last emptied by reset(); up to date after stop().
    std::uint64_t droppedFrames() const { return droppedFrames_.load(std::memory_order_acquire); }

    bool isRecording() const { return isRecording_.load(std::memory_order_acquire); }
    void setIsRecording(bool recording) { isRecording_.store(recording, std::memory_order_release); }

protected:
    TWNodeRecorder(std::shared_ptr<TWNode> node, const std::shared_ptr<TWAudioFile>& file, std::uint32_t bus);

private:
    /// Tap thread: appends one delivered buffer and applies the duration limit.
    void process(const platform::PCMBuffer& buffer);
    /// stop(), waiting one buffer's duration before removing the tap only when asked.
    void endTake(bool waitForBufferInFlight);

    const std::shared_ptr<TWNode> node_;
    const std::uint32_t bus_;
    std::atomic<bool> isRecording_{false};
    std::atomic<double> durationToRecord_{0};
    std::atomic<std::uint64_t> droppedFrames_{0};
    /// Seconds of the last delivered buffer (16384 frames' worth before the first).
    std::atomic<double> recordBufferDuration_;
    mutable std::mutex fileMutex_;
    /// Guarded by fileMutex_.
    std::shared_ptr<TWAudioFile> internalAudioFile_;
    /// Guarded by fileMutex_.
    platform::AudioFormat recordFormat_;
};
