/*
 * Implements an audio unit that records how it is driven while it copies its input to its output,
 * or outputs silence when it has no input. Control calls go into a mutex-protected log shared with
 * the blocks it hands out, and are then forwarded to the base unit. Events that reach a render
 * cycle go through a separate queue, which renderedEvents() drains into a growing history.
 * Comparing the two shows what was scheduled and what was actually delivered. Output storage is
 * sized during allocation, so that must come before rendering into buffers the host leaves null.
 */
#include "Platform/AudioUnit/RecordingUnit.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace platform {

// Stamps the calling thread, replacing any id already in the entry, so entries show where each
// call was made.
void RecordingUnit::CallLog::add(Call call) {
    call.thread = std::this_thread::get_id();
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
}

// The configuration is captured by value, so units made later do not depend on the caller's copy.
ComponentRegistry::Factory RecordingUnit::factory(Configuration configuration) {
    return [configuration](const ComponentDescription& description, std::uint32_t options) -> std::shared_ptr<AudioUnit> {
        return AudioUnit::make<RecordingUnit>(description, options, configuration);
    };
}

RecordingUnit::RecordingUnit(const ComponentDescription& description, std::uint32_t options)
    : RecordingUnit(description, options, Configuration{}) {}

RecordingUnit::RecordingUnit(const ComponentDescription& description, std::uint32_t options,
                             Configuration configuration)
    : AudioUnit(description, options), configuration_(configuration) {
    // Zero input channels means no input bus array is set at all, and renderCycle then skips
    // pulling.
    if (configuration_.inputChannels > 0) {
        setInputBusses(std::make_shared<AudioUnitBusArray>(
            *this, AudioUnitBusType::Input,
            std::vector{AudioUnitBus::make(AudioFormat::standard(configuration_.sampleRate, configuration_.inputChannels))}));
    }
    setOutputBusses(std::make_shared<AudioUnitBusArray>(
        *this, AudioUnitBusType::Output,
        std::vector{AudioUnitBus::make(AudioFormat::standard(configuration_.sampleRate, configuration_.outputChannels))}));
}

void RecordingUnit::initializeUnit() {
    // Resolves to the override below, so events scheduled by the parameter observer are logged
    // too.
    scheduleParameter_ = scheduleParameterBlock();
    std::vector<std::shared_ptr<ParameterNode>> parameters;
    for (std::uint32_t address = 0; address < configuration_.parameterCount; ++address) {
        parameters.push_back(ParameterTree::createParameter(
            "param" + std::to_string(address), "Parameter " + std::to_string(address), address, 0, 1,
            ParameterUnit::Generic, std::nullopt,
            ParameterFlag::IsReadable | ParameterFlag::IsWritable | ParameterFlag::CanRamp, {}, {}));
    }
    auto tree = ParameterTree::createTree(std::move(parameters));
    // One parameter change leaves two log entries, SetParameter and then ScheduleParameter with
    // the configured ramp. The observer holds the log, block and ramp length rather than this
    // unit.
    tree->setImplementorValueObserver(
        [log = log_, schedule = scheduleParameter_, ramp = configuration_.rampFrames](Parameter& parameter,
                                                                                     AUValue value) {
            log->add({.kind = CallKind::SetParameter, .address = parameter.address(), .value = value});
            schedule(kEventSampleTimeImmediate, ramp, parameter.address(), value);
        });
    setParameterTree(std::move(tree));
}

ScheduleParameterBlock RecordingUnit::scheduleParameterBlock() const {
    // The qualified call fetches the base block once, when this block is made; an unqualified call
    // would recurse. Logging precedes forwarding, so the entry exists before the event can be
    // rendered.
    return [log = log_, schedule = AudioUnit::scheduleParameterBlock()](
               AUEventSampleTime time, std::uint32_t rampFrames, AUParameterAddress address, AUValue value) {
        log->add({.kind = CallKind::ScheduleParameter, .time = time, .rampFrames = rampFrames, .address = address,
                  .value = value});
        schedule(time, rampFrames, address, value);
    };
}

ScheduleMIDIEventBlock RecordingUnit::scheduleMIDIEventBlock() const {
    return [log = log_, schedule = AudioUnit::scheduleMIDIEventBlock()](
               AUEventSampleTime time, std::uint8_t cable, std::size_t length, const std::uint8_t* bytes) {
        Call call{.kind = CallKind::ScheduleMIDI, .time = time, .cable = cable};
        // The bytes are copied because the log outlives the call. A null pointer is logged as an
        // empty list, whatever the length, and is still forwarded.
        if (bytes) call.bytes.assign(bytes, bytes + length);
        log->add(std::move(call));
        schedule(time, cable, length, bytes);
    };
}

std::vector<RecordingUnit::Call> RecordingUnit::calls() const {
    std::lock_guard lock(log_->mutex);
    return log_->calls;
}

// Moves everything queued into the history and returns a copy of it, so repeated calls return
// earlier events again. The mutex keeps concurrent callers from reading the queue at the same
// time; the render path does not take it.
std::vector<RecordingUnit::RenderedEvent> RecordingUnit::renderedEvents() const {
    std::lock_guard lock(renderedMutex_);
    RenderedEvent event;
    while (rendered_.read(&event, 1) == 1) renderedSoFar_.push_back(event);
    return renderedSoFar_;
}

void RecordingUnit::allocateRenderResources() {
    AudioUnit::allocateRenderResources();
    // One block holds the channels back to back. With 2 channels and 512 frames it has 1024
    // samples, and channel 1 starts at 512.
    outputStorage_.assign(static_cast<std::size_t>(configuration_.outputChannels) * maximumFramesToRender(), 0.0f);
}

void RecordingUnit::deallocateRenderResources() {
    outputStorage_.clear();
    outputStorage_.shrink_to_fit();
    AudioUnit::deallocateRenderResources();
}

InternalRenderBlock RecordingUnit::internalRenderBlock() const {
    // Rendering changes counters and buffers, hence the cast from this const method. The block
    // keeps a plain pointer, so it must not be used after the unit is gone.
    auto* self = const_cast<RecordingUnit*>(this);
    return [self](RenderActionFlags& flags, const AudioTimeStamp& timestamp, std::uint32_t frames, AudioNodeBus,
                  AudioBufferList& output, const RenderEvent* events, const RenderPullInputBlock& pull) {
        return self->renderCycle(flags, timestamp, frames, output, events, pull);
    };
}

// Runs on the render path and flattens an event into a fixed-size entry. Fields that do not apply
// to the event's type stay zero.
void RecordingUnit::record(const RenderEvent& event, std::uint64_t cycle, AUEventSampleTime start,
                           std::uint32_t frames) noexcept {
    RenderedEvent entry{cycle, start, frames, event.head.eventType, event.head.eventSampleTime, 0, 0, 0, 0, 0, {}};
    switch (event.head.eventType) {
    case RenderEventType::Parameter:
    case RenderEventType::ParameterRamp:
        entry.address = event.parameter.parameterAddress;
        entry.value = event.parameter.value;
        entry.rampFrames = event.parameter.rampDurationSampleFrames;
        break;
    case RenderEventType::MIDI:
        entry.cable = event.MIDI.cable;
        entry.length = event.MIDI.length;
        std::copy_n(event.MIDI.data, 3, entry.bytes.begin());
        break;
    case RenderEventType::MIDISysEx:
        entry.cable = event.sysEx.cable;
        entry.length = event.sysEx.length;
        // Long messages are cut to the entry's capacity, while the length field keeps the full
        // size, so truncation can be detected.
        std::copy_n(event.sysEx.data, std::min<std::size_t>(event.sysEx.length, entry.bytes.size()),
                    entry.bytes.begin());
        break;
    }
    // A full queue does not block rendering; the entry is dropped and counted instead.
    if (rendered_.write(&entry, 1) != 1) unrecorded_.fetch_add(1, std::memory_order_relaxed);
}

OSStatus RecordingUnit::renderCycle(RenderActionFlags& flags, const AudioTimeStamp& timestamp, std::uint32_t frames,
                                    AudioBufferList& output, const RenderEvent* events,
                                    const RenderPullInputBlock& pull) noexcept {
    const std::uint64_t cycle = cycles_.load(std::memory_order_relaxed);
    const auto start = static_cast<AUEventSampleTime>(timestamp.sampleTime);
    // Events are recorded before any early return, so a cycle whose input pull fails still counts
    // and keeps its events.
    for (const RenderEvent* event = events; event != nullptr; event = event->head.next) {
        record(*event, cycle, start, frames);
    }
    // The release store comes after the entries are queued, so a thread that reads the new count
    // with acquire ordering also sees the recording done before it.
    cycles_.store(cycle + 1, std::memory_order_release);

    const std::uint32_t channels = std::min(output.numberBuffers, configuration_.outputChannels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        // A null buffer means the unit supplies the memory, taken from this channel's section of
        // its own storage.
        if (!output.buffers[c].data) output.buffers[c].data = outputStorage_.data() + std::size_t{c} * maximumFramesToRender();
        output.buffers[c].dataByteSize = frames * static_cast<std::uint32_t>(sizeof(float));
    }
    std::uint32_t copied = 0;
    if (configuration_.inputChannels > 0) {
        if (!pull) return AudioUnitStatus::NoConnection;
        AudioBufferList input;
        input.numberBuffers = configuration_.inputChannels;
        // Null data pointers leave it to the input source to provide the buffers.
        for (std::uint32_t c = 0; c < input.numberBuffers; ++c) input.buffers[c] = {1, 0, nullptr};
        RenderActionFlags inputFlags = 0;
        if (const OSStatus status = pull(inputFlags, timestamp, frames, 0, input); status != AudioUnitStatus::NoErr) {
            return status;
        }
        copied = std::min(channels, input.numberBuffers);
        for (std::uint32_t c = 0; c < copied; ++c) {
            // The source may have handed back the output's own memory, and memcpy must not be used
            // on overlapping ranges.
            if (input.buffers[c].data != output.buffers[c].data) {
                std::memcpy(output.buffers[c].data, input.buffers[c].data, frames * sizeof(float));
            }
        }
        // Input silence is passed on only if the input filled every output channel. With mono
        // input and stereo output, one channel is copied, the other is zeroed below and the flag
        // is not carried over.
        if (copied == channels) flags |= inputFlags & RenderAction::OutputIsSilence;
    }
    for (std::uint32_t c = copied; c < channels; ++c) std::memset(output.buffers[c].data, 0, frames * sizeof(float));
    if (copied == 0) flags |= RenderAction::OutputIsSilence;
    return AudioUnitStatus::NoErr;
}

} // namespace platform
