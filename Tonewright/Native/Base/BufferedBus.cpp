/*
 * Gives a unit's bus memory of its own and keeps two lists over it: an untouched copy of the
 * layout as allocated, and the buffer's working list. Input pulls write through the working list
 * after it is restored from the copy; output preparation reads the copy to complete a host's list.
 * A bus must be set up before a buffer is allocated.
 */
#include "Tonewright/Native/Base/BufferedBus.hpp"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint32_t kBytesPerSample = 4;
} // namespace

void TWBufferedBus::setUp(const platform::AudioFormat& format, std::uint32_t maxChannels) {
    // The buffer goes first, so if making the bus throws, none is left and the former bus stays in
    // place.
    deallocateBuffer();
    maxFrames = 0;
    bus = platform::AudioUnitBus::make(format);
    bus->setMaximumChannelCount(maxChannels);
}

void TWBufferedBus::allocateBuffer(std::uint32_t frames) {
    deallocateBuffer();
    maxFrames = frames;
    pcmBuffer = platform::PCMBuffer::make(bus->format(), frames);
    // Without a buffer both list pointers stay null, and pullInput then answers Uninitialized.
    if (!pcmBuffer) return;
    // Copied by value, so that re-pointing the working list cannot lose the original data
    // pointers.
    ownList_ = *pcmBuffer->audioBufferList();
    sourceBufferList = &ownList_;
    mutableBufferList = pcmBuffer->mutableAudioBufferList();
}

void TWBufferedBus::deallocateBuffer() {
    pcmBuffer.reset();
    sourceBufferList = nullptr;
    mutableBufferList = nullptr;
    ownList_ = {};
}

void TWBufferedBus::prepareInputBufferList() noexcept {
    if (!sourceBufferList || !mutableBufferList) return;
    mutableBufferList->numberBuffers = sourceBufferList->numberBuffers;
    for (std::uint32_t i = 0; i < sourceBufferList->numberBuffers; ++i) {
        platform::AudioBuffer& buffer = mutableBufferList->buffers[i];
        buffer.numberChannels = sourceBufferList->buffers[i].numberChannels;
        buffer.data = sourceBufferList->buffers[i].data;
        // Sized for the whole capacity, not the coming pull: 512 frames give 2048 bytes.
        buffer.dataByteSize = maxFrames * kBytesPerSample;
    }
}

void TWBufferedBus::prepareOutputBufferList(platform::AudioBufferList& outBufferList, std::uint32_t frameCount,
                                            bool zeroFill) noexcept {
    const std::uint32_t byteSize = frameCount * kBytesPerSample;
    const std::uint32_t count = std::min(outBufferList.numberBuffers, platform::AudioBufferList::kMaxBuffers);
    for (std::uint32_t i = 0; i < count; ++i) {
        platform::AudioBuffer& buffer = outBufferList.buffers[i];
        if (sourceBufferList && i < sourceBufferList->numberBuffers) {
            buffer.numberChannels = sourceBufferList->buffers[i].numberChannels;
            // Memory the host brings is kept; only a null pointer is replaced.
            if (!buffer.data) buffer.data = sourceBufferList->buffers[i].data;
        }
        buffer.dataByteSize = byteSize;
        // A host buffer beyond the bus's own may still have no memory.
        if (zeroFill && buffer.data) std::memset(buffer.data, 0, byteSize);
    }
}

platform::OSStatus TWBufferedBus::pullInput(platform::RenderActionFlags& actionFlags,
                                            const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
                                            platform::AudioNodeBus inputBusNumber,
                                            const platform::RenderPullInputBlock& pullInputBlock) noexcept {
    if (!pullInputBlock) return platform::AudioUnitStatus::NoConnection;
    if (!mutableBufferList) return platform::AudioUnitStatus::Uninitialized;
    prepareInputBufferList();
    return pullInputBlock(actionFlags, timestamp, frameCount, inputBusNumber, *mutableBufferList);
}
