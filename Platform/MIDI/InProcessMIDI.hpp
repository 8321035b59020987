#pragma once
// MIDI devices that exist only inside this process, for tests: sources that play bytes and
// destinations that record what is sent to them. They are the system's endpoints while the
// in-process back end is in use (MIDISystem::useBackend(MIDIBackendKind::InProcess)); devices
// survive back-end switches and appear again when the in-process back end returns.

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/MIDI/MIDIServices.hpp"

namespace platform {

struct InProcessMIDIDevice {
    bool isSource = false;
    std::string name; ///< also its key: names are unique among the devices
    std::string displayName;
    std::string model;
    std::string manufacturer;
    std::string driverOwner;
    MIDIUniqueID uniqueID = 0;
};

struct InProcessMIDIMessage {
    MIDITimeStamp timeStamp = 0;
    std::vector<std::uint8_t> bytes;
};

class InProcessMIDI {
public:
    /// Adds (or replaces) a device; returns its endpoint while the in-process back end is in
    /// use, else 0.
    static MIDIEndpointRef add(const InProcessMIDIDevice& device);
    static void remove(const std::string& name);
    /// Removes every device.
    static void removeAll();
    /// The source plays one packet (time 0: now) on the back end's receive thread. Returns false
    /// when no such source is present.
    static bool play(const std::string& source, const std::vector<std::uint8_t>& bytes, MIDITimeStamp time = 0);
    /// What the destination has been sent, one entry per packet, in order.
    static std::vector<InProcessMIDIMessage> sent(const std::string& destination);
    /// Sends to the destination fail with `status` (0 again: they succeed).
    static void failSends(const std::string& destination, MIDIStatus status);
};

} // namespace platform
