#pragma once
// Turns the packets of one input into MIDI events. Each input (port or virtual destination) has
// its own parser, so a system-exclusive message that spans packets is collected per input and
// can never blank another input's MIDI.
//
// Bytes are read as a MIDI 1.0 stream, continued across the input's packets: a channel status
// runs on (running status) until another status byte other than a real-time one; system common
// messages and system exclusive clear it. Real-time bytes are delivered where they fall, even
// inside a message, and change nothing. Data bytes without a status and undefined system bytes
// (0xF4, 0xF5, 0xF9, 0xFD) are skipped; a message cut off by a packet's end is completed by the
// next packet's data bytes. Channel and system common messages are built through TWMIDIEvent's
// general constructor with offset 0; real-time bytes and system-exclusive messages carry the
// packet's time stamp.
//
// System exclusive: 0xF0 starts collecting; bytes are collected across packets until 0xF7,
// which gives one event [0xF0 … 0xF7] stamped with the packet holding the 0xF7, and parsing goes
// on after it. While collecting, a real-time byte is delivered as its own event, and any other
// status byte abandons the message and is parsed as usual. A message longer than
// kMaxSysExBytes is abandoned. The 0xF7 of an abandoned message gives no event; any other 0xF7
// without a beginning gives an empty one.
//
// A parser is used by one thread at a time (the input's receive thread).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"

class TWMIDIPacketParser {
public:
    static constexpr std::size_t kMaxSysExBytes = 65536;

    /// `collecting`, when given, counts the parsers sharing it that are collecting now.
    explicit TWMIDIPacketParser(std::shared_ptr<std::atomic<int>> collecting = nullptr);
    /// A parser that goes while collecting no longer counts as collecting.
    ~TWMIDIPacketParser();
    TWMIDIPacketParser(const TWMIDIPacketParser&) = delete;
    TWMIDIPacketParser& operator=(const TWMIDIPacketParser&) = delete;

    /// Calls `yield` with each event of the packet, in order, before parsing on.
    void parse(const platform::MIDIPacket& packet, const std::function<void(TWMIDIEvent&&)>& yield);
    /// The packet's events.
    std::vector<TWMIDIEvent> events(const platform::MIDIPacket& packet);

    bool isReceivingSysEx() const { return receiving_.load(std::memory_order_relaxed); }
    /// The bytes collected so far (kept after the message ends, until the next one starts).
    const std::vector<MIDIByte>& incomingSysEx() const { return incoming_; }

    /// Logs "Starting to receive SysEx" and starts collecting with `bytes`.
    void startReceivingSysEx(std::vector<MIDIByte> bytes);
    /// Logs "Done receiving SysEx" and stops collecting.
    void stopReceivingSysEx();

private:
    std::shared_ptr<std::atomic<int>> collecting_;
    std::atomic<bool> receiving_{false};
    std::vector<MIDIByte> incoming_;
    // The message being read: its status (0: none), the data bytes it takes and those read.
    MIDIByte status_ = 0;
    std::uint8_t expected_ = 0;
    std::uint8_t have_ = 0;
    MIDIByte data_[2] = {0, 0};
    // A system-exclusive message was abandoned: its 0xF7, when it comes, ends nothing.
    bool abandoned_ = false;
};
