#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

bool isRealTime(MIDIByte byte) {
    return byte == 0xF8 || byte == 0xFA || byte == 0xFB || byte == 0xFC || byte == 0xFE || byte == 0xFF;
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
            } else if (incoming_.size() >= kMaxSysExBytes) {
                TWLog("SysEx message longer than", kMaxSysExBytes, "bytes abandoned",
                      TWLogOptions{.log = &OSLog::midi()});
                stopReceivingSysEx(); // the remaining data bytes end the packet below
            } else {
                incoming_.push_back(byte);
                ++position;
            }
            continue;
        }

        const MIDIByte status = bytes[position++];
        auto dataBytes = [&](std::size_t count) -> bool { return position + count <= length; };
        if (status >= 0x80 && status <= 0xEF) {
            const std::size_t count = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
            if (!dataBytes(count)) return;
            std::vector<MIDIByte> message{status, bytes[position]};
            if (count == 2) message.push_back(bytes[position + 1]);
            position += count;
            yield(TWMIDIEvent(message, 0));
        } else if (status == 0xF1 || status == 0xF3) {
            if (!dataBytes(1)) return;
            yield(TWMIDIEvent({status, bytes[position]}, 0));
            position += 1;
        } else if (status == 0xF2) {
            if (!dataBytes(2)) return;
            yield(TWMIDIEvent({status, bytes[position], bytes[position + 1]}, 0));
            position += 2;
        } else if (status == 0xF0) {
            startReceivingSysEx({status});
        } else if (status == 0xF7) {
            yield(TWMIDIEvent({}, stamp)); // an end without a beginning
        } else if (status == 0xF6 || isRealTime(status)) {
            yield(TWMIDIEvent({status}, stamp));
        } else {
            return; // a data byte or an undefined system byte
        }
    }
}

std::vector<TWMIDIEvent> TWMIDIPacketParser::events(const platform::MIDIPacket& packet) {
    std::vector<TWMIDIEvent> result;
    parse(packet, [&](TWMIDIEvent&& event) { result.push_back(std::move(event)); });
    return result;
}
