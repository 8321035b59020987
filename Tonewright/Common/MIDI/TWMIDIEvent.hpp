#pragma once
// MIDI events: the value that travels from the input parser through transformers to listeners.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIStatus.hpp"
#include "Tonewright/Common/Sequencing/TWDuration.hpp"

namespace platform {
struct MIDIPacket;
struct MIDIPacketList;
} // namespace platform

struct TWMIDIFileChunkEvent;

using MIDITimeStamp = std::uint64_t;

/// One MIDI message (status byte first; may be empty), with its place in a sequence and the
/// time stamp of the packet it came from.
class TWMIDIEvent : public TWMIDIMessage {
public:
    std::vector<MIDIByte> data;
    std::optional<double> positionInBeats;
    MIDITimeStamp offset = 0;

    TWMIDIEvent() = default;
    /// The general constructor. A channel status keeps every byte, the data bytes with their top
    /// bit cleared; a system command keeps the bytes unchanged; anything else (empty bytes, a
    /// data byte first, 0xF4, 0xF5, 0xF9, 0xFD) gives empty data; a first byte that is a meta
    /// event's type byte logs "is meta event " and the type.
    TWMIDIEvent(const std::vector<MIDIByte>& bytes, MIDITimeStamp offset);

    /// [0x90 + channel, note, velocity] (channels 0 … 15), through the general constructor.
    static TWMIDIEvent noteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel);
    static TWMIDIEvent noteOff(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel);
    static TWMIDIEvent controllerChange(MIDIByte controller, MIDIByte value, MIDIByte channel);
    static TWMIDIEvent programChange(MIDIByte program, MIDIByte channel);

    /// The first message of a packet, bytes unchanged, offset = the packet's time stamp. A
    /// system-exclusive packet gives its bytes through the first 0xF7, or empty data when it
    /// holds none.
    static TWMIDIEvent fromPacket(const platform::MIDIPacket& packet);
    /// A track event of a standard MIDI file (its running status, if any, then its bytes), placed
    /// in beats when the file counts ticks per beat; none for a meta event or no bytes.
    static std::optional<TWMIDIEvent> fromFileChunkEvent(const TWMIDIFileChunkEvent& chunkEvent);
    /// fromPacket of every packet of the list, in order.
    static std::vector<TWMIDIEvent> midiEventsFrom(const platform::MIDIPacketList* list);
    /// The messages of one Bluetooth LE MIDI packet (header byte, time-stamp byte, messages).
    static std::vector<TWMIDIEvent> generateFrom(const std::vector<MIDIByte>& bluetoothData);

    /// Of a first byte 0x80 … 0xEF.
    std::optional<TWMIDIStatus> status() const;
    std::optional<MIDIByte> channel() const;
    /// The system command of the first byte; none for 0xFF (a meta event in a file).
    std::optional<TWMIDISystemCommand> command() const;
    /// Of a note-on or note-off with at least two bytes.
    std::optional<MIDIByte> noteNumber() const;
    /// data[1] + 128 × data[2] of a pitch-wheel message with at least three bytes.
    std::optional<MIDIWord> pitchbendAmount() const;
    int length() const { return static_cast<int>(data.size()); }
    /// The bytes in lists of at most 256, starting at 0, 256, 512 … up to the byte count.
    std::vector<std::vector<MIDIByte>> internalPackets() const;

    std::vector<MIDIByte> messageData() const override { return data; }
    std::string description() const override;

    friend bool operator==(const TWMIDIEvent& a, const TWMIDIEvent& b) {
        return a.data == b.data && a.positionInBeats == b.positionInBeats && a.offset == b.offset;
    }
};

/// One note of a sequence. Equal notes have equal numbers, velocities, channels and beats.
struct TWMIDINoteData {
    MIDIByte noteNumber = 0;
    MIDIByte velocity = 0;
    MIDIByte channel = 0;
    TWDuration duration;
    TWDuration position;

    std::string description() const;
    friend bool operator==(const TWMIDINoteData&, const TWMIDINoteData&) = default;
};
