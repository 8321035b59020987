/*
 * Builds MIDI events from raw bytes, packets, file chunks and Bluetooth data, and reads them back
 * as status, channel, note or text. The note, controller, program, file and Bluetooth factories
 * end at the general constructor, which sorts by the first byte and masks channel data bytes;
 * fromPacket fills data itself, so its bytes stay unmasked. The optional readers look at data
 * alone and give none when the bytes are too few or of another kind.
 */
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"

#include <algorithm>
#include <span>

#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFileChunk.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIMetaEvent.hpp"

TWMIDIEvent::TWMIDIEvent(const std::vector<MIDIByte>& bytes, MIDITimeStamp timeStamp) : offset(timeStamp) {
    if (bytes.empty()) return;
    const MIDIByte first = bytes.front();
    if (TWMIDISystemCommand::fromRawValue(first)) {
        data = bytes;
    } else if (first >= 0x80 && first <= 0xEF) {
        data.reserve(bytes.size());
        data.push_back(first);
        // Clearing the top bit keeps a data byte from being taken for a status: a velocity of 200
        // (0xC8) becomes 72 (0x48).
        for (std::size_t i = 1; i < bytes.size(); ++i) data.push_back(bytes[i] & 0x7F);
    } else if (const auto meta = TWMIDIMetaEventType::fromRawValue(first); meta && !platform::isRenderThread()) {
        TWLog("is meta event " + meta->description(), TWLogOptions{.log = &OSLog::midi()});
    }
}

std::optional<TWMIDIEvent> TWMIDIEvent::fromFileChunkEvent(const TWMIDIFileChunkEvent& chunkEvent) {
    auto bytes = chunkEvent.statusAndEventBytes();
    if (bytes.empty() || bytes.front() == 0xFF) return std::nullopt;
    if (bytes.front() == 0xF0 && bytes.size() > 1) {
        // A file stores 0xF0, the length, the rest of the message: the message goes on without
        // the length field, as it would be sent.
        const auto [count, length] = MIDIVariableLengthQuantity::read(std::span(bytes).subspan(1));
        // Both ends are clamped to the bytes at hand, so a length larger than the event cannot
        // reach past it. For F0 05 7E 7F 09 01 F7 the length field takes 1 byte, start is 2 and
        // end is 7, and the message becomes F0 7E 7F 09 01 F7.
        const auto start = std::min<std::size_t>(1 + static_cast<std::size_t>(count), bytes.size());
        const auto end = start + std::min<std::size_t>(length, bytes.size() - start);
        // The tail goes first, because erasing the length field would shift the bytes that end
        // counts.
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
        bytes.erase(bytes.begin() + 1, bytes.begin() + static_cast<std::ptrdiff_t>(start));
    }
    TWMIDIEvent event(bytes, 0);
    event.positionInBeats = chunkEvent.positionInBeats();
    return event;
}

// The channel is added, not masked: 2 gives 0x92, while 16 would give 0xA0, another kind of
// message, so callers must keep it within 0 … 15.
TWMIDIEvent TWMIDIEvent::noteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel) {
    return TWMIDIEvent({static_cast<MIDIByte>(0x90 + channel), noteNumber, velocity}, 0);
}

TWMIDIEvent TWMIDIEvent::noteOff(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel) {
    return TWMIDIEvent({static_cast<MIDIByte>(0x80 + channel), noteNumber, velocity}, 0);
}

TWMIDIEvent TWMIDIEvent::controllerChange(MIDIByte controller, MIDIByte value, MIDIByte channel) {
    return TWMIDIEvent({static_cast<MIDIByte>(0xB0 + channel), controller, value}, 0);
}

TWMIDIEvent TWMIDIEvent::programChange(MIDIByte program, MIDIByte channel) {
    return TWMIDIEvent({static_cast<MIDIByte>(0xC0 + channel), program}, 0);
}

TWMIDIEvent TWMIDIEvent::fromPacket(const platform::MIDIPacket& packet) {
    TWMIDIEvent event;
    event.offset = packet.timeStamp;
    const MIDIByte* d = packet.data;
    if (packet.length == 0) return event;
    const MIDIByte x0 = d[0];
    // Never more bytes than the packet holds.
    const auto take = [&](std::size_t count) { event.data.assign(d, d + std::min<std::size_t>(count, packet.length)); };
    if (x0 < 0xF0) {
        take(3);
    } else if (x0 == 0xF1 || x0 == 0xF3) {
        take(2);
    } else if (x0 == 0xF2) {
        take(3);
    } else if (x0 == 0xF0) {
        // Only the first 256 bytes are searched for the closing 0xF7, which is kept in the event.
        const std::size_t length = std::min<std::size_t>(packet.length, 256);
        const MIDIByte* end = std::find(d, d + length, MIDIByte(0xF7));
        if (end != d + length) event.data.assign(d, end + 1);
    } else if (x0 != 0xF7 && x0 != 0xF4 && x0 != 0xF5 && x0 != 0xF9 && x0 != 0xFD) {
        event.data = {x0};
    }
    return event;
}

std::vector<TWMIDIEvent> TWMIDIEvent::midiEventsFrom(const platform::MIDIPacketList* list) {
    std::vector<TWMIDIEvent> events;
    if (!list) return events;
    const platform::MIDIPacket* packet = list->packet;
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = platform::MIDIPacketNext(packet))
        events.push_back(fromPacket(*packet));
    return events;
}

std::vector<TWMIDIEvent> TWMIDIEvent::generateFrom(const std::vector<MIDIByte>& bluetoothData) {
    std::vector<TWMIDIEvent> events;
    if (bluetoothData.size() < 3 || !(bluetoothData[1] & 0x80)) return events;
    MIDIByte runningStatus = 0;
    // False at first, as the first time stamp sits at index 1, before the loop starts.
    bool timeStampNext = false;
    std::vector<MIDIByte> message;
    std::vector<std::vector<MIDIByte>> messages;
    for (std::size_t i = 2; i < bluetoothData.size(); ++i) {
        const MIDIByte byte = bluetoothData[i];
        if (byte & 0x80) {
            // A byte with its top bit set right after a finished message is a time stamp; the next
            // such byte is the status. In 80 80 90 3C 64 81 80 3C 00 the 81 is skipped and the 80
            // after it starts a note-off.
            if (timeStampNext) {
                timeStampNext = false;
                continue;
            }
            runningStatus = byte;
            message.push_back(byte);
        } else {
            // Running status: a message that opens with a data byte borrows the last status, so 90
            // 3C 64 3E 64 gives 90 3C 64 and 90 3E 64.
            if (message.empty()) message.push_back(runningStatus);
            message.push_back(byte);
        }
        const bool complete = (runningStatus != 0xF0 && message.size() == 3) || byte == 0xF7;
        if (complete) {
            messages.push_back(std::move(message));
            message.clear();
            timeStampNext = true;
        }
    }
    for (const auto& bytes : messages) events.emplace_back(bytes, 0);
    return events;
}

std::optional<TWMIDIStatus> TWMIDIEvent::status() const {
    if (data.empty()) return std::nullopt;
    return TWMIDIStatus::fromByte(data.front());
}

std::optional<MIDIByte> TWMIDIEvent::channel() const {
    if (data.empty() || data.front() < 0x80 || data.front() > 0xEF) return std::nullopt;
    return static_cast<MIDIByte>(data.front() & 0x0F);
}

std::optional<TWMIDISystemCommand> TWMIDIEvent::command() const {
    if (data.empty() || data.front() == 0xFF) return std::nullopt;
    return TWMIDISystemCommand::fromRawValue(data.front());
}

std::optional<MIDIByte> TWMIDIEvent::noteNumber() const {
    const auto kind = TWMIDIStatusType::from(data.empty() ? 0 : data.front());
    if (!kind || data.size() < 2) return std::nullopt;
    if (*kind != TWMIDIStatusType::noteOn && *kind != TWMIDIStatusType::noteOff) return std::nullopt;
    return data[1];
}

std::optional<MIDIWord> TWMIDIEvent::pitchbendAmount() const {
    const auto kind = TWMIDIStatusType::from(data.empty() ? 0 : data.front());
    if (!kind || *kind != TWMIDIStatusType::pitchWheel || data.size() < 3) return std::nullopt;
    // The low seven bits come first: 0 and 64 give the centre 8192, 127 and 127 the top 16383.
    return static_cast<MIDIWord>(data[1] + 128 * data[2]);
}

std::vector<std::vector<MIDIByte>> TWMIDIEvent::internalPackets() const {
    std::vector<std::vector<MIDIByte>> packets;
    // 300 bytes give lists of 256 and 44; the bound includes the size, so empty data still gives
    // one empty list.
    for (std::size_t start = 0; start <= data.size(); start += 256) {
        const std::size_t end = std::min(data.size(), start + 256);
        packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(start),
                             data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return packets;
}

std::string TWMIDIEvent::description() const {
    std::string list = "[";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(data[i]);
    }
    list += "]";
    if (!data.empty()) {
        if (const auto value = TWMIDIStatus::fromByte(data.front())) return value->description() + " - " + list;
        if (const auto value = command()) return value->description() + " - " + list;
    }
    // command() gives none for 0xFF, so data that starts with it gets this far and can be read as
    // a meta event.
    if (const auto meta = TWMIDIMetaEvent::fromData(data)) return meta->description() + " - " + list;
    return "Unhandled event " + list;
}

std::string TWMIDINoteData::description() const {
    return "note: " + std::to_string(noteNumber) + "\nvelocity: " + std::to_string(velocity) +
           "\nchannel: " + std::to_string(channel) + "\nduration: " + platform::numberText(duration.beats) +
           "\nposition: " + platform::numberText(position.beats);
}
