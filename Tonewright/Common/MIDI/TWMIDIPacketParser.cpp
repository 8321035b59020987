#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"

#include <utility>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

bool isRealTime(MIDIByte byte) {
    return byte == 0xF8 || byte == 0xFA || byte == 0xFB || byte == 0xFC || byte == 0xFE || byte == 0xFF;
}

/// Data bytes a status byte takes; 0 for those that take none or are undefined.
std::uint8_t dataBytesAfter(MIDIByte status) {
    if (status >= 0x80 && status < 0xF0) return (status >= 0xC0 && status < 0xE0) ? 1 : 2;
    if (status == 0xF1 || status == 0xF3) return 1;
    if (status == 0xF2) return 2;
    return 0;
}

} // namespace

TWMIDIPacketParser::TWMIDIPacketParser(std::shared_ptr<std::atomic<int>> collecting)
    : collecting_(std::move(collecting)) {}

TWMIDIPacketParser::~TWMIDIPacketParser() {
    if (receiving_.load(std::memory_order_relaxed) && collecting_) collecting_->fetch_sub(1);
}

void TWMIDIPacketParser::startReceivingSysEx(std::vector<MIDIByte> bytes) {
    TWLog("Starting to receive SysEx", TWLogOptions{.log = &OSLog::midi()});
    incoming_ = std::move(bytes);
    if (!receiving_.exchange(true, std::memory_order_relaxed) && collecting_) collecting_->fetch_add(1);
}

void TWMIDIPacketParser::stopReceivingSysEx() {
    TWLog("Done receiving SysEx", TWLogOptions{.log = &OSLog::midi()});
    if (receiving_.exchange(false, std::memory_order_relaxed) && collecting_) collecting_->fetch_sub(1);
}

void TWMIDIPacketParser::parse(const platform::MIDIPacket& packet, const std::function<void(TWMIDIEvent&&)>& yield) {
    const MIDIByte* bytes = packet.data;
    const std::size_t length = packet.length;
    const MIDITimeStamp stamp = packet.timeStamp;
    std::size_t position = 0;
    while (position < length) {
        if (isReceivingSysEx()) {
            const MIDIByte byte = bytes[position];
            if (byte == 0xF7) {
                incoming_.push_back(byte);
                ++position;
                TWMIDIEvent event(incoming_, stamp);
                stopReceivingSysEx();
                yield(std::move(event));
            } else if (byte >= 0xF8) {
                ++position;
                if (isRealTime(byte)) yield(TWMIDIEvent({byte}, stamp));
            } else if (byte >= 0x80) {
                stopReceivingSysEx(); // abandoned; the status byte is parsed below
                abandoned_ = true;
            } else if (incoming_.size() >= kMaxSysExBytes) {
                TWLog("SysEx message longer than", kMaxSysExBytes, "bytes abandoned",
                      TWLogOptions{.log = &OSLog::midi()});
                stopReceivingSysEx(); // the remaining data bytes are skipped below
                abandoned_ = true;
            } else {
                incoming_.push_back(byte);
                ++position;
            }
            continue;
        }

        const MIDIByte byte = bytes[position++];
        if (byte >= 0xF8) {
            // Real-time bytes may fall anywhere, even inside a message, and leave its state alone.
            if (isRealTime(byte)) yield(TWMIDIEvent({byte}, stamp));
            continue;
        }
        if (byte < 0x80) {
            if (expected_ == 0) continue; // data without a status
            data_[have_++] = byte;
            if (have_ < expected_) continue;
            std::vector<MIDIByte> message{status_, data_[0]};
            if (expected_ == 2) message.push_back(data_[1]);
            have_ = 0;
            // A channel status runs on over the next data bytes; a system common one does not.
            if (status_ >= 0xF0) status_ = expected_ = 0;
            yield(TWMIDIEvent(message, 0));
            continue;
        }
        status_ = byte;
        have_ = 0;
        expected_ = dataBytesAfter(byte);
        if (byte == 0xF0) {
            status_ = 0;
            abandoned_ = false;
            startReceivingSysEx({byte});
        } else if (byte == 0xF7) {
            status_ = 0;
            // The end of an abandoned message ends nothing; an end without a beginning is an event.
            if (!std::exchange(abandoned_, false)) yield(TWMIDIEvent({}, stamp));
        } else if (byte == 0xF6) {
            status_ = 0;
            yield(TWMIDIEvent({byte}, stamp));
        } else if (expected_ == 0) {
            status_ = 0; // an undefined system common byte
        }
    }
}

std::vector<TWMIDIEvent> TWMIDIPacketParser::events(const platform::MIDIPacket& packet) {
    std::vector<TWMIDIEvent> result;
    parse(packet, [&](TWMIDIEvent&& event) { result.push_back(std::move(event)); });
    return result;
}
