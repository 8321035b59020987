#pragma once
// A node that plays scheduled PCM buffers and file segments in order on its own timeline (the
// player time), which runs from play() while the node is rendered and holds while paused.
//
// Threads: scheduling, play, stop and pause are for one controlling thread. Segments are read
// ahead, and converted to the node's output rate, by a worker thread of the node's own into a
// ring per segment; the render thread reads no file, allocates nothing and locks nothing. When a
// segment's ring runs dry the node plays silence for the rest of the cycle and counts an
// underrun. Completion handlers run on the worker thread, never on the render thread: once an
// item's last frame has been rendered, or when stop() or an interrupting item dropped it.
// Offline manual rendering waits before each cycle until the rings hold half their frames (about
// 0.7 s at 48 kHz) or the rest of their segments, so an offline render never underruns, also
// when a unit that pulls on demand asks for many times the cycle's frames.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class AudioFile;

class PlayerNode : public AudioNode {
public:
    /// Options of a scheduled buffer.
    enum BufferOptions : std::uint32_t {
        Loops = 1u << 0,            ///< play the buffer again and again
        Interrupts = 1u << 1,       ///< drop everything scheduled before it, the playing item at once
        InterruptsAtLoop = 1u << 2, ///< as Interrupts, a looping buffer ending its current pass first
    };
    using CompletionHandler = std::function<void()>;

    /// A player whose unconnected output has that format (standard float).
    static std::shared_ptr<PlayerNode> make(const AudioFormat& format);
    ~PlayerNode() override;

    std::string name() const override { return "AVAudioPlayerNode"; }

    /// Schedules a buffer (standard float at the output's rate, the output's channel count or
    /// mono) after the items scheduled so far. `when`: a sample time on the player's timeline, a
    /// host time, or nothing (at once). Raises a platform exception for a buffer of another format.
    void scheduleBuffer(std::shared_ptr<PCMBuffer> buffer, std::optional<AudioTime> when = std::nullopt,
                        std::uint32_t options = 0, CompletionHandler completion = {});
    /// Schedules `frames` frames of the file from `startFrame` (clamped to the file), read by a
    /// reader of its own on the same path and converted to the output's rate. Throws the file's
    /// open error (a platform::Error) when the file cannot be opened again. Nothing to play
    /// (no frames) still completes.
    void scheduleSegment(const AudioFile& file, std::int64_t startFrame, std::int64_t frames,
                         std::optional<AudioTime> when = std::nullopt, CompletionHandler completion = {});

    /// Starts (or resumes) the player time at once, or at a node time (sample or host time).
    void play(std::optional<AudioTime> when = std::nullopt);
    /// Holds the player time and renders silence; play() goes on from where it held.
    void pause();
    /// Drops every scheduled item (their completions run) and sets the player time back to 0.
    void stop();
    /// Reads ahead the first frames of the scheduled segments now.
    void prepare(std::uint32_t frames);
    bool isPlaying() const { return playing_.load(std::memory_order_acquire); }

    /// The player time of a node time (sample time), nothing while not playing or not yet started.
    std::optional<AudioTime> playerTime(const AudioTime& nodeTime) const;
    /// The node time of a player time, nothing while not playing or not yet started.
    std::optional<AudioTime> nodeTime(const AudioTime& playerTime) const;
    /// The player time at the end of the last cycle rendered, nothing while not playing or not
    /// yet started.
    std::optional<AudioTime> renderedPlayerTime() const;

    /// Cycles in which a segment's read-ahead ran dry.
    std::uint64_t underrunCount() const { return underruns_.load(std::memory_order_relaxed); }

protected:
    explicit PlayerNode(const AudioFormat& format);
    void allocateRenderResources(std::uint32_t maximumFrames) override;
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;
    AudioFormat defaultFormat() const override { return format_; }
    void prepareOfflineCycle(std::uint32_t frames) override;

private:
    struct Entry;
    struct Schedule;
    struct Worker;

    /// Makes the schedule current; the worker's mutex held. Returns the one replaced, for retire()
    /// once the mutex is released.
    std::shared_ptr<const Schedule> publish(std::shared_ptr<const Schedule> schedule);
    /// Hands a replaced schedule to the engine, which frees it once no render reads it. The
    /// reference to the engine taken here may be its last: call it last, holding no lock.
    void retire(std::shared_ptr<const Schedule> old);
    void append(std::shared_ptr<Entry> entry, bool interrupts, bool atLoop);
    double outputRate() const;
    void wakeWorker() noexcept;

    AudioFormat format_;
    std::shared_ptr<Worker> worker_;

    std::atomic<const Schedule*> current_{nullptr};

    // Control side to render side.
    std::atomic<bool> playing_{false};
    std::atomic<std::uint32_t> startKind_{0}; // 0 at once, 1 sample time, 2 host time
    std::atomic<std::int64_t> startSample_{0};
    std::atomic<std::uint64_t> startHost_{0};
    std::atomic<std::uint64_t> startRequest_{0}; // bumped by play()
    std::atomic<std::uint64_t> resetRequest_{0}; // bumped by stop()
    std::atomic<double> renderRate_;
    // Render side, read by the controlling thread.
    std::atomic<std::int64_t> playerFrames_{0};
    std::atomic<std::int64_t> anchor_{0}; // node sample time of player time 0
    std::atomic<bool> anchored_{false};
    std::atomic<std::uint64_t> underruns_{0};
    std::uint64_t seenRequest_ = 0; // render thread only
    std::uint64_t seenReset_ = 0;
};

} // namespace platform
