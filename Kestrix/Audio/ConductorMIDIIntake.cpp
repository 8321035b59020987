// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::applyControlChange(std::uint8_t /*controller*/, std::uint8_t /*value*/) {}
void Conductor::applyModWheelFromMIDI(std::uint8_t /*value*/) {}
void Conductor::postModWheelChange(std::uint8_t /*value*/) {}
void Conductor::applySustainFromMIDI(std::uint8_t /*value*/) {}
void Conductor::applyPitchBendFromMIDI(float /*position*/) {}
void Conductor::receivedMIDIAftertouch(MIDIByte /*noteNumber*/, MIDIByte /*pressure*/, MIDIByte /*channel*/, std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp /*offset*/) {}
void Conductor::receivedMIDISetupChange() {}
