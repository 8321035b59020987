/*
 * Runs a text-programmed generator as an audio unit. The kernel is initialised with the output
 * bus's channel count and sample rate at set-up and again at each allocation, after the bus,
 * because the bus allocation returns the format it needs. The render block then has the kernel
 * fill the prepared output list.
 */
#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"

void TWOperationGeneratorAudioUnit::createParameters() {
    const platform::AudioFormat format = publishBufferedOutputBus(outputBusBuffer_);
    kernel.init(static_cast<int>(format.channelCount()), format.sampleRate());
    installEmptyParameterTree();
}

std::vector<double> TWOperationGeneratorAudioUnit::parameters() const {
    const auto values = kernel.parameters();
    return {values.begin(), values.end()};
}

void TWOperationGeneratorAudioUnit::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = allocateBufferedOutputBus(outputBusBuffer_);
    kernel.init(static_cast<int>(format.channelCount()), format.sampleRate());
}

void TWOperationGeneratorAudioUnit::deallocateRenderResources() {
    outputBusBuffer_.deallocateBuffer();
    kernel.deallocate();
    TWAudioUnit::deallocateRenderResources();
}

platform::InternalRenderBlock TWOperationGeneratorAudioUnit::internalRenderBlock() const {
    // Rendering changes both members although this method is const. The block keeps bare pointers
    // to them, so it must not run once the unit is destroyed.
    auto* self = const_cast<TWOperationGeneratorAudioUnit*>(this);
    return [bus = &self->outputBusBuffer_, kernel = &self->kernel](
               platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock&) -> platform::OSStatus {
        bus->prepareOutputBufferList(output, frameCount, true);
        // The kernel needs this cycle's list before it processes, as the list is passed anew with
        // each call.
        kernel->setBuffer(&output);
        kernel->processWithEvents(&timestamp, frameCount, events);
        return platform::AudioUnitStatus::NoErr;
    };
}
