#pragma once
// The variable-length numbers, meta events and system-exclusive messages of standard MIDI files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIStatus.hpp"

/// A variable-length number of the file format: seven bits a byte, high bit set on every byte
/// but the last.
struct MIDIVariableLengthQuantity {
    using Result = std::pair<std::int64_t, std::uint32_t>; // byte count, value

    std::vector<MIDIByte> data;
    Result vlqResult{0, 0};

    /// Reads from the first byte until one with bit 7 clear, or to the end of the bytes (a run
    /// that never ends counts as complete). The value keeps its low 32 bits. At least one byte.
    static Result read(std::span<const MIDIByte> bytes);
    /// None for no bytes.
    static std::optional<MIDIVariableLengthQuantity> fromBytes(std::span<const MIDIByte> bytes);

    std::int64_t length() const { return vlqResult.first; }
    std::uint32_t quantity() const { return vlqResult.second; }
};

/// The meta-event types; the raw value is the type byte after 0xFF.
class TWMIDIMetaEventType {
public:
    enum Value : MIDIByte {
        sequenceNumber = 0x00,
        textEvent = 0x01,
        copyright = 0x02,
        trackName = 0x03,
        instrumentName = 0x04,
        lyric = 0x05,
        marker = 0x06,
        cuePoint = 0x07,
        programName = 0x08,
        devicePortName = 0x09,
        metaEvent10 = 0x0A,
        metaEvent12 = 0x0C,
        channelPrefix = 0x20,
        midiPort = 0x21,
        endOfTrack = 0x2F,
        setTempo = 0x51,
        smtpeOffset = 0x54,
        timeSignature = 0x58,
        keySignature = 0x59,
        sequencerSpecificMetaEvent = 0x7F,
    };

    constexpr TWMIDIMetaEventType(Value value) : value_(value) {}
    /// None for 0x0B and every byte not listed.
    static std::optional<TWMIDIMetaEventType> fromRawValue(int rawValue);

    constexpr Value value() const { return value_; }
    constexpr MIDIByte rawValue() const { return value_; }
    std::string description() const;
    friend constexpr bool operator==(TWMIDIMetaEventType, TWMIDIMetaEventType) = default;

private:
    Value value_;
};

/// A meta event: 0xFF, the type byte, the payload length as a variable-length number, the
/// payload. A meta event cut short by the end of its track holds the bytes there were and keeps
/// its declared length.
class TWMIDIMetaEvent : public TWMIDIMessage {
public:
    /// From the bytes of a meta event on (more may follow): none unless there are three bytes or
    /// more, starting with 0xFF and a known type.
    static std::optional<TWMIDIMetaEvent> fromData(std::span<const MIDIByte> bytes);

    std::optional<double> positionInBeats;
    std::vector<MIDIByte> data;
    TWMIDIMetaEventType type = TWMIDIMetaEventType::sequenceNumber;
    /// The payload length the event declares.
    std::int64_t length = 0;

    /// The payload bytes present (at most `length`, never the event's own header bytes).
    std::span<const MIDIByte> payload() const;
    /// The payload as UTF-8 text; none when it is not valid UTF-8.
    std::optional<std::string> name() const;

    std::vector<MIDIByte> messageData() const override { return data; }
    /// "Track Name 5 bytes long - Piano"; "Set Tempo 3 bytes long " (texts only for the name types).
    std::string description() const override;

private:
    std::size_t headerLength_ = 0; // 0xFF, type, length field
};

/// A system-exclusive message of a file: 0xF0, the length as a variable-length number, the
/// message bytes.
class MIDISysExMessage : public TWMIDIMessage {
public:
    /// From the bytes of a file event from its status byte on (more may follow): none unless
    /// there are three bytes or more starting with 0xF0.
    static std::optional<MIDISysExMessage> fromBytes(std::span<const MIDIByte> bytes);

    std::vector<MIDIByte> data;
    /// The number of message bytes the length field gives.
    std::int64_t length = 0;

    std::vector<MIDIByte> messageData() const override { return data; }
    /// "MIDI SysEx message 3 bytes long".
    std::string description() const override;
};
