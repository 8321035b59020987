#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"

#include "Tonewright/Common/Internals/TWSettings.hpp"

void TWOperationGeneratorAudioUnit::createParameters() {
    setRampDuration(TWSettings::rampDuration());
    setDefaultFormat(platform::AudioFormat::standard(TWSettings::sampleRate(), TWSettings::channelCount()));
    const platform::AudioFormat format = defaultFormat();
    kernel.init(static_cast<int>(format.channelCount()), format.sampleRate());
    outputBusBuffer_.setUp(format, 2);
    setOutputBus(outputBusBuffer_.bus);
    setOutputBusArray(std::make_shared<platform::AudioUnitBusArray>(
        *this, platform::AudioUnitBusType::Output,
        std::vector<std::shared_ptr<platform::AudioUnitBus>>{outputBusBuffer_.bus}));
    installEmptyParameterTree();
}

std::vector<double> TWOperationGeneratorAudioUnit::parameters() const {
    const auto values = kernel.parameters();
    return {values.begin(), values.end()};
}

void TWOperationGeneratorAudioUnit::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = outputBus()->format();
    if (!outputBusBuffer_.bus || outputBusBuffer_.bus->format() != format) outputBusBuffer_.setUp(format, 2);
    outputBusBuffer_.allocateBuffer(maximumFramesToRender());
    kernel.init(static_cast<int>(format.channelCount()), format.sampleRate());
}

void TWOperationGeneratorAudioUnit::deallocateRenderResources() {
    outputBusBuffer_.deallocateBuffer();
    kernel.deallocate();
    TWAudioUnit::deallocateRenderResources();
}

platform::InternalRenderBlock TWOperationGeneratorAudioUnit::internalRenderBlock() const {
    auto* self = const_cast<TWOperationGeneratorAudioUnit*>(this);
    return [bus = &self->outputBusBuffer_, kernel = &self->kernel](
               platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock&) -> platform::OSStatus {
        bus->prepareOutputBufferList(output, frameCount, true);
        kernel->setBuffer(&output);
        kernel->processWithEvents(&timestamp, frameCount, events);
        return platform::AudioUnitStatus::NoErr;
    };
}
