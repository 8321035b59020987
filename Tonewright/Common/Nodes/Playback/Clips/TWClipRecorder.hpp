#pragma once
// Records clips of a node's output into temporary CAF files (16-bit, interleaved) in the
// process's private temporary folder. A clip is asked for by a start time and a duration on the
// recorder's timeline, a clock over the node's output; the recorder taps the node, writes exactly
// the frames between the clip's start and end, and hands the clip's completion a recording (the
// file, its start on the timeline and its length) or an error. Clips may overlap, each into a
// file of its own. The file is deleted once the completion returns: move it there to keep it.
//
// Threads: the tap runs on the engine's tap thread, writes the files there and calls the
// completions of the clips that end in a buffer there. recordClip, start, stop and
// stopRecording run on the caller's thread, and so do the completions they cause; the
// completion of stopRecording runs on the main queue. One mutex guards the pending clips and the
// clock; no callback is called while it is held.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWTiming.hpp"

namespace platform {
class AudioNode;
class PCMBuffer;
} // namespace platform

struct ClipRecording {
    std::filesystem::path url;
    double startTime; ///< timeline position of the file's first frame
    double duration;  ///< the file's frames over its rate
};

/// A recording or an error.
struct ClipRecordingResult {
    std::optional<ClipRecording> clip;
    std::optional<platform::Error> error;
};

/// Domain "Tonewright.ClipRecordingError", code the case, with its description.
class ClipRecordingError : public platform::Error {
public:
    enum Code { timingError, invalidParameters, clipIsEmpty, formatError };
    static constexpr const char* kDomain = "Tonewright.ClipRecordingError";
    explicit ClipRecordingError(Code code);
    Code kind() const { return static_cast<Code>(code()); }
    static bool is(const platform::Error& error, Code code) { return error.domain() == kDomain && error.code() == code; }
};

class TWClipRecorder : public TWTiming, public std::enable_shared_from_this<TWClipRecorder> {
public:
    using Completion = std::function<void(const ClipRecordingResult&)>;
    using Tap = std::function<void(const platform::PCMBuffer&, const platform::AudioTime&)>;
    using Callback = std::function<void()>;

    /// Taps bus 0 of the node's output (256-frame buffers requested, the bus's own format).
    static std::shared_ptr<TWClipRecorder> make(const std::shared_ptr<TWOutput>& node);
    /// Removes the tap from the node given at creation.
    ~TWClipRecorder() override;

    /// The tap and the clock stay with the node given at creation.
    std::shared_ptr<TWOutput> node() const;
    void setNode(std::shared_ptr<TWOutput> node);

    /// Throws ClipRecordingError(invalidParameters) and registers nothing when the time is not a
    /// finite number of 0 or more, the duration not finite and above 0, the end not after the
    /// current position, or the end's frame at the node's rate not below 2^32.
    void recordClip(double time, double duration, Tap tap, Completion completion);
    /// Moves every pending clip's end to `endTime` (the current position when absent); with a
    /// completion, it runs on the main queue after every such clip's own completion, at once
    /// when no clip is pending. An end that is not a finite number of 0 or more is logged and
    /// changes nothing.
    void stopRecording(std::optional<double> endTime, Callback completion);
    /// Stops the clock and finalizes every pending clip, `completion` after each one's own.
    /// Nothing when the clock is not started.
    void stop(Callback completion);
    void stop() override { stop(nullptr); }
    /// Pending clips whose end has passed end with timingError, then the clock starts.
    void start(std::optional<platform::AudioTime> time) override;
    void start() { start(std::nullopt); }
    bool isRecording() const;

    bool isStarted() const override;
    double currentTime() const { return position(std::nullopt); }
    void setCurrentTime(double seconds) { setPosition(seconds); }
    /// Stops the clock; pending clips stay pending.
    void setPosition(double position) override;
    double position(std::optional<platform::AudioTime> time) const override;
    std::optional<platform::AudioTime> audioTime(double position) const override;

    /// The tap's work for one buffer whose first frame plays at `audioTime`.
    void audioTap(const platform::PCMBuffer& buffer, const platform::AudioTime& audioTime);

private:
    struct Recording;
    struct Outcome;

    explicit TWClipRecorder(const std::shared_ptr<TWOutput>& node);

    /// Takes the clip out of the list and works out what its completion gets; mutex_ held.
    Outcome finalizeLocked(const std::shared_ptr<Recording>& clip, std::optional<platform::Error> error,
                           Callback completion);
    static void deliver(Outcome& outcome);
    /// Writes the buffer to the clip's file, made on the first write; the error when it fails.
    std::optional<platform::Error> write(Recording& clip, const platform::PCMBuffer& buffer);

    mutable std::mutex mutex_;
    std::shared_ptr<TWOutput> node_;
    std::weak_ptr<platform::AudioNode> tapped_;
    TWNodeTiming timing_;
    std::vector<std::shared_ptr<Recording>> clips_;
};
