/*
 * Sorts MIDI status bytes into channel-voice kinds and system commands, names them, and converts
 * raw bytes to numbers and text. The factories that take a raw number or byte check it before
 * casting to an enumerator and return none for anything else. TWMIDIStatus keeps only the byte and
 * works out its kind, length and description from it on each call. The helpers at the end hold no
 * state.
 */
#include "Tonewright/Common/MIDI/TWMIDIStatus.hpp"

#include <array>
#include <cstdio>

std::optional<TWMIDIStatusType> TWMIDIStatusType::fromRawValue(int rawValue) {
    // A range check is enough because the enumerators run from 8 to 14 without a gap.
    if (rawValue < noteOff || rawValue > pitchWheel) return std::nullopt;
    return TWMIDIStatusType(static_cast<Value>(rawValue));
}

std::optional<TWMIDIStatusType> TWMIDIStatusType::from(MIDIByte byte) {
    if (byte < 0x80 || byte > 0xEF) return std::nullopt;
    return fromRawValue(byte >> 4);
}

int TWMIDIStatusType::length() const { return value_ == programChange || value_ == channelAftertouch ? 2 : 3; }

std::string TWMIDIStatusType::description() const {
    switch (value_) {
    case noteOff: return "Note Off";
    case noteOn: return "Note On";
    case polyphonicAftertouch: return "Polyphonic Aftertouch / Pressure";
    case controllerChange: return "Control Change";
    case programChange: return "Program Change";
    case channelAftertouch: return "Channel Aftertouch / Pressure";
    case pitchWheel: return "Pitch Wheel";
    }
    return {};
}

std::optional<TWMIDISystemCommand> TWMIDISystemCommand::fromRawValue(int rawValue) {
    switch (rawValue) {
    // The commands have gaps, so each is listed; one added to Value must be added here and in
    // description() as well.
    case sysEx: case timeCodeQuarterFrame: case songPosition: case songSelect: case tuneRequest: case sysExEnd:
    case clock: case start: case continueCommand: case stop: case activeSensing: case sysReset:
        return TWMIDISystemCommand(static_cast<Value>(rawValue));
    default: return std::nullopt;
    }
}

std::string TWMIDISystemCommand::description() const {
    switch (value_) {
    case sysEx: return "SysEx Begin";
    case timeCodeQuarterFrame: return "Timecode Quater Frame";
    case songPosition: return "Song Position";
    case songSelect: return "Song Selection";
    case tuneRequest: return "Tune Request";
    case sysExEnd: return "SysEx End";
    case clock: return "Timing Clock";
    case start: return "Start";
    case continueCommand: return "Continue";
    case stop: return "Stop";
    case activeSensing: return "Active Sensing";
    case sysReset: return "System Reset";
    }
    return {};
}

namespace tw {

std::optional<TWMIDIControl> midiControl(int rawValue) {
    if (rawValue < 0 || rawValue > 127) return std::nullopt;
    // These are the numbers without an enumerator in TWMIDIControl. The two lists must change
    // together, or the cast below would yield a control that has no name.
    const bool unnamed = rawValue == 35 || rawValue == 41 || (rawValue >= 46 && rawValue <= 63) || rawValue == 68 ||
                         rawValue == 69 || (rawValue >= 84 && rawValue <= 90) || (rawValue >= 102 && rawValue <= 119);
    if (unnamed) return std::nullopt;
    return static_cast<TWMIDIControl>(rawValue);
}

std::string hex(MIDIByte byte) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%02X", byte);
    return text.data();
}

std::string hexString(const std::vector<MIDIByte>& bytes) {
    std::string text;
    for (MIDIByte byte : bytes) text += hex(byte).substr(2);
    return text;
}

std::optional<std::int64_t> integerValue(const std::vector<MIDIByte>& bytes) {
    if (bytes.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (MIDIByte byte : bytes) {
        // Tested before the shift, so the result stays within 63 bits. The limit is 2^55 - 1:
        // eight bytes starting with 0x80 reach 2^55 after the seventh and give none, while leading
        // zero bytes cost nothing. 07 A1 20 gives 500000.
        if (value > (std::uint64_t(INT64_MAX) >> 8)) return std::nullopt;
        value = (value << 8) | byte;
    }
    return static_cast<std::int64_t>(value);
}

} // namespace tw

std::optional<TWMIDIStatus> TWMIDIStatus::fromByte(MIDIByte byte) {
    if (byte < 0x80 || byte > 0xEF) return std::nullopt;
    return TWMIDIStatus(Raw{}, byte);
}

// Note on (9) and channel 3 give 9 * 16 + 3 = 0x93. The mask keeps the channel from spilling into
// the kind, so channel 16 becomes 0.
TWMIDIStatus::TWMIDIStatus(TWMIDIStatusType type, MIDIByte channel)
    : byte(static_cast<MIDIByte>(type.rawValue() * 16 + (channel & 0x0F))) {}

TWMIDIStatus::TWMIDIStatus(TWMIDISystemCommand command) : byte(command.byte()) {}

int TWMIDIStatus::length() const {
    const auto kind = type();
    // System bytes have no kind, so 0 here means that no length is known, not that the message is
    // empty.
    return kind ? kind->length() : 0;
}

std::string TWMIDIStatus::description() const {
    // Channels are printed from 0, so 0x90 reads "Note On channel 0". The last text is reached
    // when the public byte field has been set to a data byte or an undefined system byte.
    if (const auto kind = type()) return kind->description() + " channel " + std::to_string(channel());
    if (const auto command = TWMIDISystemCommand::fromRawValue(byte)) return "Command: " + command->description();
    return "Invalid message";
}

std::uint32_t MIDIHelper::convertTo32Bit(MIDIByte msb, MIDIByte data1, MIDIByte data2, MIDIByte lsb) {
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (std::uint32_t(msb) << 24) | (std::uint32_t(data1) << 16) | (std::uint32_t(data2) << 8) | lsb;
}

// Joins full eight-bit bytes, not seven-bit data pairs: 0x01 and 0xE0 give 480.
MIDIWord MIDIHelper::convertTo16Bit(MIDIByte msb, MIDIByte lsb) { return static_cast<MIDIWord>(msb * 256 + lsb); }

std::string MIDIHelper::convertToString(const std::vector<MIDIByte>& bytes) {
    std::string text;
    // The text cannot be split back into bytes: {1, 23} and {12, 3} both give "123".
    for (MIDIByte byte : bytes) text += std::to_string(byte);
    return text;
}

std::optional<std::string> MIDIHelper::convertToASCII(const std::vector<MIDIByte>& bytes) {
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const MIDIByte lead = bytes[i];
        int extra = 0;
        std::uint32_t minimum = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // The lead byte sets how many bytes follow, the smallest code that needs this length,
            // and the top bits of the code. C3 A9 starts with 3, and the loop below makes it 3 *
            // 64 + 41 = 233, or U+00E9.
            extra = 1, minimum = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, minimum = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, minimum = 0x10000, code = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // i + extra is the sequence's last index, so a sequence cut off by the end of the input is
        // refused before any read past it.
        if (i + extra >= bytes.size()) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const MIDIByte next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
        i += extra + 1;
    }
    return std::string(bytes.begin(), bytes.end());
}
