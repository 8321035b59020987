#pragma once
// One track of a music sequence with a snapshot of its contents at construction: notes,
// controllers, aftertouch, pitch bend and system-exclusive data at beat positions, clears, length
// and loop, note lists, copies and merges, and the track's output. Positions and durations are
// TWDuration values, of which only the beats count; durations built here carry tempo 60.
//
// No lock and no thread: the sequence's player may read the track while it is edited; the music
// services keep that safe. AppleMIDIEvent data points into the track and stays valid only until
// the track is next edited.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Music/MusicSequence.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"
#include "Tonewright/Common/Sequencing/TWDuration.hpp"

class TWAppleSequencer;
class TWNode;

/// One raw event of a track as its iterator gave it; `data` is not owned.
struct AppleMIDIEvent {
    double time = 0;
    std::uint32_t type = 0;
    const void* data = nullptr;
    std::uint32_t dataSize = 0;
};

struct MIDIProgramChangeEvent {
    double time = 0;
    std::uint8_t channel = 0;
    std::uint8_t number = 0;
    friend bool operator==(const MIDIProgramChangeEvent&, const MIDIProgramChangeEvent&) = default;
};

/// Called for each event of a walk with the iterator, time, type, payload and size; returns
/// whether the walk steps on (false after deleting the event through the iterator).
using TWMusicEventHandler = std::function<bool(platform::MusicEventIterator iterator, double time,
                                               std::uint32_t type, const void* data, std::uint32_t size)>;

/// Walks every event of a track.
void iterateMusicTrack(platform::MusicTrack track, const TWMusicEventHandler& midiEventHandler);

class TWMusicTrack {
public:
    /// A new track and snapshot in a private sequencer's sequence; the track holds its name event.
    static std::shared_ptr<TWMusicTrack> make(const std::string& name = "Unnamed");
    /// Wraps the track and names it (a name event is written); the snapshot copies it.
    static std::shared_ptr<TWMusicTrack> make(platform::MusicTrack musicTrack, const std::string& name);
    /// Wraps the track unnamed; the snapshot is made in `sequencer`'s sequence.
    static std::shared_ptr<TWMusicTrack> make(platform::MusicTrack musicTrack, std::shared_ptr<TWAppleSequencer> sequencer);

    platform::MusicTrack internalMusicTrack = nullptr;
    platform::MusicTrack initMusicTrack = nullptr;
    std::string name = "Unnamed";
    std::shared_ptr<TWAppleSequencer> sequencer;
    void* trackPointer = nullptr;
    void* initTrackPointer = nullptr;

    bool isNotEmpty() const { return !isEmpty(); }
    /// The track-length property in beats; 0 without track.
    double length() const;
    double initLength() const;
    bool isEmpty() const;

    /// The node's audio unit receives the track's MIDI when played.
    void setNodeOutput(const std::shared_ptr<TWNode>& node);
    void setMIDIOutput(platform::MIDIEndpointRef endpoint);
    void setLoopInfo(TWDuration duration, int numberOfLoops);
    /// Trims notes that run past the new length. A length that is not finite or is negative is
    /// refused with a log line.
    void setLength(TWDuration duration);
    void setLengthSoft(TWDuration duration);

    void clear();
    void clearMetaEvents();
    void clearSysExEvents();
    void clearHelper(std::uint32_t eventType, const std::string& functionName);
    void clearNote(MIDIByte note);
    void clearRange(TWDuration start, TWDuration duration);

    void add(MIDIByte noteNumber, MIDIByte velocity, TWDuration position, TWDuration duration,
             MIDIByte channel = 0);
    void add(const TWMIDINoteData& midiNoteData);
    void replaceMIDINoteData(const std::vector<TWMIDINoteData>& noteData);
    void addController(MIDIByte controller, MIDIByte value, TWDuration position, MIDIByte channel = 0);
    void addAftertouch(MIDIByte noteNumber, MIDIByte pressure, TWDuration position, MIDIByte channel = 0);
    void addChannelAftertouch(MIDIByte pressure, TWDuration position, MIDIByte channel = 0);
    void addSysEx(const std::vector<MIDIByte>& data, TWDuration position);
    void addPitchBend(int value, TWDuration position, MIDIByte channel = 0);
    void resetPitchBend(TWDuration position, MIDIByte channel = 0);

    std::vector<TWMIDINoteData> getMIDINoteData() const;
    void copyAndMergeTo(const TWMusicTrack& musicTrack) const;
    std::shared_ptr<TWMusicTrack> copyOf() const;
    void resetToInit();

    std::optional<std::vector<AppleMIDIEvent>> eventData() const { return getRawEventData(std::nullopt); }
    std::optional<std::vector<AppleMIDIEvent>> noteData() const {
        return getRawEventData(platform::kMusicEventType_MIDINoteMessage);
    }
    std::vector<MIDIProgramChangeEvent> programChangeEvents() const;
    /// One log line per event.
    void debug() const;

private:
    TWMusicTrack() = default;
    std::optional<std::vector<AppleMIDIEvent>> getRawEventData(std::optional<std::uint32_t> type) const;
    void writeNameEvent();
    void addChannelMessage(MIDIByte status, MIDIByte data1, MIDIByte data2, TWDuration position);
    /// Copies the internal track into a new snapshot track of `sequencer`'s sequence.
    void makeSnapshot(bool copyContents);
};
