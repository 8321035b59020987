/*
 * Drives the mandolin kernel as a generator with no input. Notes reach the kernel through the
 * course methods, which drop calls whose course fails validCourse, while detune and body size go
 * through the parameter tree. Rendering lets the kernel write into the buffered output bus.
 */
#include "Tonewright/Native/Units/TWMandolinAudioUnit.hpp"

#include <array>
#include <memory>
#include <vector>

#include "Tonewright/Native/Units/TWKernelParameterTree.hpp"

namespace {

// Row order gives the addresses, detune 0 and bodySize 1. The lower limit of detune is just above
// zero, so its range excludes 0.
constexpr std::array<tw::KernelParameterInfo, 2> mandolinParameters{{
    {"detune", "Detune", 0.0001F, 100.0F, platform::ParameterUnit::Generic, 1.0F},
    {"bodySize", "Body size", 0.0F, 10.0F, platform::ParameterUnit::Generic, 1.0F},
}};

} // namespace

void TWMandolinAudioUnit::setFrequency(float frequency, std::int32_t course) {
    if (validCourse(course)) kernel_.setFrequency(frequency, course);
}

void TWMandolinAudioUnit::pluckCourse(std::int32_t course, float position, std::int32_t velocity) {
    if (validCourse(course)) kernel_.pluck(course, position, velocity);
}

void TWMandolinAudioUnit::muteCourse(std::int32_t course) {
    if (validCourse(course)) kernel_.mute(course);
}

void TWMandolinAudioUnit::createParameters() {
    const platform::AudioFormat format = publishBufferedOutputBus(outputBusBuffer_);
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    // Must follow init, since building the tree already passes the initial values to the kernel's
    // setParameter.
    setParameterTree(tw::kernelParameterTree(kernel_, mandolinParameters));
}

void TWMandolinAudioUnit::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = allocateBufferedOutputBus(outputBusBuffer_);
    // Repeated because the output format may have changed since creation; the reset then follows
    // on the new settings.
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    kernel_.reset();
}

void TWMandolinAudioUnit::deallocateRenderResources() {
    outputBusBuffer_.deallocateBuffer();
    TWAudioUnit::deallocateRenderResources();
}

platform::InternalRenderBlock TWMandolinAudioUnit::internalRenderBlock() const {
    return [bus = &outputBusBuffer_, kernel = &kernel_](
               platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock&) -> platform::OSStatus {
        // Prepares the output list first, so the kernel is given buffers that are ready for
        // frameCount frames.
        bus->prepareOutputBufferList(output, frameCount, true);
        kernel->setBuffer(&output);
        kernel->processWithEvents(&timestamp, frameCount, events);
        return platform::AudioUnitStatus::NoErr;
    };
}
