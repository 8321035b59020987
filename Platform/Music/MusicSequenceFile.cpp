// Standard MIDI file data of a sequence: format 1, the tempo track first.

#include <algorithm>
#include <cmath>

#include "Platform/Music/MusicSequenceData.hpp"

namespace platform {

using namespace music;

namespace {

// One event of a track chunk before its delta time is known: an absolute tick and the finished
// message bytes. putTrack turns the ticks into deltas once fileEvents has sorted them.
struct FileEvent {
    std::int64_t tick = 0;
    int rank = 0; // at one tick: note offs first, then everything else in track order
    std::vector<std::uint8_t> bytes;
};

// Writes groups of seven bits, highest group first, with the top bit set on every byte but the
// last. 480 is collected as 0x60, 0x03 and written as 0x83 0x60. The loop runs at least once, so 0
// still gives one byte.
void putVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // 32 bits split into groups of seven need at most five bytes.
    std::uint8_t buffer[5];
    int count = 0;
    do {
        buffer[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 0) {
        --count;
        out.push_back(static_cast<std::uint8_t>(buffer[count] | (count > 0 ? 0x80 : 0)));
    }
}

// Writes the low `bytes` bytes of the value and drops what lies above them: 500000 in three bytes
// is 07 A1 20.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The largest delta time a variable-length quantity of four bytes holds; longer gaps are split.
constexpr std::int64_t kMaximumDelta = 0x0FFFFFFF;
// Times beyond this many ticks (over 2 million beats at the finest resolution) are written here,
// which bounds the fillers of a track to a few thousand.
constexpr std::int64_t kLastTick = std::int64_t{1} << 40;

// Rounds the absolute position, so rounding errors do not add up from event to event: 1.5 beats at
// 480 is tick 720. Negative times land on tick 0, and the upper bound is applied before the cast,
// which a huge double would make undefined.
std::int64_t tickOf(double beats, int resolution) {
    const double ticks = std::round(beats * resolution);
    if (!(ticks > 0)) return 0; // NaN as well
    return ticks >= static_cast<double>(kLastTick) ? kLastTick : static_cast<std::int64_t>(ticks);
}

// Reads the track without locking, so the caller must hold music::lock(). A note yields two
// entries, its on and its off, which is why the list needs the sort at the end.
std::vector<FileEvent> fileEvents(const OpaqueMusicTrack& track, int resolution) {
    std::vector<FileEvent> out;
    for (const auto& event : track.events) {
        const std::int64_t tick = tickOf(event.time, resolution);
        switch (event.type) {
        case kMusicEventType_ExtendedTempo: {
            const double bpm = event.as<ExtendedTempoEvent>().bpm;
            // The file holds microseconds per quarter note in three bytes: 120 beats per minute
            // gives 500000. The upper bound of 16777215 is reached near 3.58 beats per minute, and
            // slower tempos are written as that.
            const auto micros = static_cast<std::uint32_t>(std::clamp(std::llround(60'000'000.0 / bpm), 1LL, 0xFFFFFFLL));
            out.push_back({tick, 1, {0xFF, 0x51, 0x03}});
            putBigEndian(out.back().bytes, micros, 3);
            break;
        }
        case kMusicEventType_MIDINoteMessage: {
            const auto note = event.as<MIDINoteMessage>();
            const auto channel = static_cast<std::uint8_t>(note.channel & 0x0F);
            // A note on with velocity 0 means note off in MIDI, so the velocity is raised to at
            // least 1.
            out.push_back({tick, 1,
                           {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note.note & 0x7F),
                            static_cast<std::uint8_t>(std::max<int>(1, note.velocity & 0x7F))}});
            // The tick comes from the note's end in beats, not from the rounded start plus a
            // rounded duration. Rank 0 puts it ahead of a new note on at the same tick, so a
            // repeated key is released before it is struck again.
            out.push_back({tickOf(event.time + note.duration, resolution), 0,
                           {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note.note & 0x7F),
                            static_cast<std::uint8_t>(note.releaseVelocity & 0x7F)}});
            break;
        }
        case kMusicEventType_MIDIChannelMessage: {
            const auto message = event.as<MIDIChannelMessage>();
            const int high = message.status & 0xF0;
            // Only channel statuses 0x80 to 0xEF are written; data bytes and system messages are
            // left out.
            if (high < 0x80 || high == 0xF0) break;
            out.push_back({tick, 1, {message.status, static_cast<std::uint8_t>(message.data1 & 0x7F)}});
            // Program change and channel pressure carry a single data byte; a second one would be
            // read as the start of the next event.
            if (high != 0xC0 && high != 0xD0) out.back().bytes.push_back(message.data2 & 0x7F);
            break;
        }
        case kMusicEventType_MIDIRawData: {
            const auto* raw = event.payload.data() + offsetof(MIDIRawData, data);
            // Counted from the stored payload, not from the record's own length field.
            const auto length = static_cast<std::uint32_t>(event.payload.size() - offsetof(MIDIRawData, data));
            if (length == 0) break;
            FileEvent sysex{tick, 1, {}};
            // The length counts what follows the leading 0xF0, so a six-byte message is written as
            // F0, 05 and its other five bytes.
            if (raw[0] == 0xF0) {
                sysex.bytes.push_back(0xF0);
                putVariableLength(sysex.bytes, length - 1);
                sysex.bytes.insert(sysex.bytes.end(), raw + 1, raw + length);
            } else { // an escape: the bytes as they are
                sysex.bytes.push_back(0xF7);
                putVariableLength(sysex.bytes, length);
                sysex.bytes.insert(sysex.bytes.end(), raw, raw + length);
            }
            out.push_back(std::move(sysex));
            break;
        }
        case kMusicEventType_Meta: {
            const std::uint8_t type = event.payload[0];
            // An end-of-track event in the middle would make readers drop what follows it.
            if (type == 0x2F) break; // each track gets its own end
            const auto* data = event.payload.data() + offsetof(MIDIMetaEvent, data);
            const auto length = static_cast<std::uint32_t>(event.payload.size() - offsetof(MIDIMetaEvent, data));
            FileEvent meta{tick, 1, {0xFF, static_cast<std::uint8_t>(type & 0x7F)}};
            putVariableLength(meta.bytes, length);
            meta.bytes.insert(meta.bytes.end(), data, data + length);
            out.push_back(std::move(meta));
            break;
        }
        default: break;
        }
    }
    // The sort must be stable: events with equal tick and rank keep their track order, such as a
    // bank select before its program change.
    std::stable_sort(out.begin(), out.end(), [](const FileEvent& a, const FileEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
    });
    return out;
}

/// The delta time from `at` to `tick`; a gap longer than one delta goes through empty text
/// events, so every later event keeps its tick.
void putDelta(std::vector<std::uint8_t>& body, std::int64_t at, std::int64_t tick) {
    // A gap of 0x10000000 ticks becomes one filler after 0x0FFFFFFF ticks and then a delta of 1.
    std::int64_t gap = std::max<std::int64_t>(tick - at, 0);
    for (; gap > kMaximumDelta; gap -= kMaximumDelta) {
        putVariableLength(body, static_cast<std::uint32_t>(kMaximumDelta));
        body.insert(body.end(), {0xFF, 0x01, 0x00});
    }
    putVariableLength(body, static_cast<std::uint32_t>(gap));
}

// The body is built apart because the chunk header states its size in front of it.
void putTrack(std::vector<std::uint8_t>& out, const OpaqueMusicTrack& track, int resolution) {
    std::vector<std::uint8_t> body;
    std::int64_t at = 0;
    for (const auto& event : fileEvents(track, resolution)) {
        putDelta(body, at, event.tick);
        at = event.tick;
        body.insert(body.end(), event.bytes.begin(), event.bytes.end());
    }
    // The end goes at the track's length, which keeps trailing silence, but not before the last
    // event: with that event at tick 960 and a length of 4 beats at 480, the closing delta is 960.
    const std::int64_t end = std::max(at, tickOf(track.length, resolution));
    putDelta(body, at, end);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBigEndian(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace

OSStatus MusicSequenceFileCreateData(MusicSequence sequence, std::uint32_t fileType, std::uint32_t /*flags*/,
                                     std::int16_t resolution, std::vector<std::uint8_t>* outData) {
    // A negative resolution would set the top bit of the header's division field, which marks
    // SMPTE time instead of ticks per quarter note.
    if (!outData || fileType != kMusicSequenceFile_MIDIType || resolution < 0) return kMusicParamErr;
    const int ticks = resolution == 0 ? 480 : resolution;
    // Held until the data is complete, so an edit cannot fall between two tracks. The caller's
    // vector is replaced only on success.
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    // The header's track count has 16 bits and includes the tempo track.
    if (sequence->tracks.size() + 1 > 0xFFFF) return kAudioToolboxErr_InvalidSequenceType;
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    putBigEndian(out, static_cast<std::uint32_t>(sequence->tracks.size() + 1), 2);
    putBigEndian(out, static_cast<std::uint32_t>(ticks), 2);
    putTrack(out, *sequence->tempo, ticks);
    for (const auto& track : sequence->tracks) putTrack(out, *track, ticks);
    *outData = std::move(out);
    return 0;
}

} // namespace platform
