/*
 * Decodes the variable-length numbers of MIDI files and the two kinds of event whose size depends
 * on them, meta events and system-exclusive messages. Both factories check the first byte, read
 * the length field, and copy the header and payload out of a span that may run on into later
 * events. The declared length is kept beside the copied bytes, and the two disagree when the input
 * ends early.
 */
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIMetaEvent.hpp"

#include <algorithm>

MIDIVariableLengthQuantity::Result MIDIVariableLengthQuantity::read(std::span<const MIDIByte> bytes) {
    if (bytes.empty()) return {0, 0};
    // Each further byte moves the value up seven bits: 81 48 gives 1 * 128 + 72 = 200 with a count
    // of 2. Beyond 32 bits the high bits drop out, while the count still covers every byte read.
    std::uint32_t value = bytes[0] & 0x7F;
    std::size_t count = 1;
    // The size test stops a run whose last byte still has its high bit set, so count never exceeds
    // the number of bytes given.
    while ((bytes[count - 1] & 0x80) && count < bytes.size()) {
        value = (value << 7) | (bytes[count] & 0x7F);
        ++count;
    }
    return {static_cast<std::int64_t>(count), value};
}

std::optional<MIDIVariableLengthQuantity> MIDIVariableLengthQuantity::fromBytes(std::span<const MIDIByte> bytes) {
    if (bytes.empty()) return std::nullopt;
    MIDIVariableLengthQuantity quantity;
    quantity.vlqResult = read(bytes);
    // Keeps just the bytes that belong to the number; what follows them in the input is left out.
    quantity.data.assign(bytes.begin(), bytes.begin() + quantity.vlqResult.first);
    return quantity;
}

std::optional<TWMIDIMetaEventType> TWMIDIMetaEventType::fromRawValue(int raw) {
    // A new type must be added here as well as to the enum and to description. Until then
    // fromRawValue returns none for it, and the track reader does not take it as a meta event.
    switch (raw) {
    case sequenceNumber: case textEvent: case copyright: case trackName: case instrumentName: case lyric:
    case marker: case cuePoint: case programName: case devicePortName: case metaEvent10: case metaEvent12:
    case channelPrefix: case midiPort: case endOfTrack: case setTempo: case smtpeOffset: case timeSignature:
    case keySignature: case sequencerSpecificMetaEvent:
        return TWMIDIMetaEventType(static_cast<Value>(raw));
    default:
        return std::nullopt;
    }
}

std::string TWMIDIMetaEventType::description() const {
    switch (value_) {
    case sequenceNumber: return "Sequence Number";
    case textEvent: return "Text Event";
    case copyright: return "Copyright";
    case trackName: return "Track Name";
    case instrumentName: return "Instrument Name";
    case lyric: return "Lyric";
    case marker: return "Marker";
    case cuePoint: return "Cue Point";
    case programName: return "Program Name";
    case devicePortName: return "Device (Port) Name";
    case metaEvent10: return "Meta Event 10";
    case metaEvent12: return "Meta Event 12";
    case channelPrefix: return "Channel Prefix";
    case midiPort: return "MIDI Port";
    case endOfTrack: return "End of Track";
    case setTempo: return "Set Tempo";
    case smtpeOffset: return "SMPTE Offset";
    case timeSignature: return "Time Signature";
    case keySignature: return "Key Signature";
    case sequencerSpecificMetaEvent: return "Sequence Specific";
    }
    return {};
}

namespace {

/// The first `count` bytes, or all of them when there are fewer.
std::vector<MIDIByte> leadingBytes(std::span<const MIDIByte> bytes, std::uint64_t count) {
    // Compared in 64 bits before narrowing, so a huge declared length is cut to the bytes present.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size()));
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::optional<std::string> utf8Text(std::span<const MIDIByte> bytes) {
    return MIDIHelper::convertToASCII(std::vector<MIDIByte>(bytes.begin(), bytes.end()));
}

} // namespace

std::optional<TWMIDIMetaEvent> TWMIDIMetaEvent::fromData(std::span<const MIDIByte> bytes) {
    if (bytes.size() < 3 || bytes[0] != 0xFF) return std::nullopt;
    const auto type = TWMIDIMetaEventType::fromRawValue(bytes[1]);
    if (!type) return std::nullopt;
    const auto [count, length] = MIDIVariableLengthQuantity::read(bytes.subspan(2));
    TWMIDIMetaEvent event;
    event.type = *type;
    event.length = length;
    // FF 03 05 followed by five letters has a one-byte length field, so the header is 3 bytes and
    // data holds 8. The position is not known here and stays unset for the caller to fill in.
    event.headerLength_ = static_cast<std::size_t>(2 + count);
    event.data = leadingBytes(bytes, 2 + static_cast<std::uint64_t>(count) + length);
    return event;
}

// Takes the payload from the end of data. If FF 03 05 is followed by just two letters, five bytes
// are present, the header takes three, and the last two are returned although length says 5. Both
// subtractions are on capped values, so neither can wrap.
std::span<const MIDIByte> TWMIDIMetaEvent::payload() const {
    const std::span<const MIDIByte> all(data);
    const std::size_t start = std::min(headerLength_, all.size());
    const std::size_t count = std::min<std::size_t>(all.size() - start, static_cast<std::size_t>(length));
    // Counting from the end also works for a complete event filled in by hand, whose headerLength_
    // is still 0: the last `length` bytes are its payload.
    return all.subspan(all.size() - count);
}

std::optional<std::string> TWMIDIMetaEvent::name() const { return utf8Text(payload()); }

std::string TWMIDIMetaEvent::description() const {
    // Prints the declared length, which can be more than the bytes held.
    std::string text = type.description() + " " + std::to_string(length) + " bytes long ";
    switch (type.value()) {
    case TWMIDIMetaEventType::trackName:
    case TWMIDIMetaEventType::instrumentName:
    case TWMIDIMetaEventType::programName:
    case TWMIDIMetaEventType::devicePortName:
    case TWMIDIMetaEventType::metaEvent10:
    case TWMIDIMetaEventType::metaEvent12:
        // A name that is not valid UTF-8 is shown as empty text after the dash.
        text += "- " + name().value_or("");
        break;
    default:
        break;
    }
    return text;
}

std::optional<MIDISysExMessage> MIDISysExMessage::fromBytes(std::span<const MIDIByte> bytes) {
    if (bytes.size() < 3 || bytes[0] != 0xF0) return std::nullopt;
    const auto [count, length] = MIDIVariableLengthQuantity::read(bytes.subspan(1));
    MIDISysExMessage message;
    message.length = length;
    // data keeps the length field: F0 03 7E 09 F7 is stored as all five bytes with a length of 3.
    // Code that sends the message on must leave that field out.
    message.data = leadingBytes(bytes, 1 + static_cast<std::uint64_t>(count) + length);
    return message;
}

std::string MIDISysExMessage::description() const {
    return "MIDI SysEx message " + std::to_string(length) + " bytes long";
}
