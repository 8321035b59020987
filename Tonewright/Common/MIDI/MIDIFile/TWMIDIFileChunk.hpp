#pragma once
// The chunks of a standard MIDI file (a four-letter type, a 32-bit big-endian body length, the
// body) and the timed events of a track body.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIStatus.hpp"

enum class MIDIFileChunkType { track, header };

/// "MTrk", "MThd".
std::string_view rawValue(MIDIFileChunkType type);

/// What every chunk offers from its bytes (chunk header included).
class TWMIDIFileChunk {
public:
    std::vector<MIDIByte> rawData;

    std::span<const MIDIByte> typeData() const { return bytesAt(0, 4); }
    std::span<const MIDIByte> lengthData() const { return bytesAt(4, 4); }
    /// The body: bytes 8 to the end.
    std::span<const MIDIByte> data() const;
    /// The declared body length.
    std::uint32_t length() const;
    /// None for a foreign type.
    std::optional<MIDIFileChunkType> type() const;
    bool isTypeValid() const { return typeData().size() == 4 && lengthData().size() == 4; }
    bool isLengthValid() const { return data().size() == length(); }
    bool isValid() const { return isTypeValid() && isLengthValid(); }
    bool isNotValid() const { return !isValid(); }
    bool isHeader() const { return type() == MIDIFileChunkType::header; }
    bool isTrack() const { return type() == MIDIFileChunkType::track; }

protected:
    /// The chunk at the start of the bytes (which run to the end of the file), or false when it
    /// runs past their end or is not of the type wanted.
    bool read(std::span<const MIDIByte> bytes, MIDIFileChunkType wanted);

private:
    std::span<const MIDIByte> bytesAt(std::size_t start, std::size_t count) const;
};

class MIDIFileHeaderChunk : public TWMIDIFileChunk {
public:
    /// None unless an "MThd" chunk with at least six body bytes starts the bytes.
    static std::optional<MIDIFileHeaderChunk> fromData(std::span<const MIDIByte> bytes);
};

/// One timed event of a track body.
struct TWMIDIFileChunkEvent {
    /// The delta-time bytes, then the event's bytes as stored (a running-status message without
    /// its status byte).
    std::vector<MIDIByte> data;
    MIDITimeFormat timeFormat = MIDITimeFormat::ticksPerBeat;
    int timeDivision = 480;
    /// The status in force, on running-status messages only.
    std::optional<MIDIByte> runningStatus;
    /// The ticks of every earlier event's delta time.
    std::int64_t timeOffset = 0;

    /// `data` after the delta time.
    std::span<const MIDIByte> eventBytes() const;
    std::uint32_t deltaTime() const;
    /// timeOffset plus this event's delta time.
    std::int64_t tickPosition() const { return timeOffset + deltaTime(); }
    /// The index in `data` of the meta type byte of a meta event, or of a first event byte that is
    /// a channel status or a system command; none otherwise.
    std::optional<std::size_t> typeByteIndex() const;
    /// tickPosition / timeDivision with ticks per beat (and a division above 0); else none.
    std::optional<double> positionInBeats() const;
    /// The running status, when there is one, followed by the event bytes.
    std::vector<MIDIByte> statusAndEventBytes() const;

private:
    std::size_t deltaLength() const;
};

class MIDIFileTrackChunk : public TWMIDIFileChunk {
public:
    /// None unless an "MTrk" chunk starts the bytes.
    static std::optional<MIDIFileTrackChunk> fromData(std::span<const MIDIByte> bytes);

    MIDITimeFormat timeFormat = MIDITimeFormat::ticksPerBeat;
    int timeDivision = 480;

    /// The events of the body, read anew on each call. A byte that can start no event logs
    /// "error parsing midi file - byte is …, processed … of …" and ends the list before it.
    std::vector<TWMIDIFileChunkEvent> chunkEvents() const;
    /// Calls `visit` with each event as chunkEvents() lists them, without building the list.
    void forEachChunkEvent(const std::function<void(const TWMIDIFileChunkEvent&)>& visit) const;
};
