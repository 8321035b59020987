/*
 * Delivers notes and MIDI messages to a callback through two kinds of node. The first forwards
 * play, stop and the callback to its native unit, and does nothing audible or otherwise with notes
 * when it has none. The second needs no unit: its handlers rebuild a status byte and two data
 * bytes, and all pass through call. Each node keeps its own copy of the callback under a mutex,
 * because it may be set on one thread and read on another.
 */
#include "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrument.hpp"

#include <utility>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"

namespace {

constexpr const char* kNodeFile = "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrument";

} // namespace

std::shared_ptr<TWCallbackInstrument> TWCallbackInstrument::make() {
    // Registered first, so that the description can be resolved to the unit class when it is
    // instantiated below.
    registerComponent();
    std::shared_ptr<TWCallbackInstrument> node(new TWCallbackInstrument());
    std::weak_ptr<TWCallbackInstrument> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil", TWLogOptions{.file = kNodeFile, .function = "init()"});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            self->setMidiInstrument(std::dynamic_pointer_cast<platform::AudioUnitMIDIInstrument>(avAudioUnit));
            // Null when the delivered unit is of another class; play, stop and setCallback then
            // skip it.
            self->unit_ = std::dynamic_pointer_cast<TWCallbackInstrumentAudioUnit>(avAudioUnit->auAudioUnit());
        },
        false);
    return node;
}

TWCallbackInstrument::~TWCallbackInstrument() {
    if (unit_) unit_->destroy();
}

// Returns a copy, so the caller can use it after the lock is released.
TWMIDICallback TWCallbackInstrument::callback() const {
    std::lock_guard lock(mutex_);
    return callback_;
}

void TWCallbackInstrument::setCallback(TWMIDICallback callback) {
    // The unit gets its copy before the lock is taken, so mutex_ is never held during a call into
    // the unit. The default no-op is not sent by make; only this method hands the unit a callback.
    if (unit_) unit_->setCallback(callback);
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

// Channel and adjustment are dropped: note 60 at velocity 100 on channel 5 reaches the unit as
// just 60 and 100.
void TWCallbackInstrument::playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t /*channel*/,
                                              double /*perNoteAdjustment*/) {
    if (unit_) unit_->startNote(noteNumber, velocity);
}

void TWCallbackInstrument::stop(std::uint8_t noteNumber) {
    if (unit_) unit_->stopNote(noteNumber);
}

std::shared_ptr<TWMIDICallbackInstrument> TWMIDICallbackInstrument::make(const std::string& midiInputName,
                                                                       TWMIDICallback callback) {
    std::shared_ptr<TWMIDICallbackInstrument> instrument(new TWMIDICallbackInstrument(midiInputName));
    // Input is enabled before the callback is set; a message arriving in between finds an empty
    // callback and is dropped by call.
    enableMIDIInput(instrument);
    instrument->setName(midiInputName);
    instrument->setCallback(std::move(callback));
    // Gives the node an audio node to connect in the graph; the MIDI handlers never touch it.
    auto mixer = platform::MixerNode::make();
    instrument->setAvAudioNode(mixer);
    TWManager::engine()->attach(mixer);
    return instrument;
}

TWMIDICallback TWMIDICallbackInstrument::callback() const {
    std::lock_guard lock(callbackMutex_);
    return callback_;
}

void TWMIDICallbackInstrument::setCallback(TWMIDICallback callback) {
    std::lock_guard lock(callbackMutex_);
    callback_ = std::move(callback);
}

void TWMIDICallbackInstrument::call(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) const {
    // Copied under the lock but invoked outside it, so the callback may itself call setCallback. A
    // call already under way finishes with the old one.
    const TWMIDICallback callback = this->callback();
    if (callback) callback(status, data1, data2);
}

// Channels above 15 would reach the status's type bits; they are masked to four bits.
void TWMIDICallbackInstrument::start(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp) {
    // Channel 2 gives 0x92 and channel 17 gives 0x91. Velocity 0 is passed on as a note-on, not
    // turned into a note-off.
    call(static_cast<std::uint8_t>(0x90 + (channel & 0x0F)), noteNumber, velocity);
}

void TWMIDICallbackInstrument::stop(MIDIByte noteNumber, MIDIByte channel, MIDITimeStamp) {
    // No release velocity is available here, so the last byte is 0: note 60 on channel 3 becomes
    // 0x83, 60, 0.
    call(static_cast<std::uint8_t>(0x80 + (channel & 0x0F)), noteNumber, 0);
}

void TWMIDICallbackInstrument::receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                                      std::optional<MIDIUniqueID>, MIDITimeStamp) {
    call(static_cast<std::uint8_t>(0xB0 + (channel & 0x0F)), controller, value);
}

void TWMIDICallbackInstrument::receivedMIDIAftertouch(MIDIByte noteNumber, MIDIByte pressure, MIDIByte channel,
                                                      std::optional<MIDIUniqueID>, MIDITimeStamp) {
    call(static_cast<std::uint8_t>(0xA0 + (channel & 0x0F)), noteNumber, pressure);
}

void TWMIDICallbackInstrument::receivedMIDIAftertouch(MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID>,
                                                      MIDITimeStamp) {
    // Channel pressure has a single data byte in MIDI; the 0 only fills the callback's third
    // argument.
    call(static_cast<std::uint8_t>(0xD0 + (channel & 0x0F)), pressure, 0);
}

void TWMIDICallbackInstrument::receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIByte channel,
                                                      std::optional<MIDIUniqueID>, MIDITimeStamp) {
    // The 14-bit value is split low seven bits first: the centre, 8192, becomes 0 and 64. Bits
    // above the fourteenth are dropped.
    call(static_cast<std::uint8_t>(0xE0 + (channel & 0x0F)), static_cast<std::uint8_t>(pitchWheelValue & 0x7F),
         static_cast<std::uint8_t>((pitchWheelValue >> 7) & 0x7F));
}
