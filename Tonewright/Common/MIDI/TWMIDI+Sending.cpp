/*
 * Records destinations as endpoints and sends packets to them through one shared output port.
 * openOutput creates that port on first use and fills endpoints; the send helpers build a
 * message's bytes, wrap them in a packet list and pass it to send(), which goes through the
 * endpoints and then the virtual source. closeOutput removes an endpoint and disposes of the port
 * once the map is empty. The map is shared with the inputs and guarded by portsMutex_.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEndpoints.hpp"

namespace {

using tw::midi::destinations;
using tw::midi::nameOf;
using tw::midi::uidOf;

// Upper bound for a packet list including its headers, so the largest message sendMessage accepts
// is 65536 - 14 = 65522 bytes.
constexpr std::size_t kMaxPacketList = 65536;
constexpr std::size_t kTimedList = 272;

const TWLogOptions kMIDIError{.log = &OSLog::midi(), .type = OSLogType::Error};

} // namespace

void TWMIDI::openOutput(MIDIUniqueID uid) {
    const std::lock_guard lock(portsMutex_);
    // One port serves all destinations, because the endpoint is named at each send. If creation
    // fails, outputPort stays 0 and the next open tries again.
    if (outputPort == 0) {
        platform::MIDIPortRef port = 0;
        if (platform::MIDIOutputPortCreate(client, outputPortName, &port) != 0) {
            TWLog("Unable to create MIDIOutputPort", kMIDIError);
            return;
        }
        outputPort = port;
    }
    for (const auto destination : destinations()) {
        const MIDIUniqueID own = uidOf(destination);
        // Unlike openInput, uid 0 records each destination under its own uid, so they can later be
        // closed one by one.
        if (uid == 0) {
            endpoints[own] = destination;
        } else if (own == uid) {
            endpoints[uid] = destination;
            return;
        }
    }
}

void TWMIDI::openOutput(const std::string& name) {
    const auto names = destinationNames();
    const auto uids = destinationUIDs();
    auto it = std::find(names.begin(), names.end(), name);
    const std::size_t index = static_cast<std::size_t>(it - names.begin());
    // A name that no destination has becomes uid 0 and opens every destination.
    openOutput(it != names.end() && index < uids.size() ? uids[index] : 0);
}

void TWMIDI::openOutput() { openOutput(MIDIUniqueID{0}); }

void TWMIDI::openOutputAtIndex(std::size_t index) {
    // An index out of range is ignored here; passed on as uid 0 it would open every destination.
    if (index < destinationNames().size()) openOutput(uidForDestinationAtIndex(index));
}

void TWMIDI::closeOutput(MIDIUniqueID uid) {
    const std::lock_guard lock(portsMutex_);
    // The name only serves the log. A destination that has gone away shows as "Unknown" but is
    // still removed below, since the map is searched by uid.
    const std::string name = destinationName(uid);
    TWLog("Closing MIDI Output '" + name + "'", TWLogOptions{.log = &OSLog::midi()});
    auto entry = endpoints.find(uid);
    if (entry == endpoints.end()) return;
    endpoints.erase(entry);
    TWLog("Disconnected " + name + " and removed it from endpoints", TWLogOptions{.log = &OSLog::midi()});
    // The port is shared, so it stays while anything is recorded. Sources opened by openInput are
    // in the same map and count too.
    if (!endpoints.empty()) return;
    if (const platform::MIDIStatus status = platform::MIDIPortDispose(outputPort); status == 0)
        TWLog("Disposed MIDI Output port", TWLogOptions{.log = &OSLog::midi()});
    else
        TWLog("Error disposing  MIDI Output port:", status, kMIDIError);
    // Cleared even after a failed dispose, so that the next openOutput creates a new port.
    outputPort = 0;
}

void TWMIDI::closeOutput(const std::string& name) {
    const auto names = destinationNames();
    auto it = std::find(names.begin(), names.end(), name);
    // Unlike opening by name, an unknown name does nothing here.
    if (it == names.end()) return;
    closeOutput(uidForDestinationAtIndex(static_cast<std::size_t>(it - names.begin())));
}

void TWMIDI::closeOutputAtIndex(std::size_t index) {
    if (index < destinationNames().size()) closeOutput(uidForDestinationAtIndex(index));
}

std::vector<TWMIDI::MIDIUniqueID> TWMIDI::destinationUIDs() const {
    std::vector<MIDIUniqueID> uids;
    for (const auto destination : destinations()) uids.push_back(uidOf(destination));
    return uids;
}

std::vector<std::string> TWMIDI::destinationNames() const {
    std::vector<std::string> names;
    for (const auto destination : destinations()) names.push_back(nameOf(destination));
    return names;
}

std::string TWMIDI::destinationName(MIDIUniqueID uid) const {
    for (const auto destination : destinations())
        if (uidOf(destination) == uid) return nameOf(destination);
    return "Unknown";
}

TWMIDI::MIDIUniqueID TWMIDI::uidForDestinationAtIndex(std::size_t index) const {
    const auto destination = platform::MIDIGetDestination(index);
    return destination == 0 ? 0 : uidOf(destination);
}

void TWMIDI::clearEndpoints() {
    const std::lock_guard lock(portsMutex_);
    // outputPort is kept, so a later openOutput records endpoints again without creating a port.
    endpoints.clear();
}

// ---- sending ---------------------------------------------------------------------------------

void TWMIDI::send(const void* raw) {
    // Held for the whole loop, so no other thread can close the port or change the map in the
    // middle of a send.
    const std::lock_guard lock(portsMutex_);
    const auto* list = static_cast<const platform::MIDIPacketList*>(raw);
    for (const auto& [uid, endpoint] : endpoints) {
        // A failing endpoint is logged and the loop goes on to the remaining ones.
        if (const platform::MIDIStatus status = platform::MIDISend(outputPort, endpoint, list); status != 0)
            TWLog("error sending midi:", status, kMIDIError);
    }
    // MIDIReceived makes the virtual source emit the list, which reaches whoever is connected to
    // that source.
    if (virtualOutput != 0) platform::MIDIReceived(virtualOutput, list);
}

void TWMIDI::sendMessage(const std::vector<MIDIByte>& data, MIDITimeStamp offset) {
    // The 14 extra bytes hold the packet count, time stamp and length that precede the data.
    const std::size_t size = data.size() + 14;
    if (size > kMaxPacketList) {
        TWLog("error sending midi : data array is too large, requires a buffer larger than 65536", kMIDIError);
        return;
    }
    // Zero-filled and 4-byte aligned.
    std::vector<std::uint32_t> buffer((size + 3) / 4, 0);
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer.data());
    platform::MIDIPacket* packet = platform::MIDIPacketListInit(list);
    // A null result means the packet did not fit into the size given, and nothing is sent.
    if (!platform::MIDIPacketListAdd(list, size, packet, offset, data.size(), data.data())) {
        TWLog("error sending midi: Failed to add packet to packet list.", kMIDIError);
        return;
    }
    send(list);
}

void TWMIDI::sendMessageWithTime(const std::vector<MIDIByte>& data, MIDITimeStamp time) {
    // The buffer lives on the stack, so this path needs no heap allocation for the packet list.
    alignas(4) std::array<std::uint8_t, kTimedList> buffer{};
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer.data());
    platform::MIDIPacket* packet = platform::MIDIPacketListInit(list);
    platform::MIDIPacketListAdd(list, kTimedList, packet, time, data.size(), data.data());
    send(list);
}

// The event's own offset is not used; time stamp 0 means send now.
void TWMIDI::sendEvent(const TWMIDIEvent& event) { sendMessage(event.data, 0); }

void TWMIDI::sendNoteOnMessage(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel) {
    // The channel is cut to four bits and added to the status: channel 2 gives 0x92, and channel
    // 16 wraps to 0. Note and velocity go out as given, so callers keep them within 0 to 127.
    sendMessage({static_cast<MIDIByte>(0x90 + (channel & 0x0F)), noteNumber, velocity}, 0);
}

void TWMIDI::sendNoteOffMessage(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel) {
    sendMessage({static_cast<MIDIByte>(0x80 + (channel & 0x0F)), noteNumber, velocity}, 0);
}

void TWMIDI::sendControllerMessage(MIDIByte control, MIDIByte value, MIDIByte channel) {
    sendMessage({static_cast<MIDIByte>(0xB0 + (channel & 0x0F)), control, value}, 0);
}

void TWMIDI::sendPitchBendMessage(MIDIWord value, MIDIByte channel) {
    // The low seven bits go first, then the high seven. The centre value 8192 becomes 0 and 64,
    // and 10000 becomes 16 and 78. Bits above the fourteenth are lost.
    sendMessage({static_cast<MIDIByte>(0xE0 + (channel & 0x0F)), static_cast<MIDIByte>(value & 0x7F),
                 static_cast<MIDIByte>((value >> 7) & 0x7F)},
                0);
}

void TWMIDI::sendNoteOnMessageWithTime(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp time) {
    // The same bytes as sendNoteOnMessage, but stamped with the caller's time instead of 0.
    sendMessageWithTime({static_cast<MIDIByte>(0x90 + (channel & 0x0F)), noteNumber, velocity}, time);
}

void TWMIDI::sendNoteOffMessageWithTime(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp time) {
    sendMessageWithTime({static_cast<MIDIByte>(0x80 + (channel & 0x0F)), noteNumber, velocity}, time);
}
