/*
 * Supplies the defaults a listener or transformer falls back on: MIDI messages and setup changes
 * are ignored, property changes and notifications are only logged, and a transformer passes events
 * through. A subclass overrides the ones it handles.
 */
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"

#include "Tonewright/Common/Internals/TWLog.hpp"

void TWMIDIListener::receivedMIDINoteOn(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}
void TWMIDIListener::receivedMIDINoteOff(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}
void TWMIDIListener::receivedMIDIController(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}
void TWMIDIListener::receivedMIDIAftertouch(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}
void TWMIDIListener::receivedMIDIAftertouch(MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}
void TWMIDIListener::receivedMIDIPitchWheel(MIDIWord, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}
void TWMIDIListener::receivedMIDIProgramChange(MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}
void TWMIDIListener::receivedMIDISystemCommand(const std::vector<MIDIByte>&, std::optional<MIDIUniqueID>,
                                               MIDITimeStamp) {}
void TWMIDIListener::receivedMIDISetupChange() {}

// The change itself is not looked at; an override gets its details through the argument.
void TWMIDIListener::receivedMIDIPropertyChange(const platform::MIDIObjectPropertyChangeNotification&) {
    TWLog("MIDI Property Has Changed.", TWLogOptions{.log = &OSLog::midi()});
}

void TWMIDIListener::receivedMIDINotification(const platform::MIDINotification&) {
    TWLog("MIDI Notification received.", TWLogOptions{.log = &OSLog::midi()});
}

// The list is taken by value and moved out again, so an override can edit its own copy and return
// it without touching the caller's events.
std::vector<TWMIDIEvent> TWMIDITransformer::transform(std::vector<TWMIDIEvent> eventList) {
    TWLog("MIDI Transformer called", TWLogOptions{.log = &OSLog::midi()});
    return eventList;
}
