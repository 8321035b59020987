/*
 * Creates and destroys the two endpoints through which other programs can reach this one. The
 * directions are mirrored: the virtual input is a destination that others send to, with a callback
 * into receive(), and the virtual output is a source that send() feeds. A handle of 0 means the
 * endpoint does not exist, and creating one first disposes of its predecessor.
 */
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/CoreAudio/CheckError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"

void TWMIDI::createVirtualPorts(MIDIUniqueID, std::optional<std::string> name) {
    TWLog("Creating virtual input and output ports", TWLogOptions{.log = &OSLog::midi()});
    destroyVirtualPorts();
    createVirtualInputPort(kVirtualInputUID, name);
    createVirtualOutputPort(kVirtualOutputUID, name);
}

void TWMIDI::destroyVirtualPorts() {
    // The handle is cleared only after a successful dispose, so an endpoint that could not be
    // removed stays known and can be tried again.
    if (virtualInput != 0 && platform::MIDIEndpointDispose(virtualInput) == 0) virtualInput = 0;
    if (virtualOutput != 0 && platform::MIDIEndpointDispose(virtualOutput) == 0) virtualOutput = 0;
}

bool TWMIDI::destroyVirtualInputPort() {
    // False covers both cases, no endpoint and a failed dispose; in the second the handle is kept.
    if (virtualInput == 0 || platform::MIDIEndpointDispose(virtualInput) != 0) return false;
    virtualInput = 0;
    return true;
}

bool TWMIDI::destroyVirtualOutputPort() {
    if (virtualOutput == 0 || platform::MIDIEndpointDispose(virtualOutput) != 0) return false;
    virtualOutput = 0;
    return true;
}

void TWMIDI::createVirtualInputPort(MIDIUniqueID uid, std::optional<std::string> name) {
    if (virtualInput != 0 && platform::MIDIEndpointDispose(virtualInput) == 0) virtualInput = 0;
    // Without a name the endpoint takes the client's name, so both virtual ports then look alike
    // except for their uid.
    const std::string endpointName = name.value_or(clientName);
    auto parser = std::make_shared<TWMIDIPacketParser>(collecting_);
    const platform::MIDIStatus status = platform::MIDIDestinationCreateWithBlock(
        client, endpointName, &virtualInput, [this, uid, parser](const platform::MIDIPacketList* list, void*) {
            // Passing false bypasses the transformers, and uid is what listeners see as the
            // originating port.
            receive(list, uid, *parser, false);
        });
    if (status == 0) {
        // A fixed unique ID lets other programs recognise the endpoint after it has been created
        // again.
        platform::MIDIObjectSetIntegerProperty(virtualInput, platform::kMIDIPropertyUniqueID, uid);
    } else {
        TWLog("Error " + std::to_string(status) + " Creating Virtual Input Port: " + endpointName + " -- " +
                  std::to_string(virtualInput),
              TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
        CheckError(status);
    }
}

void TWMIDI::createVirtualOutputPort(MIDIUniqueID uid, std::optional<std::string> name) {
    if (virtualOutput != 0 && platform::MIDIEndpointDispose(virtualOutput) == 0) virtualOutput = 0;
    const std::string endpointName = name.value_or(clientName);
    // A source needs no callback, since data only leaves through it.
    const platform::MIDIStatus status = platform::MIDISourceCreate(client, endpointName, &virtualOutput);
    if (status == 0) {
        platform::MIDIObjectSetIntegerProperty(virtualOutput, platform::kMIDIPropertyUniqueID, uid);
    } else {
        TWLog("Error " + std::to_string(status) + " Creating Virtual Output Port: " + endpointName + " -- " +
                  std::to_string(virtualOutput),
              TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
        CheckError(status);
    }
}
