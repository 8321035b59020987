/*
 * Adds a second input to the single-input shape and renders from both. Each pass pulls the signal
 * and the comparator into their own buffers, hands both to the kernel and lets it write the
 * output. The comparator's buffer is allocated and released together with the shape's resources.
 */
#include "Tonewright/Native/Units/TWBalancerAudioUnit.hpp"

#include <memory>
#include <vector>

void TWBalancerAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    // A bus belongs to one array: the signal bus is made again for the two-bus array.
    inputBus_.setUp(defaultFormat(), kMaxInputChannels);
    comparatorBus_.setUp(defaultFormat(), kMaxInputChannels);
    // Order in this list sets the bus numbers: the signal is 0 and the comparator 1, the numbers
    // the render block pulls.
    setInputBusArray(std::make_shared<platform::AudioUnitBusArray>(
        *this, platform::AudioUnitBusType::Input,
        std::vector<std::shared_ptr<platform::AudioUnitBus>>{inputBus_.bus, comparatorBus_.bus}));
    installEmptyParameterTree();
}

void TWBalancerAudioUnit::allocateRenderResources() {
    TWSingleInputAudioUnit::allocateRenderResources();
    comparatorBus_.allocateBuffer(maximumFramesToRender());
}

void TWBalancerAudioUnit::deallocateRenderResources() {
    TWSingleInputAudioUnit::deallocateRenderResources();
    comparatorBus_.deallocateBuffer();
}

platform::InternalRenderBlock TWBalancerAudioUnit::internalRenderBlock() const {
    // The method is const but rendering changes the kernel and buses. The block keeps plain
    // pointers to them, so the unit must outlive it.
    auto* self = const_cast<TWBalancerAudioUnit*>(this);
    return [kernel = &self->kernel, signalBus = &self->inputBus_, comparatorBus = &self->comparatorBus_](
               platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus, platform::AudioBufferList& outputData, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock& pullInputBlock) -> platform::OSStatus {
        platform::RenderActionFlags pullFlags = 0;
        platform::OSStatus status = signalBus->pullInput(pullFlags, timestamp, frameCount, 0, pullInputBlock);
        if (status != 0) return status;
        status = comparatorBus->pullInput(pullFlags, timestamp, frameCount, 1, pullInputBlock);
        if (status != 0) return status;
        platform::AudioBufferList& signal = *signalBus->mutableBufferList;
        // Has to come before setBuffers, because an output list without memory takes the signal's
        // here.
        lendInput(outputData, signal, frameCount);
        kernel->setComparatorBuffer(comparatorBus->mutableBufferList);
        kernel->setBuffers(&signal, &outputData);
        kernel->processWithEvents(&timestamp, frameCount, events);
        return 0;
    };
}
