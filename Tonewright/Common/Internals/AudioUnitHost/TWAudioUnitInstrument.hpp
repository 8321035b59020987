#pragma once
// An instrument unit (typically a hosted one) as a node played like the framework's own
// instruments: by note calls and by MIDI sent to the node's own private destination. Every note
// and controller message goes on unchanged to the unit; port identifiers and offsets are
// dropped. Without a unit (midiInstrument set to null) each operation logs
// "no midiInstrument exists" and does nothing.
//
// Unlike the base class's, its destination does not hold the node: when the last owner lets go,
// the destinations are disposed of and the unit leaves the engine, so a hosted plug-in is freed
// with its node.

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIInstrument.hpp"

class TWAudioUnitInstrument : public TWMIDIInstrument {
public:
    /// Attaches the unit to the shared engine; the node's name is the unit's, its destination
    /// keeps the base class's default name.
    static std::shared_ptr<TWAudioUnitInstrument> make(std::shared_ptr<platform::AudioUnitMIDIInstrument> audioUnit);

    ~TWAudioUnitInstrument() override;

    using TWMIDIInstrument::receivedMIDIAftertouch;
    using TWMIDIInstrument::stop;

    /// A destination on `client` that plays this node while it lives.
    void enableMIDI(MIDIClientRef client, const std::string& name) override;

    /// Sends a start note with the velocity as given (0 too); the adjustment is not used.
    void playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                            double perNoteAdjustment) override;
    /// Stops the note on channel 0.
    void stop(std::uint8_t noteNumber) override;
    void stop(MIDIByte noteNumber, MIDIByte channel, MIDITimeStamp offset) override;
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDIAftertouch(MIDIByte noteNumber, MIDIByte pressure, MIDIByte channel,
                                std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDIAftertouch(MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                MIDITimeStamp offset) override;
    void receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                MIDITimeStamp offset) override;

private:
    TWAudioUnitInstrument() : TWMIDIInstrument(std::nullopt) {}
    /// The unit, or null after logging.
    std::shared_ptr<platform::AudioUnitMIDIInstrument> target(const std::source_location& location) const;

    std::vector<MIDIEndpointRef> destinations_;  // made by enableMIDI, disposed of with the node
};
