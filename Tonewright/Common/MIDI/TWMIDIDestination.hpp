#pragma once
// The receive mechanics the nodes with a virtual MIDI destination of their own share: one
// destination on a client, whose callback (holding what it captures) gets each packet list on
// the MIDI services' receive thread.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {
struct MIDIPacketList;
} // namespace platform

namespace tw {

/// Creates the destination; a failure is logged through CheckError and gives 0.
std::uint32_t createMIDIDestination(std::uint32_t client, const std::string& name,
                                    std::function<void(const platform::MIDIPacketList& list)> receive);

} // namespace tw
