/*
 * Lets an audio unit run as a node of the engine graph. Allocation hands the connections' formats
 * and the frame limit to the unit and stores the outcome as a status, which each render checks
 * before it calls the unit. While the unit renders, its input requests come back through a
 * thread-local record of the current node and pull, so they reach the source for that very cycle.
 * Instrument nodes add note and controller calls, which become short MIDI messages for the unit's
 * scheduling block.
 */
#include "Platform/AudioUnit/AudioUnitNode.hpp"

#include <string>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/Foundation/Log.hpp"

namespace platform {

namespace {

std::uint32_t busCount(const std::shared_ptr<AudioUnitBusArray>& busses) { return busses ? busses->count() : 0; }

// The node rendering on this thread and its cycle's pull.
struct ActiveUnitPull {
    const AudioUnitNode* node = nullptr;
    const RenderPull* pull = nullptr;
};
// Per thread, so nodes rendering on different threads never see each other's pull. Both pointers
// are null outside a render.
thread_local ActiveUnitPull activeUnitPull;

const Log& unitLog() {
    static const Log log(TW_DOMAIN_PREFIX, "audioUnit");
    return log;
}

} // namespace

std::shared_ptr<AudioUnitNode> AudioUnitNode::make(std::shared_ptr<AudioUnit> unit) {
    if (unit->componentDescription().componentType == ComponentType::MusicDevice) {
        return std::shared_ptr<AudioUnitNode>(new AudioUnitMIDIInstrument(std::move(unit)));
    }
    return std::shared_ptr<AudioUnitNode>(new AudioUnitNode(std::move(unit)));
}

// Synchronous: the completion runs on the calling thread before this returns, with either a node
// or an error. An empty completion is allowed.
void AudioUnitNode::instantiate(const ComponentDescription& description, std::uint32_t options,
                                const Completion& completion) {
    std::shared_ptr<AudioUnit> unit;
    try {
        unit = ComponentRegistry::shared().instantiate(description, options);
    } catch (const Error& error) {
        if (completion) completion(nullptr, error);
        return;
    }
    auto node = make(std::move(unit));
    if (completion) completion(std::move(node), std::nullopt);
}

// The bus counts are fixed here. The base is initialized before unit_, so the unit is still
// readable when they are taken.
AudioUnitNode::AudioUnitNode(std::shared_ptr<AudioUnit> unit)
    : AudioNode(busCount(unit->inputBusses()), busCount(unit->outputBusses())), unit_(std::move(unit)) {}

AudioUnitNode::~AudioUnitNode() {
    // An exception leaving a destructor would terminate the program, so a platform error is only
    // logged.
    try {
        deallocateRenderResources();
    } catch (const Error& error) {
        unitLog().write(LogType::Error, "could not deallocate render resources: " + error.localizedDescription());
    }
}

std::string AudioUnitNode::name() const {
    auto unitName = unit_->audioUnitName();
    return unitName.empty() ? std::string("AVAudioUnit") : unitName;
}

AudioFormat AudioUnitNode::defaultFormat() const {
    if (const auto outputs = unit_->outputBusses(); outputs && outputs->count() > 0) return (*outputs)[0].format();
    if (const auto inputs = unit_->inputBusses(); inputs && inputs->count() > 0) return (*inputs)[0].format();
    return AudioNode::defaultFormat();
}

// Platform errors are not thrown on to the caller: their code is stored, and render() then returns
// it.
void AudioUnitNode::allocateRenderResources(std::uint32_t maximumFrames) {
    OSStatus status = AudioUnitStatus::NoErr;
    try {
        // Must come first, since the unit refuses new formats and a new frame maximum while its
        // resources are allocated.
        if (unit_->renderResourcesAllocated()) unit_->deallocateRenderResources();
        const auto self = std::static_pointer_cast<AudioNode>(shared_from_this());
        const auto attached = engine();
        // Connected buses take the connection's format; unconnected ones keep the unit's.
        if (const auto inputs = unit_->inputBusses(); inputs && attached) {
            for (AudioNodeBus bus = 0; bus < inputs->count(); ++bus) {
                // A format with more channels than the bus allows throws here, which skips the
                // remaining steps and leaves the unit unallocated.
                if (attached->inputConnectionPoint(self, bus)) (*inputs)[bus].setFormat(inputFormat(bus));
            }
        }
        if (const auto outputs = unit_->outputBusses(); outputs && attached) {
            for (AudioNodeBus bus = 0; bus < outputs->count(); ++bus) {
                if (!attached->outputConnectionPoints(self, bus).empty()) (*outputs)[bus].setFormat(outputFormat(bus));
            }
        }
        unit_->setMaximumFramesToRender(maximumFrames);
        unit_->setRenderingOffline(attached && attached->isInManualRenderingMode() &&
                                   attached->manualRenderingMode() == ManualRenderingMode::Offline);
        unit_->allocateRenderResources();
        // A subclass can mark its resources unallocated without throwing, so a normal return alone
        // does not prove success.
        if (!unit_->renderResourcesAllocated()) status = AudioUnitStatus::Uninitialized;
    } catch (const Error& error) {
        status = static_cast<OSStatus>(error.code());
    }
    if (status != AudioUnitStatus::NoErr) {
        unitLog().write(LogType::Error,
                        name() + " could not allocate render resources: status " + std::to_string(status));
    }
    // The release store pairs with the acquire load in render(). A later successful allocation
    // clears an earlier failure.
    allocationStatus_.store(status, std::memory_order_release);
}

void AudioUnitNode::deallocateRenderResources() {
    if (unit_->renderResourcesAllocated()) unit_->deallocateRenderResources();
}

void AudioUnitNode::resetRendering() { unit_->reset(); }

OSStatus AudioUnitNode::render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                               AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) {
    if (const OSStatus status = allocationStatus_.load(std::memory_order_acquire); status != AudioUnitStatus::NoErr) {
        return status;
    }
    // Pulling input can render another unit node on this same thread. If A pulls B, the record
    // names B during B's render and must name A again afterwards, or A's next pull would miss its
    // own cycle.
    const ActiveUnitPull previous = activeUnitPull;
    activeUnitPull = ActiveUnitPull{this, &pull};
    const OSStatus status = unit_->render(flags, timeStamp, frames, outputBus, output, RenderPullInputBlock(inputPull_));
    activeUnitPull = previous;
    return status;
}

OSStatus AudioUnitNode::InputPull::operator()(RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                              std::uint32_t frames, AudioNodeBus inputBus,
                                              AudioBufferList& data) const {
    // The stored pull serves only the node now rendering on this thread. A request made at any
    // other time goes through the engine, which the node must be attached to.
    if (activeUnitPull.node == node) return (*activeUnitPull.pull)(flags, timeStamp, frames, inputBus, data);
    const auto attached = node->engine();
    if (!attached) return AudioUnitStatus::NoConnection;
    return attached->pullNodeInput(*node, inputBus, flags, timeStamp, frames, data);
}

// MARK: MIDI instrument

AudioUnitMIDIInstrument::AudioUnitMIDIInstrument(std::shared_ptr<AudioUnit> unit)
    : AudioUnitNode(std::move(unit)), schedule_(auAudioUnit()->scheduleMIDIEventBlock()) {}

std::string AudioUnitMIDIInstrument::name() const {
    auto unitName = auAudioUnit()->audioUnitName();
    return unitName.empty() ? std::string("AVAudioUnitMIDIInstrument") : unitName;
}

void AudioUnitMIDIInstrument::send(std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2,
                                   std::size_t length) {
    // Channels wrap at 16 and data bytes keep seven bits, so a stray high bit cannot pass for a
    // status byte. Note 60 at velocity 100 on channel 2 gives 0x92, 60, 100.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(status | (channel & 0x0F)),
                                   static_cast<std::uint8_t>(data1 & 0x7F), static_cast<std::uint8_t>(data2 & 0x7F)};
    // Time is immediate with no offset, on cable 0. Without a scheduling block the message is
    // silently dropped.
    if (schedule_) schedule_(kEventSampleTimeImmediate, 0, length, bytes);
}

void AudioUnitMIDIInstrument::startNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) {
    send(0x90, channel, note, velocity, 3);
}

void AudioUnitMIDIInstrument::stopNote(std::uint8_t note, std::uint8_t channel) { send(0x80, channel, note, 0, 3); }

void AudioUnitMIDIInstrument::sendController(std::uint8_t controller, std::uint8_t value, std::uint8_t channel) {
    send(0xB0, channel, controller, value, 3);
}

void AudioUnitMIDIInstrument::sendPressureForKey(std::uint8_t key, std::uint8_t value, std::uint8_t channel) {
    send(0xA0, channel, key, value, 3);
}

// Channel pressure has one data byte, hence length 2; the zero is filler outside the message.
void AudioUnitMIDIInstrument::sendPressure(std::uint8_t pressure, std::uint8_t channel) {
    send(0xD0, channel, pressure, 0, 2);
}

// The 14-bit value goes out low seven bits first: the centre, 8192, becomes 0 and 64. Bits above
// 16383 are lost, so 16384 is sent as 0.
void AudioUnitMIDIInstrument::sendPitchBend(std::uint16_t bend, std::uint8_t channel) {
    send(0xE0, channel, static_cast<std::uint8_t>(bend & 0x7F), static_cast<std::uint8_t>((bend >> 7) & 0x7F), 3);
}

} // namespace platform
