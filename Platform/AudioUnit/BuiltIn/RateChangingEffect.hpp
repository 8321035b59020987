#pragma once
// Internal to the built-in units: the base of the units that change the rate (time-pitch,
// varispeed). They render their output from as many input frames as they need, pulled through
// a RateChangingInput for counts of their own.

#include <cstdint>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

namespace platform {

/// The input of a rate-changing unit: pulls any number of frames in chunks of at most the
/// unit's maximumFramesToRender, stamped with an input sample time of its own that starts at the
/// first cycle's and advances by the frames pulled. Samples come out finite (NaN and infinities
/// as silence, magnitudes held within 10^6); a failed pull gives silence. Render thread only,
/// except prepare().
class RateChangingInput {
public:
    void prepare(std::uint32_t channels, std::uint32_t maximumChunk);
    /// The next pull starts the input time afresh from its cycle's.
    void restart() noexcept { started_ = false; }

    /// Render thread: `frames` frames into `destination[c]`, c < channels. The status of the
    /// last failed pull, else NoErr (NoConnection counts as silence, not failure).
    OSStatus pull(float* const* destination, std::uint32_t frames) noexcept;
    /// Render thread: sets up the cycle's pull block and time before pull().
    void beginCycle(const RenderPullInputBlock* block, const AudioTimeStamp& cycleTime) noexcept;

private:
    const RenderPullInputBlock* block_ = nullptr;
    std::uint32_t channels_ = 0;
    std::uint32_t chunk_ = 0;
    double sampleTime_ = 0;
    bool started_ = false;
};

/// A built-in effect whose render pulls its input through RateChangingInput. Bypassed it copies
/// its input frame for frame (the input time still advancing) and clears its state when it
/// comes back.
class RateChangingEffectUnit : public BuiltInEffectUnit {
public:
    using BuiltInEffectUnit::BuiltInEffectUnit;
    InternalRenderBlock internalRenderBlock() const override;

protected:
    /// Off the render thread: size the unit's own state (after the base's).
    virtual void prepareRateChange(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) = 0;
    /// Render thread: `frames` frames of every channel into `output`, pulling from `input`.
    virtual void renderRateChange(RateChangingInput& input, float* const* output, std::uint32_t frames) noexcept = 0;
    /// Clears the unit's own state (allocation, reset, end of a bypass).
    virtual void clearRateChange() noexcept = 0;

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
};

} // namespace platform
