/*
 * Hands MIDI events to a callback from inside an audio unit's render, and marks the output as
 * silent. setCallback publishes a new callback; each render cycle acquires the current one,
 * processes its events with it and releases it. Calls made outside the render go through call,
 * which uses the latest published callback under the mutex instead. Creating parameters and
 * allocating render resources both pass the format to the kernel.
 */
#include "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrumentAudioUnit.hpp"

#include <utility>

#include "Tonewright/Common/Internals/TWSettings.hpp"

void TWCallbackInstrumentDSPKernel::init(int channelCount, double sampleRate) {
    channelCount_.store(channelCount, std::memory_order_relaxed);
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
}

void TWCallbackInstrumentDSPKernel::setCallback(TWMIDICallback callback) {
    // An empty function is published as null, so the readers need only a pointer test. The
    // allocation is made before the lock is taken.
    auto next = callback ? std::make_unique<TWMIDICallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(mutex_);
    callback_.publish(std::move(next));
}

void TWCallbackInstrumentDSPKernel::call(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // Held while the callback runs, so setCallback on another thread waits until it returns.
    std::lock_guard lock(mutex_);
    if (const TWMIDICallback* callback = callback_.latest()) (*callback)(status, data1, data2);
}

void TWCallbackInstrumentDSPKernel::beginRender() noexcept {
    // Taken once per cycle, so all events of a cycle reach the same callback even if another is
    // published meanwhile. Each call needs a matching endRender.
    current_ = callback_.acquire();
}

void TWCallbackInstrumentDSPKernel::endRender() noexcept {
    // Cleared before the release, so no pointer to a callback is kept once it has been given back.
    current_ = nullptr;
    callback_.release();
}

void TWCallbackInstrumentDSPKernel::handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) {
    // Only three-byte messages pass: a note-on does, but a two-byte program change or channel
    // pressure is dropped.
    if (midiEvent.length == 3 && current_ != nullptr) (*current_)(midiEvent.data[0], midiEvent.data[1], midiEvent.data[2]);
}

void TWCallbackInstrumentAudioUnit::createParameters() {
    setRampDuration(TWSettings::rampDuration());
    setDefaultFormat(platform::AudioFormat::standard(TWSettings::sampleRate(), TWSettings::channelCount()));
    const platform::AudioFormat format = defaultFormat();
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    outputBuffer_.setUp(format, 2);
    auto tree = platform::ParameterTree::createTree({});
    tree->setImplementorValueObserver([](platform::Parameter&, platform::AUValue) {});
    tree->setImplementorValueProvider([](const platform::Parameter&) -> platform::AUValue { return 0; });
    setParameterTree(std::move(tree));
}

void TWCallbackInstrumentAudioUnit::setShouldBypassEffect(bool bypass) {
    TWAudioUnit::setShouldBypassEffect(bypass);
    // The kernel's flag is the inverse of bypass: bypassing stores false.
    kernel_.started.store(!bypass, std::memory_order_relaxed);
}

void TWCallbackInstrumentAudioUnit::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = outputBus()->format();
    // The bus is rebuilt only if absent or in another format, and before the buffer is allocated
    // for it.
    if (!outputBuffer_.bus || outputBuffer_.bus->format() != format) outputBuffer_.setUp(format, 2);
    outputBuffer_.allocateBuffer(maximumFramesToRender());
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    kernel_.setUp.store(true, std::memory_order_relaxed);
}

void TWCallbackInstrumentAudioUnit::deallocateRenderResources() {
    // The buffer is given up before the base class releases its resources, the reverse of the
    // allocation order.
    outputBuffer_.deallocateBuffer();
    TWAudioUnit::deallocateRenderResources();
}

platform::InternalRenderBlock TWCallbackInstrumentAudioUnit::internalRenderBlock() const {
    // Captures plain addresses of the unit's members without owning them, so the unit must outlive
    // the block.
    return [bus = &outputBuffer_, kernel = &kernel_](
               platform::RenderActionFlags& flags, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock&) -> platform::OSStatus {
        bus->prepareOutputBufferList(output, frameCount, true);
        // The acquire and release must enclose the event processing, since handleMIDIEvent ignores
        // events while current_ is null.
        kernel->beginRender();
        kernel->processWithEvents(&timestamp, frameCount, events);
        kernel->endRender();
        flags |= platform::RenderAction::OutputIsSilence;
        return platform::AudioUnitStatus::NoErr;
    };
}
