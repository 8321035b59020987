#pragma once
// What receives MIDI from the framework's MIDI object, and what may rewrite it first. Every
// operation has a default, so an implementer provides only what it needs. Equality is identity.

#include <cstdint>
#include <optional>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"

namespace platform {
struct MIDINotification;
struct MIDIObjectPropertyChangeNotification;
} // namespace platform

using MIDIUniqueID = std::int32_t;

class TWMIDIListener {
public:
    virtual ~TWMIDIListener() = default;

    virtual void receivedMIDINoteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel,
                                    std::optional<MIDIUniqueID> portID, MIDITimeStamp offset);
    virtual void receivedMIDINoteOff(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel,
                                     std::optional<MIDIUniqueID> portID, MIDITimeStamp offset);
    virtual void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                        std::optional<MIDIUniqueID> portID, MIDITimeStamp offset);
    /// Polyphonic aftertouch.
    virtual void receivedMIDIAftertouch(MIDIByte noteNumber, MIDIByte pressure, MIDIByte channel,
                                        std::optional<MIDIUniqueID> portID, MIDITimeStamp offset);
    /// Channel aftertouch.
    virtual void receivedMIDIAftertouch(MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                        MIDITimeStamp offset);
    /// 0 … 16383, centre 8192.
    virtual void receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                        MIDITimeStamp offset);
    virtual void receivedMIDIProgramChange(MIDIByte program, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                           MIDITimeStamp offset);
    /// The message's bytes, status first.
    virtual void receivedMIDISystemCommand(const std::vector<MIDIByte>& data, std::optional<MIDIUniqueID> portID,
                                           MIDITimeStamp offset);
    virtual void receivedMIDISetupChange();
    /// Logs "MIDI Property Has Changed.".
    virtual void receivedMIDIPropertyChange(const platform::MIDIObjectPropertyChangeNotification& propertyChangeInfo);
    /// Logs "MIDI Notification received.".
    virtual void receivedMIDINotification(const platform::MIDINotification& notification);

    /// True exactly when both are the same object.
    bool isEqualTo(const TWMIDIListener& other) const { return this == &other; }
};

class TWMIDITransformer {
public:
    virtual ~TWMIDITransformer() = default;
    /// Logs "MIDI Transformer called" and gives the list unchanged.
    virtual std::vector<TWMIDIEvent> transform(std::vector<TWMIDIEvent> eventList);

    bool isEqualTo(const TWMIDITransformer& other) const { return this == &other; }
};
