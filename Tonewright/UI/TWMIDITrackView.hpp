#pragma once
// One track of a standard MIDI file as a piano roll: each note a block in the button's highlighted
// colour (time to the right, `noteZoomConstant` points per beat; pitch upwards, the lowest note on
// the bottom edge), a white cursor that runs right at the file's tempo, and once it reaches the
// right edge the notes scroll left under the fixed view, one point per tick.
//
//   TWMIDITrackView roll(QRect(0, 0, 300, 120), file, 1);
//   roll.populateViewNotes();
//   roll.play();
//
// Timers run on the main queue and stop when the view goes. Main thread only.

#include <QRect>

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Foundation/Timer.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFileTrackNoteMap.hpp"
#include "Tonewright/UI/TWButton.hpp"

class TWMIDITrackView : public TWButton {
public:
    explicit TWMIDITrackView(const QRect& frame, QWidget* parent = nullptr);
    TWMIDITrackView(const QRect& frame, const TWMIDIFile& midiFile, int trackNumber, QWidget* parent = nullptr);
    ~TWMIDITrackView() override;

    std::shared_ptr<TWMIDIFileTrackNoteMap> midiTrackNoteMap;
    /// Points per beat.
    double noteZoomConstant = 10000;
    /// Stored only.
    std::optional<double> length;

    /// Builds the note blocks from the note map; without a map it logs and does nothing.
    void populateViewNotes();
    /// Shows the cursor and starts it; before `populateViewNotes` it logs and does nothing.
    void play();

    /// Seconds per cursor tick at `tempo` beats per minute (120 when it is not a positive number).
    static double tickInterval(double tempo);

    QWidget* collectiveNoteView() const { return collectiveNoteView_; }
    QWidget* playbackCursorView() const { return playbackCursorView_; }
    std::optional<QRect> playbackCursorRect() const { return playbackCursorRect_; }
    double playbackCursorPosition() const { return playbackCursorPosition_; }
    double noteGroupPosition() const { return noteGroupPosition_; }

private:
    void updateCursor(platform::Timer& timer);
    void scrollNotes(platform::Timer& timer);
    void repeating(void (TWMIDITrackView::*tick)(platform::Timer&));

    std::optional<QRect> playbackCursorRect_;
    QWidget* playbackCursorView_ = nullptr;
    QWidget* collectiveNoteView_ = nullptr;
    double playbackCursorPosition_ = 0;
    double noteGroupPosition_ = 0;
    double interval_ = 0;
    std::vector<std::shared_ptr<platform::Timer>> timers_; // every timer started, stopped at the end
};
