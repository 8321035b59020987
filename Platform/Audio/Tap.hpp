#pragma once
// A tap on a node's output bus. The render thread pushes each rendered cycle into a lock-free
// single-producer ring buffer; the tap thread (one for the process, serving every tap) cuts
// it into buffers of the tap's size and calls the block, never on the render thread.

#include <cstdint>
#include <memory>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class Tap : public std::enable_shared_from_this<Tap> {
public:
    /// `format` is the tapped bus's format (float, non-interleaved); the ring holds at least
    /// four tap buffers or four maximum render cycles, whichever is more. Nothing when the
    /// buffer size is 0, the format is not the standard one or the block is empty.
    static std::shared_ptr<Tap> make(std::uint32_t bufferSize, const AudioFormat& format,
                                     std::uint32_t maximumFramesPerCycle, TapBlock block);
    ~Tap();

    /// Render thread: copies `frames` frames of the list; drops what does not fit (counted, and
    /// logged by the tap thread with the next buffer it delivers).
    void push(const AudioBufferList& list, std::uint32_t frames, const AudioTimeStamp& timeStamp) noexcept;

    /// Not real time (an offline render, before its cycle): waits until the ring has room for
    /// `frames` frames, the tap stops, or the tap thread can deliver nothing more. Returns at once
    /// on the tap thread, which cannot wait for itself.
    void waitForRoom(std::uint32_t frames);

    /// Once nothing pushes any more: lets the tap thread deliver every frame still in the ring,
    /// the last buffer shorter than the tap's size when need be, then stops. From inside another
    /// tap's block it delivers them itself, on the tap thread; from inside its own block it only
    /// stops.
    void finish();

    /// Stops deliveries; no block call starts after it returns, and a running one has finished,
    /// except that a call from inside a tap block returns at once and that block finishes.
    /// Called from another thread it waits for the running block: do not hold a lock the block
    /// may take.
    void stop();

    std::uint64_t droppedFrames() const;

private:
    Tap();
    // Shared with the tap thread, which keeps it alive through a block call even when the
    // block releases the last reference to the tap.
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
