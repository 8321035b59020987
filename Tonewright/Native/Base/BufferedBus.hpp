#pragma once
// A bus of an older unit with its own PCM buffer: input buses pull the host's input into that
// buffer, output buses lend it to a host output list that brings no memory. Set-up, allocation
// and release belong to the thread that manages the unit; the list operations run on the render
// thread and allocate, lock and throw nothing.

#include <cstdint>
#include <memory>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"

struct TWBufferedBus {
    std::shared_ptr<platform::AudioUnitBus> bus;
    std::uint32_t maxFrames = 0;
    std::shared_ptr<platform::PCMBuffer> pcmBuffer;
    /// The buffer's list as allocated: its channel layout and memory. Null without a buffer.
    const platform::AudioBufferList* sourceBufferList = nullptr;
    /// The buffer's list that pulls fill; a pull may re-point it, prepareInputBufferList restores it.
    platform::AudioBufferList* mutableBufferList = nullptr;

    /// Releases the buffer and makes `bus` a new bus of the format with that maximum channel
    /// count. Throws platform::Error for an empty format.
    void setUp(const platform::AudioFormat& format, std::uint32_t maxChannels);
    /// A buffer of the bus's format holding `frames` frames.
    void allocateBuffer(std::uint32_t frames);
    void deallocateBuffer();

    /// The mutable list := the buffer's own memory, maxFrames × 4 bytes per buffer.
    void prepareInputBufferList() noexcept;
    /// Each host buffer gets the channel count of the matching own buffer and frameCount × 4
    /// bytes; one without memory is pointed at the own buffer; with zeroFill its bytes are zeroed.
    /// frameCount must not exceed maxFrames.
    void prepareOutputBufferList(platform::AudioBufferList& outBufferList, std::uint32_t frameCount,
                                 bool zeroFill) noexcept;
    /// Pulls the input bus into the own buffer and returns the pull's status: -10876 without a
    /// pull block, -10867 without a buffer.
    platform::OSStatus pullInput(platform::RenderActionFlags& actionFlags, const platform::AudioTimeStamp& timestamp,
                                 std::uint32_t frameCount, platform::AudioNodeBus inputBusNumber,
                                 const platform::RenderPullInputBlock& pullInputBlock) noexcept;

private:
    platform::AudioBufferList ownList_;
};

using BufferedInputBus = TWBufferedBus;
using BufferedOutputBus = TWBufferedBus;

namespace tw {

/// The render block of a generator unit whose kernel renders into the bus's list: the host's
/// list is prepared (zero-filled, own memory lent where it brings none), handed to the kernel,
/// and the kernel runs split at the events. Both must outlive the block.
template <class Kernel>
platform::InternalRenderBlock bufferedOutputRenderBlock(TWBufferedBus* bus, Kernel* kernel) {
    return [bus, kernel](platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp,
                         std::uint32_t frameCount, platform::AudioNodeBus, platform::AudioBufferList& output,
                         const platform::RenderEvent* events,
                         const platform::RenderPullInputBlock&) -> platform::OSStatus {
        bus->prepareOutputBufferList(output, frameCount, true);
        kernel->setBuffer(&output);
        kernel->processWithEvents(&timestamp, frameCount, events);
        return platform::AudioUnitStatus::NoErr;
    };
}

} // namespace tw
