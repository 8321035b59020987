/*
 * Wraps a platform MIDI instrument unit as an instrument node that can be played by method calls
 * or through MIDI destinations. Packets arriving at a destination go through a parser to the
 * inherited receive, and the note and MIDI event methods here pass their values on to the unit.
 * Each of them fetches the unit anew and does nothing but log when there is none.
 */
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitInstrument.hpp"

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/MIDI/TWMIDIDestination.hpp"
#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"

// A null unit still gives an instrument, but one that is not attached and has no name set; its
// play and MIDI calls just log. A real unit is attached to the engine before it is published as
// the node.
std::shared_ptr<TWAudioUnitInstrument> TWAudioUnitInstrument::make(
    std::shared_ptr<platform::AudioUnitMIDIInstrument> audioUnit) {
    std::shared_ptr<TWAudioUnitInstrument> instrument(new TWAudioUnitInstrument());
    enableMIDIInput(instrument);
    instrument->setMidiInstrument(audioUnit);
    if (audioUnit) {
        TWManager::engine()->attach(audioUnit);
        instrument->setAvAudioUnit(audioUnit);
        instrument->setAvAudioNode(audioUnit);
        instrument->setName(audioUnit->name());
    }
    return instrument;
}

TWAudioUnitInstrument::~TWAudioUnitInstrument() {
    // The endpoints belong to this object, so all those it created are disposed of here.
    for (const MIDIEndpointRef destination : destinations_) platform::MIDIEndpointDispose(destination);
}

// The instrument must already be held by a shared_ptr, so this cannot run from a constructor. The
// callback holds a weak reference, so an endpoint does not keep its instrument alive, and packets
// that come after its end are dropped. Each destination has its own parser, kept across packet
// lists.
void TWAudioUnitInstrument::enableMIDI(MIDIClientRef client, const std::string& name) {
    const std::weak_ptr<TWAudioUnitInstrument> weak = std::dynamic_pointer_cast<TWAudioUnitInstrument>(shared_from_this());
    auto parser = std::make_shared<TWMIDIPacketParser>();
    const MIDIEndpointRef destination =
        tw::createMIDIDestination(client, name, [weak, parser](const platform::MIDIPacketList& list) {
            if (const auto self = weak.lock()) self->receive(&list, *parser);
        });
    // Zero means that no endpoint was made, so there is nothing to dispose of later. Repeated
    // calls add endpoints, while the MIDI input field holds the latest result.
    if (destination != 0) destinations_.push_back(destination);
    setMidiIn(destination);
}

// The caller's source location is passed in so that the log entry names the method that needed the
// unit, not this helper.
std::shared_ptr<platform::AudioUnitMIDIInstrument> TWAudioUnitInstrument::target(
    const std::source_location& location) const {
    auto unit = midiInstrument();
    if (!unit) {
        TWLog("no midiInstrument exists",
              TWLogOptions{.function = tw::logdetail::shortFunctionName(location.function_name()),
                           .line = static_cast<int>(location.line())});
    }
    return unit;
}

// The last argument is ignored: the note starts at once.
void TWAudioUnitInstrument::playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                                               double) {
    if (const auto unit = target(std::source_location::current())) unit->startNote(noteNumber, velocity, channel);
}

// Stops the note on channel 0, so a note started on another channel needs the longer overload.
void TWAudioUnitInstrument::stop(std::uint8_t noteNumber) { stop(noteNumber, 0, 0); }

void TWAudioUnitInstrument::stop(MIDIByte noteNumber, MIDIByte channel, MIDITimeStamp) {
    if (const auto unit = target(std::source_location::current())) unit->stopNote(noteNumber, channel);
}

void TWAudioUnitInstrument::receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                                   std::optional<MIDIUniqueID>, MIDITimeStamp) {
    if (const auto unit = target(std::source_location::current())) unit->sendController(controller, value, channel);
}

// Pressure for a single key. The overload without a note number applies to the whole channel.
void TWAudioUnitInstrument::receivedMIDIAftertouch(MIDIByte noteNumber, MIDIByte pressure, MIDIByte channel,
                                                   std::optional<MIDIUniqueID>, MIDITimeStamp) {
    if (const auto unit = target(std::source_location::current()))
        unit->sendPressureForKey(noteNumber, pressure, channel);
}

void TWAudioUnitInstrument::receivedMIDIAftertouch(MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID>,
                                                   MIDITimeStamp) {
    if (const auto unit = target(std::source_location::current())) unit->sendPressure(pressure, channel);
}

// The wheel value is handed on unscaled; the source id and time stamp are not used.
void TWAudioUnitInstrument::receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIByte channel,
                                                   std::optional<MIDIUniqueID>, MIDITimeStamp) {
    if (const auto unit = target(std::source_location::current())) unit->sendPitchBend(pitchWheelValue, channel);
}
