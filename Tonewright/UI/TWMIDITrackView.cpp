/*
 * Shows the notes of one MIDI track as coloured child widgets and animates playback with repeating
 * timers. populateViewNotes must run before play, since it creates the container that holds both
 * the notes and the cursor. Playback has two phases: the cursor travels to the right edge of the
 * view, then it is removed and the container scrolls left instead. Both phases move one unit per
 * tick at the same interval_, so the speed stays the same.
 */
#include "Tonewright/UI/TWMIDITrackView.hpp"

#include <QPalette>

#include <cmath>

#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

QWidget* filledView(QWidget* parent, const QRect& frame, const QColor& color) {
    auto* view = new QWidget(parent);
    view->setGeometry(frame);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, color);
    view->setPalette(palette);
    // A plain QWidget paints its palette's window colour only with this switched on.
    view->setAutoFillBackground(true);
    // A child added to a parent that is already visible stays hidden until it is shown.
    view->show();
    return view;
}

} // namespace

TWMIDITrackView::TWMIDITrackView(const QRect& frame, QWidget* parent) : TWButton(frame, parent) {
    setBorderWidth(0);
}

// Only builds the note map; the notes appear once populateViewNotes is called.
TWMIDITrackView::TWMIDITrackView(const QRect& frame, const TWMIDIFile& midiFile, int trackNumber, QWidget* parent)
    : TWMIDITrackView(frame, parent) {
    midiTrackNoteMap = TWMIDIFileTrackNoteMap::make(midiFile, trackNumber);
}

TWMIDITrackView::~TWMIDITrackView() {
    // The timer callbacks capture `this`, so they must not fire after the view is gone.
    for (const auto& timer : timers_) timer->invalidate();
}

// The interval shrinks as the tempo grows: 120 gives 60 / 20.8333 / 120 = 0.024. Zero, negative,
// NaN and infinite tempos count as 120.
double TWMIDITrackView::tickInterval(double tempo) {
    if (!(tempo > 0) || !std::isfinite(tempo)) tempo = 120;
    return 60 * (1 / (20.8 + 1.0 / 30)) * (1 / tempo);
}

void TWMIDITrackView::populateViewNotes() {
    if (!midiTrackNoteMap) {
        TWLog("No MIDI track note map to show", TWLogOptions{.file = "TWMIDITrackView", .function = "populateViewNotes()"});
        return;
    }
    const TWMIDIFileTrackNoteMap& map = *midiTrackNoteMap;
    const double h = height();
    const double noteHeight = h / map.noteRange();
    collectiveNoteView_ = new QWidget(this);
    collectiveNoteView_->setGeometry(0, 0, static_cast<int>(std::lround(map.endOfTrack() * noteZoomConstant)), height());
    collectiveNoteView_->show();
    noteGroupPosition_ = 0;
    const int lowest = map.loNote();
    for (const auto& note : map.noteList()) {
        // Time runs to the right and pitch upward, with the lowest note on the bottom row. In a
        // view 100 high with a range of 10, the lowest note has y 90 and the one three semitones
        // above it y 60.
        const QRectF frame(noteZoomConstant * note->noteBeginningTime,
                           h - noteHeight - (note->noteNum - lowest) * noteHeight,
                           noteZoomConstant * note->noteDuration, noteHeight);
        filledView(collectiveNoteView_, frame.toRect(), highlightedColor());
    }
}

// Uses the current interval_, so play sets that first. The timer is kept in timers_ for the
// destructor.
void TWMIDITrackView::repeating(void (TWMIDITrackView::*tick)(platform::Timer&)) {
    timers_.push_back(
        platform::Timer::scheduled(interval_, true, [this, tick](platform::Timer& timer) { (this->*tick)(timer); }));
}

void TWMIDITrackView::play() {
    if (!collectiveNoteView_ || !midiTrackNoteMap) {
        TWLog("Populate the view's notes before playing", TWLogOptions{.file = "TWMIDITrackView", .function = "play()"});
        return;
    }
    playbackCursorRect_ = QRect(0, 0, 3, height());
    playbackCursorView_ = filledView(collectiveNoteView_, *playbackCursorRect_, Qt::white);
    interval_ = tickInterval(midiTrackNoteMap->currentTempo());
    repeating(&TWMIDITrackView::updateCursor);
}

void TWMIDITrackView::updateCursor(platform::Timer& timer) {
    playbackCursorPosition_ += 1;
    // In a view 300 wide the cursor stops at x 297, where its 3 units just fit; the next tick
    // switches to scrolling.
    if (playbackCursorView_ && playbackCursorView_->x() < width() - 3) {
        playbackCursorRect_ = QRect(static_cast<int>(playbackCursorPosition_), 0, 3, height());
        playbackCursorView_->setGeometry(*playbackCursorRect_);
        return;
    }
    // The pointer is cleared along with the deletion, so later checks do not meet a dangling
    // cursor.
    delete std::exchange(playbackCursorView_, nullptr);
    repeating(&TWMIDITrackView::scrollNotes);
    timer.invalidate();
}

void TWMIDITrackView::scrollNotes(platform::Timer&) {
    noteGroupPosition_ -= 1;
    if (collectiveNoteView_) collectiveNoteView_->move(static_cast<int>(noteGroupPosition_), collectiveNoteView_->y());
}
