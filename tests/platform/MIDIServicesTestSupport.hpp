/*
 * Turns incoming packets and notifications into plain values that tests can compare. reader() and
 * notifier() return blocks that capture the object's address and append to its vectors under one
 * mutex. The object must therefore stay alive and in place while those blocks can be called, and
 * tests take the same mutex to read.
 */
#pragma once
// What a MIDI client's read and notify blocks received, for the MIDI services tests.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MIDI/MIDIServices.hpp"

namespace kxtest::midi {

using Bytes = std::vector<std::uint8_t>;

struct Received {
    std::mutex mutex;
    std::vector<std::pair<platform::MIDITimeStamp, Bytes>> packets;
    std::vector<std::string> notifications;

    platform::MIDIReadBlock reader() {
        using namespace platform;
        return [this](const MIDIPacketList* list, void*) {
            std::lock_guard lock(mutex);
            const MIDIPacket* packet = list->packet;
            // Packets vary in size, so the next one is located from the current one; indexing
            // list->packet as an array would miss it.
            for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet)) {
                const MIDITimeStamp stamp = packet->timeStamp;
                packets.emplace_back(stamp, Bytes(packet->data, packet->data + packet->length));
            }
        };
    }
    platform::MIDINotifyBlock notifier() {
        using namespace platform;
        return [this](const MIDINotification* message) {
            std::string line = std::to_string(message->messageID);
            if (message->messageID == kMIDIMsgObjectAdded || message->messageID == kMIDIMsgObjectRemoved) {
                // The message ID tells which larger struct begins with this header, so it is
                // checked before the cast.
                const auto* change = reinterpret_cast<const MIDIObjectAddRemoveNotification*>(message);
                line += change->childType == kMIDIObjectType_Source ? " source" : " destination";
            } else if (message->messageID == kMIDIMsgPropertyChanged) {
                line += std::string(" ") + reinterpret_cast<const MIDIObjectPropertyChangeNotification*>(message)->propertyName;
            }
            std::lock_guard lock(mutex);
            notifications.push_back(line);
        };
    }
};

} // namespace kxtest::midi
