/*
 * Splits the bytes of a MIDI file into header, track and skipped unknown chunks, then answers
 * questions about them on demand. The header's three 16-bit words give the format, the track count
 * and the time division, and the division is copied into each track chunk handed out so that its
 * events can be placed in beats. In format 1 the first track chunk is treated as the tempo track
 * and left out of the ordinary tracks. Tracks in turn decode their chunk's events anew on each
 * call, so nothing is cached.
 */
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFile.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>

// Gives the common base of whichever alternative is held, without copying; the reference lasts
// only as long as `chunk` itself.
const TWMIDIFileChunk& fileChunk(const TWMIDIFile::Chunk& chunk) {
    return std::visit([](const auto& alternative) -> const TWMIDIFileChunk& { return alternative; }, chunk);
}

// When the file is missing or cannot be opened, the object still has its filename but no chunks,
// and the queries below then give zero, empty or no value.
TWMIDIFile::TWMIDIFile(const std::string& path) : filename(std::filesystem::path(path).filename().string()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return;
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in) return;
    std::vector<MIDIByte> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read may deliver fewer bytes than the size asked for earlier; the zero-filled remainder
    // must not be parsed as chunks.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    read(bytes);
}

TWMIDIFile::TWMIDIFile(std::string name, std::span<const MIDIByte> bytes) : filename(std::move(name)) { read(bytes); }

// Each chunk is tried as a header, then as a track, and the position moves on by the bytes it
// used. Chunks gathered before a malformed end are kept.
void TWMIDIFile::read(std::span<const MIDIByte> bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const auto rest = bytes.subspan(position);
        if (auto header = MIDIFileHeaderChunk::fromData(rest)) {
            position += header->rawData.size();
            chunks.emplace_back(std::move(*header));
        } else if (auto track = MIDIFileTrackChunk::fromData(rest)) {
            position += track->rawData.size();
            chunks.emplace_back(std::move(*track));
        } else {
            if (rest.size() < 8) return;
            // Bytes 4 to 7 hold the big-endian body length: 00 00 00 06 skips 8 + 6 = 14 bytes.
            // The 64-bit type keeps 8 + length from wrapping even for FF FF FF FF.
            const std::uint64_t length = (std::uint64_t{rest[4]} << 24) | (std::uint64_t{rest[5]} << 16) |
                                         (std::uint64_t{rest[6]} << 8) | rest[7];
            if (8 + length > rest.size()) return;
            position += static_cast<std::size_t>(8 + length);
        }
    }
}

const TWMIDIFileChunk* TWMIDIFile::headerChunk() const {
    for (const auto& chunk : chunks)
        if (fileChunk(chunk).isHeader()) return &fileChunk(chunk);
    return nullptr;
}

namespace {

// Reads a big-endian word at a byte offset in the header body, or 0 when the header is absent or
// too short. A body of 00 01 00 03 01 E0 gives 1 at offset 0, 3 at offset 2 and 480 at offset 4.
int headerWord(const TWMIDIFileChunk* header, std::size_t index) {
    if (!header) return 0;
    const auto body = header->data();
    return body.size() >= index + 2 ? (body[index] << 8) | body[index + 1] : 0;
}

} // namespace

int TWMIDIFile::format() const { return headerWord(headerChunk(), 0); }

int TWMIDIFile::numberOfTracks() const { return headerWord(headerChunk(), 2); }

std::uint16_t TWMIDIFile::timeDivision() const { return static_cast<std::uint16_t>(headerWord(headerChunk(), 4)); }

std::optional<MIDITimeFormat> TWMIDIFile::timeFormat() const {
    if (!headerChunk()) return std::nullopt;
    // The top bit of the division selects the form: set means frames per second, clear means ticks
    // per beat.
    return (timeDivision() & 0x8000) ? MIDITimeFormat::framesPerSecond : MIDITimeFormat::ticksPerBeat;
}

std::optional<int> TWMIDIFile::ticksPerBeat() const {
    if (timeFormat() != MIDITimeFormat::ticksPerBeat) return std::nullopt;
    const int ticks = timeDivision() & 0x7FFF;
    if (ticks == 0) return std::nullopt;
    return ticks;
}

std::optional<int> TWMIDIFile::framesPerSecond() const {
    if (timeFormat() != MIDITimeFormat::framesPerSecond) return std::nullopt;
    // The high byte is a negative two's complement frame rate. Division 0xE728 has 0xE7, which is
    // -25, so this gives 25, and its low byte 0x28 gives 40 ticks per frame.
    return -static_cast<int>(static_cast<std::int8_t>(timeDivision() >> 8));
}

std::optional<int> TWMIDIFile::ticksPerFrame() const {
    if (timeFormat() != MIDITimeFormat::framesPerSecond) return std::nullopt;
    return timeDivision() & 0xFF;
}

// Index of the first chunk after the leading valid headers. From there on everything must be a
// track; an invalid header or a later one gives no value, and then no tracks are handed out at
// all. With headers only, the result equals the chunk count.
std::optional<std::size_t> TWMIDIFile::trackStart() const {
    std::size_t first = 0;
    while (first < chunks.size() && fileChunk(chunks[first]).isHeader() && fileChunk(chunks[first]).isValid()) ++first;
    for (std::size_t i = first; i < chunks.size(); ++i)
        if (!std::holds_alternative<MIDIFileTrackChunk>(chunks[i])) return std::nullopt;
    return first;
}

std::vector<MIDIFileTrackChunk> TWMIDIFile::trackChunks() const { return placedTrackChunks(0, chunks.size()); }

std::vector<MIDIFileTrackChunk> TWMIDIFile::placedTrackChunks(std::size_t skip, std::size_t count) const {
    std::vector<MIDIFileTrackChunk> result;
    const auto start = trackStart();
    // The start never exceeds the chunk count, so the subtraction cannot wrap, and passing this
    // test means `first` is a valid index.
    if (!start || chunks.size() - *start <= skip) return result;
    const std::size_t first = *start + skip;
    // Limiting the count before adding lets callers pass `chunks.size()` to mean everything that
    // remains.
    const std::size_t end = first + std::min(count, chunks.size() - first);
    const auto format = timeFormat();
    // A division of 0 ticks per beat places nothing, like the frames-per-second form.
    const int division = ticksPerBeat().value_or(0);
    result.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
        // trackStart() has checked that these are all tracks, so std::get cannot throw. The time
        // format and division are set on the copy, and the stored chunk stays as it was read.
        result.push_back(std::get<MIDIFileTrackChunk>(chunks[i]));
        if (format) result.back().timeFormat = *format;
        if (format == MIDITimeFormat::ticksPerBeat) result.back().timeDivision = division;
    }
    return result;
}

std::size_t TWMIDIFile::trackCount() const {
    const auto start = trackStart();
    if (!start) return 0;
    const std::size_t chunkCount = chunks.size() - *start;
    // Format 1 with four track chunks counts 3, since the first is the tempo track. The count
    // comes from the chunks found, not from the header's own number.
    return format() == 1 && chunkCount > 0 ? chunkCount - 1 : chunkCount;
}

std::optional<TWMIDIFileTrack> TWMIDIFile::track(std::size_t index) const {
    // In format 1, index 0 means the second track chunk; an index past the end gives an empty list
    // and so no value.
    auto chunk = placedTrackChunks((format() == 1 ? 1 : 0) + index, 1);
    if (chunk.empty()) return std::nullopt;
    return TWMIDIFileTrack{std::move(chunk.front())};
}

std::vector<TWMIDIFileTrack> TWMIDIFile::tracks() const {
    auto chunkList = placedTrackChunks(format() == 1 ? 1 : 0, chunks.size());
    std::vector<TWMIDIFileTrack> result;
    result.reserve(chunkList.size());
    for (auto& chunk : chunkList) result.push_back(TWMIDIFileTrack{std::move(chunk)});
    return result;
}

std::optional<TWMIDIFileTempoTrack> TWMIDIFile::tempoTrack() const {
    if (format() != 1) return std::nullopt;
    const auto first = placedTrackChunks(0, 1);
    if (first.empty()) return std::nullopt;
    return TWMIDIFileTempoTrack::fromTrackChunk(first.front());
}

// ---- tracks -----------------------------------------------------------------------------------

std::vector<TWMIDIEvent> TWMIDIFileTrack::events() const {
    std::vector<TWMIDIEvent> result;
    chunk.forEachChunkEvent([&](const TWMIDIFileChunkEvent& chunkEvent) {
        // Chunk events that cannot be converted are left out, so the result may be shorter than
        // the chunk's event list.
        if (auto event = TWMIDIEvent::fromFileChunkEvent(chunkEvent)) result.push_back(std::move(*event));
    });
    return result;
}

std::vector<TWMIDIEvent> TWMIDIFileTrack::channelEvents() const {
    auto result = events();
    // Keeps only events that carry a status, which drops the others that events() returns.
    std::erase_if(result, [](const TWMIDIEvent& event) { return !event.status(); });
    return result;
}

std::vector<TWMIDIMetaEvent> TWMIDIFileTrack::metaEvents() const {
    std::vector<TWMIDIMetaEvent> result;
    chunk.forEachChunkEvent([&](const TWMIDIFileChunkEvent& chunkEvent) {
        if (chunkEvent.runningStatus) return; // starts with the status byte, never 0xFF
        auto meta = TWMIDIMetaEvent::fromData(chunkEvent.eventBytes());
        if (!meta) return;
        meta->positionInBeats = chunkEvent.positionInBeats();
        result.push_back(std::move(*meta));
    });
    return result;
}

double TWMIDIFileTrack::length() const {
    const auto meta = metaEvents();
    if (meta.empty()) return 0;
    // The length is the position of the last meta event in track order, not of the last note; a
    // track without meta events, or a last one without a position, gives 0.
    return meta.back().positionInBeats.value_or(0);
}

std::optional<std::string> TWMIDIFileTrack::name() const {
    std::optional<std::string> result;
    bool found = false;
    chunk.forEachChunkEvent([&](const TWMIDIFileChunkEvent& chunkEvent) {
        if (found) return;
        const auto index = chunkEvent.typeByteIndex();
        if (!index || chunkEvent.data[*index] != TWMIDIMetaEventType::trackName) return;
        // Set before decoding, so the first track name event decides the result even if it cannot
        // be decoded. The walk goes on over the remaining events, which the test at the top passes
        // over.
        found = true;
        if (const auto meta = TWMIDIMetaEvent::fromData(chunkEvent.eventBytes())) result = meta->name();
    });
    return result;
}

std::optional<TWMIDIFileTempoTrack> TWMIDIFileTempoTrack::fromTrackChunk(const MIDIFileTrackChunk& chunk) {
    TWMIDIFileTempoTrack tempoTrack{TWMIDIFileTrack{chunk}, {}};
    // The first Set Tempo event in the track wins and later tempo changes are not looked at;
    // without one there is no tempo track.
    for (const auto& meta : tempoTrack.track.metaEvents()) {
        if (meta.type == TWMIDIMetaEventType::setTempo) {
            tempoTrack.tempoData = meta.data;
            return tempoTrack;
        }
    }
    return std::nullopt;
}

float TWMIDIFileTempoTrack::tempo() const {
    // At most the last three bytes are used, as microseconds per beat: 07 A1 20 is 500000, and
    // 60000000 / 500000 gives 120 beats per minute.
    const std::size_t count = std::min<std::size_t>(3, tempoData.size());
    const auto value = tw::integerValue(std::vector<MIDIByte>(tempoData.end() - static_cast<std::ptrdiff_t>(count), tempoData.end()));
    // No tempo bytes, or 0 microseconds per beat, reads as no Set Tempo at all.
    if (!value || *value == 0) return 120;
    const float quotient = 60000000.0f / static_cast<float>(*value);
    // Cuts to four decimals without rounding up: 08 00 00 is 524288, whose quotient 114.44092
    // becomes 114.4409.
    return static_cast<float>(std::trunc(static_cast<double>(quotient) * 10000) * 0.0001);
}
