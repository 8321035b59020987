#pragma once
// The framework's MIDI object. The process uses one shared instance, TWManager::midi(), made
// on first use and kept until the process ends.
//
// So far it holds its names and references; the client, ports, endpoints, listeners and the
// system-exclusive state come with the MIDI services layer. Until then `client` stays 0, which
// later operations pass on unchanged.

#include <cstdint>
#include <map>
#include <string>

class TWMIDI {
public:
    using MIDIClientRef = std::uint32_t;
    using MIDIPortRef = std::uint32_t;
    using MIDIEndpointRef = std::uint32_t;
    using MIDIUniqueID = std::int32_t;

    /// Logs "Initializing MIDI" on the "midi" log.
    TWMIDI();
    TWMIDI(const TWMIDI&) = delete;
    TWMIDI& operator=(const TWMIDI&) = delete;

    MIDIClientRef client = 0;
    const std::string clientName = "MIDI Client";
    std::map<MIDIUniqueID, MIDIPortRef> inputPorts;
    MIDIEndpointRef virtualInput = 0;
    const std::string inputPortName = "MIDI In Port";
    MIDIPortRef outputPort = 0;
    MIDIEndpointRef virtualOutput = 0;
    const std::string outputPortName = "MIDI Out Port";
    std::map<MIDIUniqueID, MIDIEndpointRef> endpoints;
};
