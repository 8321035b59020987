/*
 * Runs one effect kernel over one pulled input bus, from setup to render. createParameters gives
 * the kernel and the input bus the default format; allocation later compares channel counts, makes
 * the input buffer and repeats the kernel's init with the output bus's format. The render block
 * goes through renderInPlace, which pulls the input, lends its memory to an output list that
 * brings none, and runs the kernel on both lists.
 */
#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {
constexpr platform::OSStatus kSingleInputFormatNotSupported = -10875;
} // namespace

// Channels at or past kMaxBuffers give null even when the list states a larger count, so a kernel
// has to test the pointer before reading.
const float* TWSingleInputKernel::inputChannel(std::uint32_t c) const noexcept {
    if (!inBufferList || c >= inBufferList->numberBuffers || c >= platform::AudioBufferList::kMaxBuffers) {
        return nullptr;
    }
    return inBufferList->channel(c);
}

float* TWSingleInputKernel::outputChannel(std::uint32_t c) const noexcept {
    if (!outBufferList || c >= outBufferList->numberBuffers || c >= platform::AudioBufferList::kMaxBuffers) {
        return nullptr;
    }
    return outBufferList->channel(c);
}

void TWSingleInputAudioUnit::createParameters() {
    setRampDuration(TWSettings::rampDuration());
    const platform::AudioFormat format = defaultFormat();
    singleInputKernel().init(static_cast<int>(format.channelCount()), format.sampleRate());
    inputBus_.setUp(format, kMaxInputChannels);
    setInputBusArray(std::make_shared<platform::AudioUnitBusArray>(
        *this, platform::AudioUnitBusType::Input, std::vector<std::shared_ptr<platform::AudioUnitBus>>{inputBus_.bus}));
}

void TWSingleInputAudioUnit::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = outputBus()->format();
    if (format.channelCount() != inputBus_.bus->format().channelCount()) {
        // The base's allocation has already run, so its flag is taken back before the throw. A
        // mono input with a stereo output, 1 against 2, ends here before an input buffer is made.
        setRenderResourcesAllocated(false);
        throw platform::Error::osStatus(kSingleInputFormatNotSupported);
    }
    inputBus_.allocateBuffer(maximumFramesToRender());
    singleInputKernel().init(static_cast<int>(format.channelCount()), format.sampleRate());
}

void TWSingleInputAudioUnit::deallocateRenderResources() {
    TWAudioUnit::deallocateRenderResources();
    singleInputKernel().deallocate();
    inputBus_.deallocateBuffer();
}

platform::InternalRenderBlock TWSingleInputAudioUnit::internalRenderBlock() const {
    // The block keeps bare pointers to the kernel and the bus, so it must not be called once the
    // unit is gone.
    auto* self = const_cast<TWSingleInputAudioUnit*>(this);
    TWSingleInputKernel* kernel = &self->singleInputKernel();
    BufferedInputBus* inputBus = &self->inputBus_;
    return [kernel, inputBus](platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp,
                              std::uint32_t frameCount, platform::AudioNodeBus, platform::AudioBufferList& outputData,
                              const platform::RenderEvent* events,
                              const platform::RenderPullInputBlock& pullInputBlock) {
        return renderInPlace(*kernel, *inputBus, timestamp, frameCount, outputData, events, pullInputBlock);
    };
}

void TWSingleInputAudioUnit::lendInput(platform::AudioBufferList& outputData, const platform::AudioBufferList& input,
                                       std::uint32_t frameCount) noexcept {
    if (outputData.numberBuffers == 0 || outputData.buffers[0].data != nullptr) return;
    // The shorter list sets the count: 2 output buffers against 1 input buffer lend buffer 0 and
    // leave buffer 1 as it came.
    const std::uint32_t count =
        std::min({outputData.numberBuffers, input.numberBuffers, platform::AudioBufferList::kMaxBuffers});
    for (std::uint32_t i = 0; i < count; ++i) {
        outputData.buffers[i].numberChannels = input.buffers[i].numberChannels;
        outputData.buffers[i].data = input.buffers[i].data;
        // Four bytes per float sample: 512 frames make 2048 bytes.
        outputData.buffers[i].dataByteSize = frameCount * 4;
    }
}

platform::OSStatus TWSingleInputAudioUnit::renderInPlace(
    TWSingleInputKernel& kernel, BufferedInputBus& inputBus, const platform::AudioTimeStamp& timestamp,
    std::uint32_t frameCount, platform::AudioBufferList& outputData, const platform::RenderEvent* events,
    const platform::RenderPullInputBlock& pullInputBlock) noexcept {
    platform::RenderActionFlags pullFlags = 0;
    const platform::OSStatus status = inputBus.pullInput(pullFlags, timestamp, frameCount, 0, pullInputBlock);
    if (status != 0) return status;
    platform::AudioBufferList& input = *inputBus.mutableBufferList;
    lendInput(outputData, input, frameCount);
    // After lending, an input and an output channel can be the same memory, so a kernel must read
    // a sample before it writes that frame.
    kernel.setBuffers(&input, &outputData);
    kernel.processWithEvents(&timestamp, frameCount, events);
    return 0;
}
