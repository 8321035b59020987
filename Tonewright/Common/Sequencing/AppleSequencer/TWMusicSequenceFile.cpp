/*
 * Turns the bytes of a standard MIDI file into events of a music sequence. The path loader checks
 * and reads the file, then hands the bytes to the data loader, which walks the track chunks with a
 * fresh ChunkLoader for each, so notes never pair across chunks. A loader gets the chunk's events
 * in order through `add`, then needs one call of `finish`, which closes hanging notes and sets the
 * track length. Nothing is cleared first: loaded tracks join those the sequence already has.
 */
#include "Tonewright/Common/Sequencing/AppleSequencer/TWMusicSequenceFile.hpp"

#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFile.hpp"

using namespace platform;

namespace {

// A note-on waiting for its off. The sequence stores a note with its duration, so nothing can be
// written until the end tick is known.
struct OpenNote {
    std::int64_t tick;
    std::uint8_t velocity;
};

/// One chunk's events: meta events to `metaTrack` when given (tempo and time signatures always
/// to the tempo track), the rest to a track made on first need.
class ChunkLoader {
public:
    ChunkLoader(MusicSequence sequence, MusicTrack tempoTrack, MusicTrack metaTrack, int ticksPerBeat)
        : sequence_(sequence), tempo_(tempoTrack), meta_(metaTrack), ticks_(ticksPerBeat) {}

    void add(const TWMIDIFileChunkEvent& event) {
        const std::int64_t tick = event.tickPosition();
        // Taken before the event is looked at, so even an event that is dropped below moves the
        // point where `finish` ends open notes.
        last_ = std::max(last_, tick);
        const std::vector<MIDIByte> bytes = event.statusAndEventBytes();
        if (bytes.empty()) return;
        const double beat = beats(tick);
        // Statuses F1 to FE match none of the branches and are dropped, as are bytes without a
        // status bit.
        if (bytes[0] == 0xFF) {
            addMeta(bytes, beat, tick);
        } else if (bytes[0] == 0xF0 || bytes[0] == 0xF7) {
            addSysEx(bytes, beat);
        } else if (bytes[0] >= 0x80 && bytes[0] < 0xF0) {
            addChannel(bytes, tick);
        }
    }

    /// Notes still open end with the track.
    void finish() {
        for (auto& [key, notes] : open_)
            for (const auto& note : notes) addNote(key, note, last_, 0);
        open_.clear();
        // Only an end-of-track event sets `end_`, and the length is raised, never lowered. At 480
        // ticks per beat an end at tick 1920 gives 4 beats, even if the last note stops at beat 3.
        if (track_ && end_ > 0) {
            double length = 0;
            std::uint32_t size = 0;
            MusicTrackGetProperty(track_, kSequenceTrackProperty_TrackLength, &length, &size);
            length = std::max(length, beats(end_));
            MusicTrackSetProperty(track_, kSequenceTrackProperty_TrackLength, &length, sizeof length);
        }
    }

private:
    double beats(std::int64_t tick) const { return static_cast<double>(tick) / ticks_; }

    // Made on first need, so a chunk that holds nothing but tempo events adds no empty track.
    MusicTrack track() {
        if (!track_) MusicSequenceNewTrack(sequence_, &track_);
        return track_;
    }

    void addMeta(const std::vector<MIDIByte>& bytes, double beat, std::int64_t tick) {
        if (bytes.size() < 3) return;
        const std::uint8_t type = bytes[1];
        const auto length = MIDIVariableLengthQuantity::read(std::span(bytes).subspan(2));
        const std::size_t start = 2 + static_cast<std::size_t>(length.first);
        if (start > bytes.size()) return;
        // A declared length that runs past the event is cut to the bytes present.
        const std::size_t count = std::min<std::size_t>(length.second, bytes.size() - start);
        if (type == 0x2F) {
            end_ = std::max(end_, tick);
            return;
        }
        if (type == 0x51) {
            if (count < 3) return;
            // Microseconds per quarter note, high byte first: 07 A1 20 is 500000, which gives 120
            // beats per minute. Zero is skipped, as it would divide by zero.
            const std::uint32_t micros = (std::uint32_t{bytes[start]} << 16) | (std::uint32_t{bytes[start + 1]} << 8) |
                                         bytes[start + 2];
            if (micros > 0) MusicTrackNewExtendedTempoEvent(tempo_, beat, 60'000'000.0 / micros);
            return;
        }
        // The record ends in a variable-length data array, so it is built in a byte buffer sized
        // for this event, with room for at least one data byte.
        std::vector<std::uint8_t> record(offsetof(MIDIMetaEvent, data) + std::max<std::size_t>(count, 1));
        auto* meta = reinterpret_cast<MIDIMetaEvent*>(record.data());
        meta->metaEventType = type;
        meta->dataLength = static_cast<std::uint32_t>(count);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), count, record.begin() + offsetof(MIDIMetaEvent, data));
        // `track()` is reached only when neither other target applies, so a conductor chunk's meta
        // events do not create a track.
        MusicTrackNewMetaEvent(type == 0x58 ? tempo_ : meta_ ? meta_ : track(), beat, meta);
    }

    void addSysEx(const std::vector<MIDIByte>& bytes, double beat) {
        const auto length = MIDIVariableLengthQuantity::read(std::span(bytes).subspan(1));
        const std::size_t start = 1 + static_cast<std::size_t>(length.first);
        if (start > bytes.size()) return;
        const std::size_t count = std::min<std::size_t>(length.second, bytes.size() - start);
        std::vector<std::uint8_t> data;
        // The file puts the length between F0 and the data, so F0 is put back in front: F0 03 7E
        // 01 F7 becomes F0 7E 01 F7. After an F7 status only the data is kept.
        if (bytes[0] == 0xF0) data.push_back(0xF0);
        data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                    bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
        if (data.empty()) return;
        std::vector<std::uint8_t> record(offsetof(MIDIRawData, data) + data.size());
        auto* raw = reinterpret_cast<MIDIRawData*>(record.data());
        raw->length = static_cast<std::uint32_t>(data.size());
        std::copy(data.begin(), data.end(), record.begin() + offsetof(MIDIRawData, data));
        MusicTrackNewMIDIRawDataEvent(track(), beat, raw);
    }

    void addChannel(const std::vector<MIDIByte>& bytes, std::int64_t tick) {
        const std::uint8_t status = bytes[0];
        const std::uint8_t data1 = bytes.size() > 1 ? bytes[1] & 0x7F : 0;
        const std::uint8_t data2 = bytes.size() > 2 ? bytes[2] & 0x7F : 0;
        const int kind = status & 0xF0;
        // Channel in the high byte, note in the low one: channel 2, note 60 gives 572. `addNote`
        // unpacks it again.
        const int key = ((status & 0x0F) << 8) | data1;
        // A note-on with velocity 0 counts as a note-off and falls through to the next test.
        if (kind == 0x90 && data2 > 0) {
            open_[key].push_back({tick, data2});
            return;
        }
        if (kind == 0x80 || kind == 0x90) {
            auto it = open_.find(key);
            if (it == open_.end() || it->second.empty()) return; // an off without its on
            // The oldest open note of the key ends first when the same note was struck twice
            // before an off.
            addNote(key, it->second.front(), tick, kind == 0x80 ? data2 : 0);
            it->second.pop_front();
            return;
        }
        const MIDIChannelMessage message{status, data1, data2, 0};
        MusicTrackNewMIDIChannelEvent(track(), beats(tick), &message);
    }

    // Start and length are both turned into beats: on at tick 480, off at 720, with 480 ticks per
    // beat, gives beat 1 lasting 0.5.
    void addNote(int key, const OpenNote& note, std::int64_t endTick, std::uint8_t releaseVelocity) {
        const MIDINoteMessage message{static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key & 0x7F),
                                      note.velocity, releaseVelocity,
                                      static_cast<float>(beats(endTick - note.tick))};
        MusicTrackNewMIDINoteEvent(track(), beats(note.tick), &message);
    }

    MusicSequence sequence_;
    MusicTrack tempo_;
    MusicTrack meta_;
    MusicTrack track_ = nullptr;
    int ticks_;
    std::int64_t last_ = 0;
    std::int64_t end_ = 0;
    std::map<int, std::deque<OpenNote>> open_;
};

} // namespace

OSStatus TWMusicSequenceFileLoadData(MusicSequence sequence, std::span<const std::uint8_t> bytes) {
    MusicTrack tempo = nullptr;
    if (const OSStatus status = MusicSequenceGetTempoTrack(sequence, &tempo); status != 0) return status;
    const TWMIDIFile file("", bytes);
    const auto ticksPerBeat = file.ticksPerBeat();
    // `beats` divides by this value, so it must be positive before a loader is made.
    if (!ticksPerBeat || *ticksPerBeat <= 0) return kAudioToolboxErr_InvalidSequenceType;
    const auto resolution = static_cast<std::int16_t>(*ticksPerBeat);
    MusicTrackSetProperty(tempo, kSequenceTrackProperty_TimeResolution, &resolution, sizeof resolution);
    const auto chunks = file.trackChunks();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Only the first chunk of a format 1 file sends its meta events to the tempo track; notes
        // found there still get a track of their own.
        const bool conductor = file.format() == 1 && i == 0;
        ChunkLoader loader(sequence, tempo, conductor ? tempo : nullptr, *ticksPerBeat);
        chunks[i].forEachChunkEvent([&](const TWMIDIFileChunkEvent& event) { loader.add(event); });
        loader.finish();
    }
    return 0;
}

OSStatus TWMusicSequenceFileLoad(MusicSequence sequence, const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || !std::filesystem::is_regular_file(path, error)) return kMusicFileNotFoundErr;
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kTWMusicSequenceFileMaximumSize) return kAudioToolboxErr_InvalidSequenceType;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return kMusicFileNotFoundErr;
    return TWMusicSequenceFileLoadData(sequence, bytes);
}
