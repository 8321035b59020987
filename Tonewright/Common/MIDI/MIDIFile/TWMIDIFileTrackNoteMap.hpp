#pragma once
// The notes of one track of a standard MIDI file as begin/end pairs, with the lowest and highest
// note, the track's end and its tempo, for a scrolling piano-roll view. Times are in the map's
// own unit: an event's position in beats divided by the file's ticks per beat.

#include <memory>
#include <optional>
#include <vector>

#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFile.hpp"

class TWMIDI;

class TWMIDINoteDuration {
public:
    TWMIDINoteDuration(double noteOnPosition, double noteOffPosition, int note)
        : noteBeginningTime(noteOnPosition), noteEndTime(noteOffPosition),
          noteDuration(noteOffPosition - noteOnPosition), noteNum(note) {}

    double noteBeginningTime = 0;
    double noteEndTime = 0;
    double noteDuration = 0;
    int noteNum = 0;
    /// Free for a view's layout.
    int noteNumMap = 0;
    int noteRange = 0;
};

class TWMIDIFileTrackNoteMap : public TWMIDITempoObserver,
                               public TWMIDIBeatObserver,
                               public std::enable_shared_from_this<TWMIDIFileTrackNoteMap> {
public:
    /// Maps the track at `trackNum` (the last one when past the end, the first when negative).
    /// On the shared MIDI object it creates the virtual ports, opens input and output 1 and adds
    /// a tempo listener of its own, whose clock and tempo observers it joins; it never leaves.
    /// A file without tracks logs "No Tracks in the MIDI File" and maps nothing.
    static std::shared_ptr<TWMIDIFileTrackNoteMap> make(TWMIDIFile midiFile, int trackNum);
    /// The same on a file shared with others.
    static std::shared_ptr<TWMIDIFileTrackNoteMap> make(std::shared_ptr<const TWMIDIFile> midiFile, int trackNum);

    std::optional<TWMIDIFileTrack> midiTrack;
    std::shared_ptr<const TWMIDIFile> midiFile;
    std::optional<int> trackNum;
    TWMIDI& midi;
    std::shared_ptr<TWMIDITempoListener> tempoListener;

    /// The notes of the track in the order they end, computed on each call. Only the channel of
    /// the first note-on and of the first note-off take part; a note started again before its end
    /// drops the earlier start; notes never ended are left out.
    std::vector<std::shared_ptr<TWMIDINoteDuration>> noteList() const;
    /// 0 each with fewer than two notes.
    int loNote() const;
    int hiNote() const;
    /// hiNote − loNote + 1.
    int noteRange() const;
    /// From the first Set Tempo event of the tempo track (or the track); 120 without one or for a
    /// tempo of 0 microseconds per beat.
    double currentTempo() const;
    double endOfTrack() const;

private:
    explicit TWMIDIFileTrackNoteMap(std::shared_ptr<const TWMIDIFile> file);
    std::pair<int, int> noteBounds() const;
    std::optional<double> mapTime(const std::optional<double>& positionInBeats) const;
};
