#pragma once
// The single-input effect units: one buffered input bus (at most 8 channels) beside the output
// bus, input and output channel counts checked at allocation, and a render block that pulls the
// input into the bus's own buffer, renders in place when the host's output list brings no
// memory, and runs the kernel over the buffer split at the render events.
//
// Subclasses hold a TWSingleInputKernel by value and return it from singleInputKernel(); the
// render block captures the kernel and the input bus, not the unit.
//
// Threads: construction, allocation and deallocation belong to the thread that manages the unit;
// the render block runs on the render thread and allocates, locks and throws nothing.

#include <cmath>
#include <cstdint>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"
#include "Tonewright/Native/Base/TWModuleKernel.hpp"

/// A module kernel that the render block hands the input and output lists before each render.
class TWSingleInputKernel : public TWModuleKernel, public TWBuffered {
public:
    /// Samples beyond this magnitude reach the modules held at it.
    static constexpr float kSampleLimit = 1e6F;
    /// Rates outside 1 … this (or NaN) make no modules.
    static constexpr double kMaximumRate = 1e7;

    void startRamp(std::uint64_t /*address*/, float /*value*/, std::uint32_t /*duration*/) override {}
    /// Frees what init made for rendering; the context stays. Runs at deallocation.
    virtual void deallocate() {}

    /// A sample as the modules see it: 0 when non-finite, else within ±kSampleLimit, so that no
    /// sample sticks in a module's state as an infinite or NaN value.
    static float limitedSample(float x) noexcept {
        if (!std::isfinite(x)) return 0.0F;
        return x > kSampleLimit ? kSampleLimit : (x < -kSampleLimit ? -kSampleLimit : x);
    }
    /// Whether a rate is within 1 … kMaximumRate (NaN is not).
    static bool usableRate(double rate) noexcept { return rate >= 1 && rate <= kMaximumRate; }

protected:
    /// Channel c of the lists, or null when a list lacks it or it has no memory.
    const float* inputChannel(std::uint32_t c) const noexcept;
    float* outputChannel(std::uint32_t c) const noexcept;
};

class TWSingleInputAudioUnit : public TWAudioUnit {
public:
    static constexpr std::uint32_t kMaxInputChannels = 8;

    using TWAudioUnit::TWAudioUnit;

    /// The base's allocation, then the channel check: input and output counts that differ are
    /// refused with platform::Error -10875 (OS-status domain) and leave the resources
    /// unallocated. Then the input buffer of maximumFramesToRender frames and the kernel's init
    /// with the output format.
    void allocateRenderResources() override;
    /// The base's deallocation, the kernel's deallocate(), then the input buffer.
    void deallocateRenderResources() override;
    platform::InternalRenderBlock internalRenderBlock() const override;

    const BufferedInputBus& inputBus() const { return inputBus_; }

    /// One render: pulls input bus 0 (-10876 without a pull block; a failing pull's status is
    /// returned and the kernel does not run), points an output list without memory at the input
    /// buffers, hands both lists to the kernel and runs processWithEvents (nothing for 0 frames).
    /// Points an output list without memory (its first buffer's data null) at the input's buffers
    /// for `frameCount` frames, so the kernel renders in place.
    static void lendInput(platform::AudioBufferList& outputData, const platform::AudioBufferList& input,
                          std::uint32_t frameCount) noexcept;
    static platform::OSStatus renderInPlace(TWSingleInputKernel& kernel, BufferedInputBus& inputBus,
                                            const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
                                            platform::AudioBufferList& outputData, const platform::RenderEvent* events,
                                            const platform::RenderPullInputBlock& pullInputBlock) noexcept;

protected:
    virtual TWSingleInputKernel& singleInputKernel() = 0;
    /// The settings' ramp duration, the kernel's init with the default format, the input bus in
    /// the default format and its array. Subclasses that build a tree call this first.
    void createParameters() override;
    /// The channel check is this unit's own (-10875), not the platform's.
    bool acceptsChannelCounts(std::uint32_t, std::uint32_t) const override { return true; }

    BufferedInputBus inputBus_;
};
