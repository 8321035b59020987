#pragma once
// The system's MIDI endpoints as the MIDI object lists them: sources, destinations, their unique
// ids and names (0 and empty when a property cannot be read).

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/MIDI/MIDIServices.hpp"

namespace tw::midi {

inline std::vector<platform::MIDIEndpointRef> sources() {
    std::vector<platform::MIDIEndpointRef> refs;
    const std::size_t count = platform::MIDIGetNumberOfSources();
    for (std::size_t i = 0; i < count; ++i) refs.push_back(platform::MIDIGetSource(i));
    return refs;
}

inline std::vector<platform::MIDIEndpointRef> destinations() {
    std::vector<platform::MIDIEndpointRef> refs;
    const std::size_t count = platform::MIDIGetNumberOfDestinations();
    for (std::size_t i = 0; i < count; ++i) refs.push_back(platform::MIDIGetDestination(i));
    return refs;
}

inline std::int32_t uidOf(platform::MIDIEndpointRef endpoint) {
    std::int32_t uid = 0;
    if (platform::MIDIObjectGetIntegerProperty(endpoint, platform::kMIDIPropertyUniqueID, &uid) != 0) uid = 0;
    return uid;
}

inline std::string nameOf(platform::MIDIEndpointRef endpoint) {
    std::string name;
    if (platform::MIDIObjectGetStringProperty(endpoint, platform::kMIDIPropertyName, &name) != 0) name.clear();
    return name;
}

} // namespace tw::midi
