/*
 * Cuts one chunk off the front of a MIDI file's bytes and walks the body of a track chunk as timed
 * events. Both fromData functions go through read, which checks length and type before it copies,
 * so a returned chunk owns its bytes. forEachChunkEvent pairs each delta time with the event after
 * it, asks bodyStep how long that event is, and carries the running status and the tick total
 * forward. An event can depend on those before it, so a body has to be read from its start.
 */
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFileChunk.hpp"

#include <algorithm>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIMetaEvent.hpp"

std::string_view rawValue(MIDIFileChunkType type) { return type == MIDIFileChunkType::track ? "MTrk" : "MThd"; }

// Cuts the range down to the bytes present instead of failing: bytesAt(4, 4) on six bytes gives
// two. This is why isTypeValid can test for a size of 4.
std::span<const MIDIByte> TWMIDIFileChunk::bytesAt(std::size_t start, std::size_t count) const {
    if (start >= rawData.size()) return {};
    return std::span<const MIDIByte>(rawData).subspan(start, std::min(count, rawData.size() - start));
}

std::span<const MIDIByte> TWMIDIFileChunk::data() const {
    if (rawData.size() <= 8) return {};
    return std::span<const MIDIByte>(rawData).subspan(8);
}

// Builds the number from the high byte down: 00 00 01 02 gives 258. With fewer than four length
// bytes it is the value of those present, so check isTypeValid first.
std::uint32_t TWMIDIFileChunk::length() const {
    const auto bytes = lengthData();
    std::uint32_t value = 0;
    for (const MIDIByte byte : bytes) value = (value << 8) | byte;
    return value;
}

std::optional<MIDIFileChunkType> TWMIDIFileChunk::type() const {
    const auto bytes = typeData();
    // The size test keeps an empty or cut-off type such as "MT" from matching on its first
    // letters.
    for (const auto type : {MIDIFileChunkType::track, MIDIFileChunkType::header})
        if (bytes.size() == 4 && std::equal(bytes.begin(), bytes.end(), rawValue(type).begin())) return type;
    return std::nullopt;
}

bool TWMIDIFileChunk::read(std::span<const MIDIByte> bytes, MIDIFileChunkType wanted) {
    // Guarantees that the type and length bytes indexed below exist.
    if (bytes.size() <= 8) return false;
    // Held in 64 bits so that 8 + length cannot wrap: a declared length near the 32-bit limit
    // would otherwise give a small sum and pass the next test.
    const std::uint64_t length = (std::uint64_t{bytes[4]} << 24) | (std::uint64_t{bytes[5]} << 16) |
                                 (std::uint64_t{bytes[6]} << 8) | bytes[7];
    if (bytes.size() < 8 + length) return false;
    // Only the type is looked at before copying, so that a foreign chunk costs nothing.
    if (!std::equal(bytes.begin(), bytes.begin() + 4, rawValue(wanted).begin())) return false;
    rawData.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(8 + length));
    return isValid() && type() == wanted;
}

std::optional<MIDIFileHeaderChunk> MIDIFileHeaderChunk::fromData(std::span<const MIDIByte> bytes) {
    MIDIFileHeaderChunk chunk;
    // The six bytes are format, number of tracks and division, two bytes each. A longer header is
    // accepted and kept whole.
    if (!chunk.read(bytes, MIDIFileChunkType::header) || chunk.data().size() < 6) return std::nullopt;
    return chunk;
}

// The chunk comes back with the default ticks-per-beat format and division of 480; the file's own
// values must be set before its events give correct positions.
std::optional<MIDIFileTrackChunk> MIDIFileTrackChunk::fromData(std::span<const MIDIByte> bytes) {
    MIDIFileTrackChunk chunk;
    if (!chunk.read(bytes, MIDIFileChunkType::track)) return std::nullopt;
    return chunk;
}

// ---- chunk events -----------------------------------------------------------------------------

std::size_t TWMIDIFileChunkEvent::deltaLength() const {
    return static_cast<std::size_t>(MIDIVariableLengthQuantity::read(data).first);
}

std::span<const MIDIByte> TWMIDIFileChunkEvent::eventBytes() const {
    // The delta length never exceeds the size of data, so the span is valid; it is empty when no
    // event bytes follow the delta time.
    return std::span<const MIDIByte>(data).subspan(deltaLength());
}

std::uint32_t TWMIDIFileChunkEvent::deltaTime() const { return MIDIVariableLengthQuantity::read(data).second; }

std::optional<std::size_t> TWMIDIFileChunkEvent::typeByteIndex() const {
    const std::size_t first = deltaLength();
    if (first >= data.size()) return std::nullopt;
    const MIDIByte byte = data[first];
    // A meta event is told by the byte after 0xFF, so the index moves one on: 00 FF 2F 00 gives 2,
    // while 00 90 3C 40 gives 1.
    if (byte == 0xFF && first + 1 < data.size()) return first + 1;
    if ((byte >= 0x80 && byte <= 0xEF) || TWMIDISystemCommand::fromRawValue(byte)) return first;
    return std::nullopt;
}

std::optional<double> TWMIDIFileChunkEvent::positionInBeats() const {
    // The division test also prevents dividing by zero. At 480 ticks per beat, tick 960 is beat
    // 2.0.
    if (timeFormat != MIDITimeFormat::ticksPerBeat || timeDivision <= 0) return std::nullopt;
    return static_cast<double>(tickPosition()) / static_cast<double>(timeDivision);
}

std::vector<MIDIByte> TWMIDIFileChunkEvent::statusAndEventBytes() const {
    const auto bytes = eventBytes();
    std::vector<MIDIByte> result;
    result.reserve(bytes.size() + 1);
    // Makes a running-status message complete again: stored as 60 3C 00 under status 0x90, it
    // becomes 90 3C 00.
    if (runningStatus) result.push_back(*runningStatus);
    result.insert(result.end(), bytes.begin(), bytes.end());
    return result;
}

// ---- the track body ---------------------------------------------------------------------------

namespace {

/// The bytes a channel message takes after its status byte.
std::size_t channelDataLength(MIDIByte status) {
    // The low four bits are the channel and play no part in the length. Program change (0xC) and
    // channel pressure (0xD) take one data byte.
    const MIDIByte kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

/// The length of the event that starts `rest`, and the running status after it; nothing when the
/// byte starts no event.
struct BodyStep {
    std::size_t length = 0;
    std::optional<MIDIByte> runningStatus;  // in force after the event
    std::optional<MIDIByte> eventStatus;    // on a running-status message
};

// Needs at least one byte in `rest`. Meta and system-exclusive events return no running status, so
// a data byte straight after one of them starts no event.
std::optional<BodyStep> bodyStep(std::span<const MIDIByte> rest, std::optional<MIDIByte> runningStatus) {
    const MIDIByte byte = rest[0];
    if (byte == 0xFF && rest.size() >= 3 && TWMIDIMetaEventType::fromRawValue(rest[1])) {
        const auto [count, length] = MIDIVariableLengthQuantity::read(rest.subspan(2));
        // FF 51 03 07 A1 20 has a one-byte length field holding 3, so the step is 2 + 1 + 3 = 6.
        // The sum is taken in 64 bits and cut to the bytes left.
        return BodyStep{static_cast<std::size_t>(std::min<std::uint64_t>(2 + count + std::uint64_t{length}, rest.size())),
                        std::nullopt, std::nullopt};
    }
    if (byte == 0xF0 && rest.size() >= 3) {
        const auto [count, length] = MIDIVariableLengthQuantity::read(rest.subspan(1));
        return BodyStep{static_cast<std::size_t>(std::min<std::uint64_t>(1 + count + std::uint64_t{length}, rest.size())),
                        std::nullopt, std::nullopt};
    }
    if (byte >= 0x80 && byte <= 0xEF) return BodyStep{1 + channelDataLength(byte), byte, std::nullopt};
    // The status byte is not stored here, so only the data bytes count: 2 under 0x90, 1 under
    // 0xC0.
    if (runningStatus) return BodyStep{channelDataLength(*runningStatus), runningStatus, runningStatus};
    return std::nullopt;
}

} // namespace

void MIDIFileTrackChunk::forEachChunkEvent(const std::function<void(const TWMIDIFileChunkEvent&)>& visit) const {
    const auto body = data();
    std::size_t position = 0;
    std::int64_t accumulated = 0;
    std::optional<MIDIByte> runningStatus;
    // One event object serves the whole walk and is overwritten at each step, so a visitor that
    // keeps an event must copy it, as chunkEvents does.
    TWMIDIFileChunkEvent event;
    event.timeFormat = timeFormat;
    event.timeDivision = timeDivision;
    while (position < body.size()) {
        const auto [deltaCount, delta] = MIDIVariableLengthQuantity::read(body.subspan(position));
        const std::size_t eventStart = position + static_cast<std::size_t>(deltaCount);
        if (eventStart >= body.size()) break; // a delta time at the end makes no event
        const auto rest = body.subspan(eventStart);
        const auto step = bodyStep(rest, runningStatus);
        if (!step) {
            TWLog("error parsing midi file - byte is", std::to_string(rest[0]) + ", processed",
                  std::to_string(eventStart), "of", std::to_string(body.size()),
                  TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
            return;
        }
        // A channel message's length is fixed by its status and may run past the end of the body;
        // the last event then holds just the bytes there are.
        const std::size_t length = std::min(step->length, rest.size());
        event.data.assign(body.begin() + static_cast<std::ptrdiff_t>(position),
                          body.begin() + static_cast<std::ptrdiff_t>(eventStart + length));
        event.runningStatus = step->eventStatus;
        // Set before this event's own delta is added, because tickPosition adds it. In 00 90 3C 40
        // 60 3C 00 the second event has offset 0 and delta 96, so it sits at tick 96.
        event.timeOffset = accumulated;
        visit(event);
        runningStatus = step->runningStatus;
        accumulated += delta;
        // The delta time and the event each take at least one byte, so the loop moves on; a
        // position past the end finishes it.
        position = eventStart + step->length;
    }
}

std::vector<TWMIDIFileChunkEvent> MIDIFileTrackChunk::chunkEvents() const {
    std::vector<TWMIDIFileChunkEvent> events;
    forEachChunkEvent([&](const TWMIDIFileChunkEvent& event) { events.push_back(event); });
    return events;
}
