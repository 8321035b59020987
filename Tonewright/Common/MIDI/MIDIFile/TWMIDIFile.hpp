#pragma once
// A standard MIDI file (formats 0, 1 and 2) read whole into its chunks, with its tracks as MIDI
// events and meta events placed in beats. Damaged files never fail: reading stops at a chunk that
// runs past the end, foreign chunks are skipped, and a track body ends at a byte that starts no
// event.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFileChunk.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIMetaEvent.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"

/// One track chunk of a file as MIDI events and meta events.
struct TWMIDIFileTrack {
    MIDIFileTrackChunk chunk;

    /// Every chunk event but the meta events, as MIDI events (running-status messages with their
    /// status byte, system-exclusive messages without the file's length field), in track order.
    std::vector<TWMIDIEvent> events() const;
    /// The events whose first byte is a channel status.
    std::vector<TWMIDIEvent> channelEvents() const;
    std::vector<TWMIDIMetaEvent> metaEvents() const;
    /// The position of the last meta event; 0 without one or without positions.
    double length() const;
    /// The text of the first Track Name event.
    std::optional<std::string> name() const;
};

/// The first track of a format-1 file, which carries the tempo.
struct TWMIDIFileTempoTrack {
    TWMIDIFileTrack track;
    /// The bytes of the first Set Tempo event (0xFF 0x51, length, payload).
    std::vector<MIDIByte> tempoData;

    /// None when the track holds no Set Tempo event.
    static std::optional<TWMIDIFileTempoTrack> fromTrackChunk(const MIDIFileTrackChunk& chunk);

    std::vector<TWMIDIEvent> events() const { return track.events(); }
    std::vector<TWMIDIMetaEvent> metaEvents() const { return track.metaEvents(); }
    double length() const { return track.length(); }
    std::optional<std::string> name() const { return track.name(); }
    /// Beats per minute from the last three bytes of tempoData, to four decimals; 120 without
    /// tempo bytes or with a tempo of 0 microseconds per beat.
    float tempo() const;
};

class TWMIDIFile {
public:
    using Chunk = std::variant<MIDIFileHeaderChunk, MIDIFileTrackChunk>;

    /// Reads the whole file; a file that cannot be read has no chunks.
    explicit TWMIDIFile(const std::string& path);
    /// The same from bytes already in memory.
    TWMIDIFile(std::string filename, std::span<const MIDIByte> bytes);

    std::string filename;
    std::vector<Chunk> chunks;

    /// Header body bytes 0–1; 0 without a header.
    int format() const;
    int numberOfTracks() const;
    std::uint16_t timeDivision() const;
    std::optional<MIDITimeFormat> timeFormat() const;
    /// The division's ticks per quarter note; none in the frames-per-second form, without a
    /// header, and for a division of 0, which places nothing.
    std::optional<int> ticksPerBeat() const;
    std::optional<int> framesPerSecond() const;
    std::optional<int> ticksPerFrame() const;
    /// The track chunks after the leading headers, with the file's time format and division;
    /// empty when anything but a track follows them.
    std::vector<MIDIFileTrackChunk> trackChunks() const;
    /// A track per track chunk; without the first (the tempo track) in format 1.
    std::vector<TWMIDIFileTrack> tracks() const;
    /// tracks().size() and tracks()[index], without building the others.
    std::size_t trackCount() const;
    std::optional<TWMIDIFileTrack> track(std::size_t index) const;
    /// The first track chunk of a format-1 file, when it holds a Set Tempo event.
    std::optional<TWMIDIFileTempoTrack> tempoTrack() const;

private:
    void read(std::span<const MIDIByte> bytes);
    const TWMIDIFileChunk* headerChunk() const;
    /// The index of the first track chunk after the leading headers; none when anything but
    /// track chunks follows them.
    std::optional<std::size_t> trackStart() const;
    /// At most `count` track chunks from the one `skip` places after the leading headers, with the
    /// file's time format and division.
    std::vector<MIDIFileTrackChunk> placedTrackChunks(std::size_t skip, std::size_t count) const;
};

/// The chunk behind either alternative.
const TWMIDIFileChunk& fileChunk(const TWMIDIFile::Chunk& chunk);
