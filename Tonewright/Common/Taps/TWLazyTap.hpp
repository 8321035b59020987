#pragma once
// Copies an audio unit's rendered audio, with its time stamps, into a bounded queue that other
// threads read later.
//
// The render thread writes each rendered buffer (post-render) without a lock, first dropping the
// oldest buffers when room runs short of the headroom and the lock is free; a buffer that still
// does not fit is dropped and counted, and the next reader logs "AVLazy tap error in render
// callback - No Room!". Readers take the lock. The queue's memory lives until 0.2 s after the
// tap goes away (see TWRenderTap).

#include <cstdint>
#include <memory>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"

namespace platform {
class AudioUnit;
} // namespace platform

class TWNode;
class TWRenderTap;

class TWLazyTap {
public:
    /// The queue holds 0.25 s of the unit's output when `queueTime` is above 0, else 1 s, plus a
    /// fifth of that as headroom. Null, with a log line, without a unit or when its output
    /// stream format cannot be read or is not float, non-interleaved.
    static std::unique_ptr<TWLazyTap> make(std::shared_ptr<platform::AudioUnit> unit, double queueTime = 0);
    /// Through the node's audio unit; null, with "<class> doesn't have an accessible audioUnit",
    /// for a node without one.
    static std::unique_ptr<TWLazyTap> make(const std::shared_ptr<TWNode>& node, double queueTime = 0);
    ~TWLazyTap();
    TWLazyTap(const TWLazyTap&) = delete;
    TWLazyTap& operator=(const TWLazyTap&) = delete;

    const platform::AudioFormat& format() const;
    /// Frames of audio the queue is sized for, and the headroom kept above them.
    std::uint32_t queueFrames() const;
    std::uint32_t headroomFrames() const;
    /// Frames queued now.
    std::uint32_t queuedFrames() const;
    /// Buffers dropped for want of room.
    std::uint64_t droppedBufferCount() const;

    /// Takes the oldest queued buffer whole: copies its time stamp and its channels into the
    /// caller's list (byte sizes set, buffer count set to the channels copied) and answers true.
    /// Copies only when every destination buffer has memory of at least the buffer's size;
    /// otherwise, and with nothing queued, answers false and leaves the queue as it is (the
    /// time stamp is cleared when nothing is queued).
    bool copyNextBufferList(platform::AudioBufferList& bufferList, platform::AudioTimeStamp* timeStamp);
    /// Fills the buffer (float, non-interleaved) from the queued buffers in order, taking part
    /// of one where the buffer ends; its frame length is set to the frames copied and the time
    /// stamp to the first one's (cleared when nothing is queued). Answers whether any frame was
    /// copied.
    bool fillNextBuffer(platform::PCMBuffer& buffer, platform::AudioTimeStamp* timeStamp);
    /// Empties the queue.
    void clear();

private:
    struct Queue;
    explicit TWLazyTap(std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> queue_;
    std::unique_ptr<TWRenderTap> renderTap_;
};
