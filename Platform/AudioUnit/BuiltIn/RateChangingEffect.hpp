#pragma once
// Internal to the built-in units: the base of the units that change the rate (time-pitch,
// varispeed). They render their output from as many input frames as they need, pulled through
// a RateChangingInput for counts of their own.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

namespace platform {

/// The input of a rate-changing unit: pulls any number of frames in chunks of at most the
/// unit's maximumFramesToRender, stamped with an input sample time of its own that starts at the
/// first cycle's and advances by the frames pulled. Samples come out finite (NaN and infinities
/// as silence, magnitudes held within 10^6); a failed pull gives silence. Frames may be pulled
/// ahead of need into a ring (pullAhead), so that a unit whose demand comes in lumps renders its
/// branch a little every cycle; pull() hands out the ring's frames first, so what a unit reads is
/// the same stream however it was pulled. Render thread only, except prepare().
class RateChangingInput {
public:
    /// `ahead`: the frames per channel the ring can hold.
    void prepare(std::uint32_t channels, std::uint32_t maximumChunk, std::uint32_t ahead = 0);
    /// The next pull starts the input time afresh from its cycle's; frames held ahead are dropped.
    void restart() noexcept {
        started_ = false;
        head_ = 0;
        held_ = 0;
    }

    /// Render thread: `frames` frames into `destination[c]`, c < channels. The status of the
    /// last failed pull, else NoErr (NoConnection counts as silence, not failure).
    OSStatus pull(float* const* destination, std::uint32_t frames) noexcept;
    /// Render thread: sets up the cycle's pull block and time before pull().
    void beginCycle(const RenderPullInputBlock* block, const AudioTimeStamp& cycleTime) noexcept;

    /// Render thread: pulls up to `frames` more frames into the ring (as many as it has room for).
    void pullAhead(std::uint32_t frames) noexcept;
    /// Frames pulled ahead and not yet handed out.
    std::uint32_t heldAhead() const noexcept { return held_; }
    /// Render thread: puts `frames` frames back in front of those held, to be handed out next
    /// (frames a unit pulled and did not use). What the ring has no room for is dropped.
    void putBack(const float* const* source, std::uint32_t frames) noexcept;

private:
    OSStatus pullFresh(float* const* destination, std::uint32_t frames) noexcept;
    float* aheadLine(std::uint32_t channel) noexcept { return ahead_.data() + std::size_t{channel} * capacity_; }

    const RenderPullInputBlock* block_ = nullptr;
    std::uint32_t channels_ = 0;
    std::uint32_t chunk_ = 0;
    double sampleTime_ = 0;
    bool started_ = false;
    std::vector<float> ahead_; // channels × capacity: the ring of frames pulled ahead
    std::uint32_t capacity_ = 0;
    std::uint32_t head_ = 0; // the oldest held frame
    std::uint32_t held_ = 0;
    float* parts_[AudioBufferList::kMaxBuffers] = {};
};

/// A built-in effect whose render pulls its input through RateChangingInput. Bypassed it copies
/// its input frame for frame (the input time still advancing) and clears its state when it
/// comes back.
///
/// A bypass after the tail (for a source that has gone silent) begins on the render thread, at
/// the first cycle in which the unit holds no more sound: until then it goes on rendering what
/// it holds, so the output is the same whenever the request came, as long as it came after the
/// input went silent.
class RateChangingEffectUnit : public BuiltInEffectUnit {
public:
    using BuiltInEffectUnit::BuiltInEffectUnit;
    InternalRenderBlock internalRenderBlock() const override;

    /// Asks for (true) or cancels (false) the bypass after the tail. Any thread.
    void setBypassAfterTail(bool value) noexcept { bypassAfterTail_.store(value, std::memory_order_release); }
    bool bypassAfterTail() const noexcept { return bypassAfterTail_.load(std::memory_order_acquire); }

protected:
    /// Off the render thread: size the unit's own state (after the base's).
    virtual void prepareRateChange(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) = 0;
    /// Render thread: `frames` frames of every channel into `output`, pulling from `input`.
    virtual void renderRateChange(RateChangingInput& input, float* const* output, std::uint32_t frames) noexcept = 0;
    /// Clears the unit's own state (allocation, reset, end of a bypass).
    virtual void clearRateChange() noexcept = 0;
    /// Render thread, the first cycle of a bypass: hands back to `input` the frames the unit
    /// pulled ahead of its need, so the bypass passes them on.
    virtual void beginBypass(RateChangingInput&) noexcept {}
    /// Off the render thread, at allocation: the frames per channel the input may hold ahead.
    virtual std::uint32_t inputAhead(std::uint32_t maximumFrames) const = 0;
    /// Render thread: whether output still to come is made from sound already pulled (frames not
    /// all zero). A unit that says no bypasses after the tail at once.
    virtual bool holdsSound() const noexcept { return false; }

private:
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) final;
    void process(const float* const*, float* const*, std::uint32_t, std::uint32_t) noexcept final {}
    void clearState() noexcept final;

    RateChangingInput input_;
    std::uint32_t channels_ = 0;
    std::uint32_t maximumFrames_ = 0;
    std::vector<float> outputStorage_; // for hosts whose output buffers have no data; one silent stride more
    std::vector<float*> outputs_;
    bool wasBypassed_ = false;
    bool tailDone_ = false; // render side: the bypass after the tail has begun
    std::atomic<bool> bypassAfterTail_{false};
};

} // namespace platform
