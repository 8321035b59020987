/*
 * Wraps a C++ function as the receive block of a new virtual MIDI destination and hands back its
 * endpoint.
 */
#include "Tonewright/Common/MIDI/TWMIDIDestination.hpp"

#include <utility>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/CoreAudio/CheckError.hpp"

std::uint32_t tw::createMIDIDestination(std::uint32_t client, const std::string& name,
                                        std::function<void(const platform::MIDIPacketList& list)> receive) {
    platform::MIDIEndpointRef endpoint = 0;
    const platform::MIDIStatus status = platform::MIDIDestinationCreateWithBlock(
        client, name, &endpoint, [receive = std::move(receive)](const platform::MIDIPacketList* list, void*) {
            // A null list is dropped here, since receive takes a reference.
            if (list) receive(*list);
        });
    CheckError(status);
    return endpoint;
}
