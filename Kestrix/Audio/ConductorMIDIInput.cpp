// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::receivedMIDINoteOn(MIDIByte /*noteNumber*/, MIDIByte /*velocity*/, MIDIByte /*channel*/, std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp /*offset*/) {}
void Conductor::receivedMIDINoteOff(MIDIByte /*noteNumber*/, MIDIByte /*velocity*/, MIDIByte /*channel*/, std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp /*offset*/) {}
void Conductor::receivedMIDIController(MIDIByte /*controller*/, MIDIByte /*value*/, MIDIByte /*channel*/, std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp /*offset*/) {}
void Conductor::receivedMIDIPitchWheel(MIDIWord /*pitchWheelValue*/, MIDIByte /*channel*/, std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp /*offset*/) {}
void Conductor::keyboardNoteOn(MIDIByte /*noteNumber*/, MIDIByte /*velocity*/, MIDIByte /*channel*/, std::uint32_t /*offset*/) {}
void Conductor::startNote(MIDIByte /*noteNumber*/, MIDIByte /*velocity*/, MIDIByte /*channel*/, std::uint32_t /*offset*/, bool /*fromKeyboard*/) {}
void Conductor::stopNote(MIDIByte /*noteNumber*/, MIDIByte /*channel*/, std::uint32_t /*offset*/) {}
MIDIByte Conductor::taperedVelocity(MIDIByte /*velocity*/) const { return {}; }
void Conductor::applyPitchBend(float /*position*/) {}
void Conductor::applyModWheel(MIDIByte /*value*/) {}
void Conductor::setSustainPedal(bool /*down*/) {}
