#pragma once
// MIDI status bytes: the seven channel-voice kinds, the twelve system commands, the named
// controller numbers, and the status byte value itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using MIDIByte = std::uint8_t;
using MIDIWord = std::uint16_t;

/// Anything that carries MIDI bytes and can describe itself. The bytes are `messageData()`, as
/// events keep theirs in a field named `data`.
class TWMIDIMessage {
public:
    virtual ~TWMIDIMessage() = default;
    virtual std::vector<MIDIByte> messageData() const = 0;
    virtual std::string description() const = 0;
};

/// The kind of a channel-voice status; the raw value is the status byte's high four bits.
class TWMIDIStatusType {
public:
    enum Value : std::uint8_t {
        noteOff = 8,
        noteOn = 9,
        polyphonicAftertouch = 10,
        controllerChange = 11,
        programChange = 12,
        channelAftertouch = 13,
        pitchWheel = 14,
    };

    constexpr TWMIDIStatusType(Value value) : value_(value) {}
    /// 8 … 14; anything else gives none.
    static std::optional<TWMIDIStatusType> fromRawValue(int rawValue);
    /// The type of a byte 0x80 … 0xEF; none for data bytes and system bytes.
    static std::optional<TWMIDIStatusType> from(MIDIByte byte);

    constexpr Value value() const { return value_; }
    constexpr int rawValue() const { return value_; }
    /// The length of a whole message: 2 for program change and channel aftertouch, else 3.
    int length() const;
    std::string description() const;

    friend constexpr bool operator==(TWMIDIStatusType, TWMIDIStatusType) = default;

private:
    Value value_;
};

/// A system command; the raw value is its status byte. `continue` is spelled `continueCommand`.
class TWMIDISystemCommand : public TWMIDIMessage {
public:
    enum Value : std::uint8_t {
        sysEx = 0xF0,
        timeCodeQuarterFrame = 0xF1,
        songPosition = 0xF2,
        songSelect = 0xF3,
        tuneRequest = 0xF6,
        sysExEnd = 0xF7,
        clock = 0xF8,
        start = 0xFA,
        continueCommand = 0xFB,
        stop = 0xFC,
        activeSensing = 0xFE,
        sysReset = 0xFF,
    };

    constexpr TWMIDISystemCommand(Value value) : value_(value) {}
    /// None for 0x00 … 0xEF, 0xF4, 0xF5, 0xF9 and 0xFD.
    static std::optional<TWMIDISystemCommand> fromRawValue(int rawValue);

    constexpr Value value() const { return value_; }
    constexpr MIDIByte rawValue() const { return value_; }
    constexpr MIDIByte byte() const { return value_; }
    std::vector<MIDIByte> messageData() const override { return {value_}; }
    std::string description() const override;

    friend constexpr bool operator==(const TWMIDISystemCommand& a, const TWMIDISystemCommand& b) {
        return a.value_ == b.value_;
    }

private:
    Value value_;
};

enum class TWMIDISystemCommandType { systemRealtime, systemCommon, systemExclusive };

/// Named controller numbers; the raw value is the controller number.
enum class TWMIDIControl : MIDIByte {
    modulationWheel = 1, breathControl = 2, footControl = 4, portamento = 5, dataEntry = 6, mainVolume = 7,
    balance = 8, pan = 10, expression = 11, damperOnOff = 64, portamentoOnOff = 65, sustenutoOnOff = 66,
    softPedalOnOff = 67, soundVariation = 70, resonance = 71, releaseTime = 72, attackTime = 73, cutoff = 74,
    soundControl6 = 75, soundControl7 = 76, soundControl8 = 77, soundControl9 = 78, soundControl10 = 79,
    gpButton1 = 80, gpButton2 = 81, gpButton3 = 82, gpButton4 = 83, reverbLevel = 91, tremoloLevel = 92,
    chorusLevel = 93, celesteLevel = 94, phaserLevel = 95, dataEntryPlus = 96, dataEntryMinus = 97, NrpnLsb = 98,
    NrpnMsb = 99, RpnLsb = 100, RpnMsb = 101, allSoundsOff = 120, allControllersOff = 121, localControlOnOff = 122,
    allNotesOff = 123, omniModeOff = 124, omniModeOn = 125, monoOperation = 126, polyOperation = 127, cc0 = 0,
    cc3 = 3, cc9 = 9, cc12 = 12, cc13 = 13, cc14 = 14, cc15 = 15, cc16 = 16, cc17 = 17, cc18 = 18, cc19 = 19,
    cc20 = 20, cc21 = 21, cc22 = 22, cc23 = 23, cc24 = 24, cc25 = 25, cc26 = 26, cc27 = 27, cc28 = 28, cc29 = 29,
    cc30 = 30, cc31 = 31, cc32 = 32, modulationWheelLsb = 33, breathControllerLsb = 34, footControlLsb = 36,
    portamentoLsb = 37, dataEntryLsb = 38, mainVolumeLsb = 39, balanceLsb = 40, panLsb = 42, expressionLsb = 43,
    effectControl1Lsb = 44, effectControl2Lsb = 45,
};

namespace tw {
/// The control of a controller number; none for numbers without a case.
std::optional<TWMIDIControl> midiControl(int rawValue);
} // namespace tw

/// How a standard MIDI file's time division is read.
enum class MIDITimeFormat { ticksPerBeat = 0, framesPerSecond = 1 };

/// A status byte. Made from a byte it holds 0x80 … 0xEF; made from a command, that command's byte.
class TWMIDIStatus : public TWMIDIMessage {
public:
    /// None unless the byte is 0x80 … 0xEF.
    static std::optional<TWMIDIStatus> fromByte(MIDIByte byte);
    /// type × 16 + channel (channels 0 … 15).
    TWMIDIStatus(TWMIDIStatusType type, MIDIByte channel);
    explicit TWMIDIStatus(TWMIDISystemCommand command);

    MIDIByte byte = 0;

    std::optional<TWMIDIStatusType> type() const { return TWMIDIStatusType::from(byte); }
    /// The low four bits, also of a system byte.
    MIDIByte channel() const { return byte & 0x0F; }
    /// The type's message length, 0 without a type.
    int length() const;
    std::vector<MIDIByte> messageData() const override { return {byte}; }
    std::string description() const override;

private:
    struct Raw {};
    TWMIDIStatus(Raw, MIDIByte value) : byte(value) {}
};

// Byte utilities.
namespace tw {
/// The high four bits.
constexpr MIDIByte highBit(MIDIByte byte) { return byte >> 4; }
/// The low four bits.
constexpr MIDIByte lowBit(MIDIByte byte) { return byte & 0x0F; }
/// "0x0A".
std::string hex(MIDIByte byte);
/// "07A120".
std::string hexString(const std::vector<MIDIByte>& bytes);
/// The bytes as a big-endian unsigned number; none when empty or above 63 bits.
std::optional<std::int64_t> integerValue(const std::vector<MIDIByte>& bytes);
} // namespace tw

class MIDIHelper {
public:
    MIDIHelper() = delete;
    static std::uint32_t convertTo32Bit(MIDIByte msb, MIDIByte data1, MIDIByte data2, MIDIByte lsb);
    static MIDIWord convertTo16Bit(MIDIByte msb, MIDIByte lsb);
    /// The decimal text of every byte, without separators.
    static std::string convertToString(const std::vector<MIDIByte>& bytes);
    /// The bytes as UTF-8 text; none when they are not valid UTF-8.
    static std::optional<std::string> convertToASCII(const std::vector<MIDIByte>& bytes);
};
