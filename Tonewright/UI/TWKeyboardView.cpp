/*
 * Turns mouse and touch events into piano notes, reports them to a delegate and paints the keys.
 * event() keeps the touches that are down in held_ and passes each change, with the full set of
 * touches, to the handlers below it. Those map positions to notes and go through pressAdded and
 * pressRemoved, which change onKeys_ and call the delegate; verifyTouches then drops keys that no
 * touch covers. Painting reads onKeys_ and shares its geometry with hit testing through
 * oneOctaveSize and xOffset_, so the two must change together.
 */
#include "Tonewright/UI/TWKeyboardView.hpp"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Note number of semitone 0 in octave 0. With firstOctave 4 the leftmost key is 12 * 4 + 24 = 72.
constexpr int kBaseMIDINote = 24;
// Semitone above C for each of the seven white keys, left to right.
constexpr std::array<int, 7> kWhiteKeyNotes = {0, 2, 4, 5, 7, 9, 11};
// The upper row splits an octave into 28 cells, four to a white key's width. Semitones 0, 4, 5 and
// 11 take three cells and the others two, which places the sharps across the joints between white
// keys.
constexpr std::array<int, 28> kTopKeyNotes = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5,
                                              5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 11};
constexpr std::array<bool, 12> kIsSharp = {false, true, false, true, false, false,
                                           true, false, true, false, true, false};

bool isPointerEvent(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: return true;
    default: return false;
    }
}

} // namespace

TWKeyboardView::TWKeyboardView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    // Without this attribute Qt delivers no touch events to the widget.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setGeometry(frame);
}

TWKeyboardView::TWKeyboardView(int width, int height, int firstOctave, int octaveCount, bool polyphonic,
                               QWidget* parent)
    : TWKeyboardView(QRect(0, 0, width, height), parent) {
    this->firstOctave = firstOctave;
    setOctaveCount(octaveCount);
    polyphonicMode_ = polyphonic;
}

// oneOctaveSize divides by the count, so it must not reach zero.
void TWKeyboardView::setOctaveCount(int count) { octaveCount_ = std::max(count, 1); }

void TWKeyboardView::setPolyphonicMode(bool polyphonic) {
    polyphonicMode_ = polyphonic;
    // onKeys_ is emptied before the first note off, so a delegate that reads it during the call
    // already sees no key down.
    const std::set<std::uint8_t> held = std::exchange(onKeys_, {});
    for (std::uint8_t note : held) sendNoteOff(note);
    update();
}

// Takes a share off each octave to leave room for the closing key. The divisions are integer ones:
// width 1024 with two octaves gives 512 - 36 = 476, so a white key is 68 wide and 15 of them take
// 1020.
QSizeF TWKeyboardView::oneOctaveSize() const {
    const int w = width();
    const int n = octaveCount_;
    return QSizeF(w / n - w / (7 * n * n), height());
}

std::optional<std::uint8_t> TWKeyboardView::noteNumber(int octave, int semitone) const {
    // The sum is done in long long so that an extreme firstOctave cannot overflow int before the
    // range check.
    const long long note = 12LL * (static_cast<long long>(firstOctave) + octave) + semitone + kBaseMIDINote;
    if (note < 0 || note > 255) return std::nullopt;
    return static_cast<std::uint8_t>(note);
}

// Finds the octave first, then the key inside it, from the white row or the 28-cell row depending
// on height. At width 1024 with two octaves from 4, a touch at x 300 low on the keys gives 299 /
// 68, so key 4, semitone 7 and note 79.
std::optional<std::uint8_t> TWKeyboardView::noteFromTouchLocation(QPointF point) const {
    const QSizeF octave = oneOctaveSize();
    const double ow = octave.width();
    // The comparisons are written as a negated conjunction so that a NaN coordinate is refused
    // too.
    if (ow <= 0 || !(point.x() >= 0 && point.x() < width() && point.y() >= 0 && point.y() < height()))
        return std::nullopt;
    const double x = point.x() - xOffset_;
    // The cast truncates toward zero, so a touch in the one-unit margin left of the first key
    // still gets octave 0; the clamps below then turn its negative remainder into the first key or
    // cell.
    const int k = static_cast<int>(x / ow);
    const double within = x - ow * k;
    int semitone = 0;
    if (point.y() > octave.height() * topKeyHeightRatio) {
        const int i = std::clamp(static_cast<int>(within / (ow / 7)), 0, 6);
        semitone = kWhiteKeyNotes[static_cast<std::size_t>(i)];
    } else {
        const int c = std::clamp(static_cast<int>(within / (ow / 28)), 0, 27);
        semitone = kTopKeyNotes[static_cast<std::size_t>(c)];
    }
    return noteNumber(k, semitone);
}

std::vector<std::uint8_t> TWKeyboardView::notesFromTouches(const platform::TouchSet& touches) const {
    std::vector<std::uint8_t> notes;
    for (const platform::Touch& touch : touches) {
        if (const auto note = noteFromTouchLocation(touch.location)) notes.push_back(*note);
    }
    return notes;
}

// The lock holds the delegate alive for the length of the call; an expired delegate just means no
// report.
void TWKeyboardView::sendNoteOn(std::uint8_t note) {
    if (const auto target = delegate.lock()) target->noteOn(note);
}

void TWKeyboardView::sendNoteOff(std::uint8_t note) {
    if (const auto target = delegate.lock()) target->noteOff(note);
}

void TWKeyboardView::pressAdded(std::uint8_t note) {
    if (!polyphonicMode_) {
        // Iterates over a copy because pressRemoved erases from onKeys_. Passing no touches turns
        // off its fallback, so the old key is not replaced by another held one before the new note
        // sounds.
        const std::set<std::uint8_t> before = onKeys_;
        for (std::uint8_t other : before) {
            if (other != note) pressRemoved(other, nullptr);
        }
    }
    // A key that is already on is not reported again, for instance when a second finger lands on
    // it.
    if (onKeys_.insert(note).second) sendNoteOn(note);
    update();
}

// Releases a key once; a note that is not on is ignored, so no second note off goes out. In
// monophonic mode a caller that passes touches gets the highest other touched note in its place:
// with 72 and 76 still held, lifting 79 sounds 76.
void TWKeyboardView::pressRemoved(std::uint8_t note, const platform::TouchSet* touches) {
    if (onKeys_.erase(note) == 0) return;
    sendNoteOff(note);
    update();
    if (polyphonicMode_) return;
    std::vector<std::uint8_t> remaining = touches ? notesFromTouches(*touches) : std::vector<std::uint8_t>{};
    std::erase(remaining, note);
    if (!remaining.empty()) pressAdded(*std::max_element(remaining.begin(), remaining.end()));
}

// Releases the keys that neither a touch in `all` nor code holds, such as one a finger has slid
// off. It works on a copy of onKeys_, since each release changes the set.
void TWKeyboardView::verifyTouches(const platform::TouchSet& all) {
    const std::vector<std::uint8_t> held = notesFromTouches(all);
    const std::set<std::uint8_t> before = onKeys_;
    bool released = false;
    for (std::uint8_t note : before) {
        if (std::find(held.begin(), held.end(), note) != held.end() || programmaticOnKeys_.contains(note)) continue;
        // The delegate called for an earlier release may have changed onKeys_ in the meantime.
        if (onKeys_.contains(note)) {
            pressRemoved(note, nullptr);
            released = true;
        }
    }
    if (released) update();
}

void TWKeyboardView::touchesBegan(const platform::TouchSet& touches, const platform::TouchSet& all) {
    for (std::uint8_t note : notesFromTouches(touches)) pressAdded(note);
    verifyTouches(all);
    update();
}

void TWKeyboardView::touchesMoved(const platform::TouchSet& touches, const platform::TouchSet& all) {
    for (const platform::Touch& touch : touches) {
        const auto now = noteFromTouchLocation(touch.location);
        if (!now) continue;
        // Movement within one key does nothing. A finger entering from outside the view has no
        // previous note and so counts as a new press.
        const auto before = noteFromTouchLocation(touch.previousLocation);
        if (!before || *before != *now) pressAdded(*now);
    }
    // The key left behind is released here, after the new one was pressed, so in polyphonic mode
    // the new note on comes before the old note off. A finger that moved out of the view also
    // loses its key here.
    verifyTouches(all);
}

void TWKeyboardView::touchesEnded(const platform::TouchSet& touches, const platform::TouchSet& all) {
    for (const platform::Touch& touch : touches) {
        const auto note = noteFromTouchLocation(touch.location);
        if (!note) continue;
        // Collects the other touches, because a key shared by two fingers must keep sounding when
        // one of them lifts.
        platform::TouchSet rest;
        for (const platform::Touch& other : all) {
            if (other.id != touch.id) rest.push_back(other);
        }
        const std::vector<std::uint8_t> stillHeld = notesFromTouches(rest);
        if (std::find(stillHeld.begin(), stillHeld.end(), *note) == stillHeld.end()) pressRemoved(*note, &all);
    }
    verifyTouches(all);
    update();
}

void TWKeyboardView::programmaticNoteOn(std::uint8_t note) {
    // The second set marks the note as held by code, which keeps verifyTouches from releasing it
    // when no finger is on it.
    programmaticOnKeys_.insert(note);
    onKeys_.insert(note);
    update();
}

void TWKeyboardView::programmaticNoteOff(std::uint8_t note) {
    programmaticOnKeys_.erase(note);
    onKeys_.erase(note);
    update();
}

platform::TouchSet TWKeyboardView::heldTouches() const {
    platform::TouchSet all;
    all.reserve(held_.size());
    for (const auto& [id, touch] : held_) all.push_back(touch);
    return all;
}

// Handles pointer events itself and leaves the rest to QWidget. held_ is brought up to date before
// each handler runs, so the set passed along includes the touches that just changed.
bool TWKeyboardView::event(QEvent* event) {
    if (!isPointerEvent(event->type())) return QWidget::event(event);
    for (const platform::TouchTracker::Change& change : tracker_.handle(*event)) {
        switch (change.phase) {
        case platform::TouchPhase::Began:
            for (const platform::Touch& touch : change.touches) held_[touch.id] = touch;
            touchesBegan(change.touches, heldTouches());
            break;
        case platform::TouchPhase::Moved:
            for (const platform::Touch& touch : change.touches) held_[touch.id] = touch;
            touchesMoved(change.touches, heldTouches());
            break;
        case platform::TouchPhase::Ended: {
            for (const platform::Touch& touch : change.touches) held_[touch.id] = touch;
            // The snapshot is taken before the ended touches are erased, so touchesEnded still
            // sees them in `all`, while held_ no longer contains them when the delegate is called.
            const platform::TouchSet all = heldTouches();
            for (const platform::Touch& touch : change.touches) held_.erase(touch.id);
            touchesEnded(change.touches, all);
            break;
        }
        case platform::TouchPhase::Cancelled:
            // A cancelled finger holds nothing any more: its key goes unless another finger or
            // code holds it.
            for (const platform::Touch& touch : change.touches) held_.erase(touch.id);
            verifyTouches(heldTouches());
            break;
        }
    }
    // Qt sends the updates and the end of a touch sequence only to a widget that accepted its
    // beginning.
    event->accept();
    return true;
}

// `key` indexes the table unchecked and must be 0 to 6.
std::optional<std::uint8_t> TWKeyboardView::whiteKeyNote(int octave, int key) const {
    return noteNumber(octave, kWhiteKeyNotes[static_cast<std::size_t>(key)]);
}

QColor TWKeyboardView::whiteKeyColor(int octave, int key) const {
    const auto note = whiteKeyNote(octave, key);
    return note && onKeys_.contains(*note) ? keyOnColor : whiteKeyOff;
}

QColor TWKeyboardView::topKeyColor(int octave, int cell) const {
    const int semitone = kTopKeyNotes[static_cast<std::size_t>(cell)];
    // A natural's cell is fully transparent, which tells paintEvent to leave the white key beneath
    // visible.
    if (!kIsSharp[static_cast<std::size_t>(semitone)]) return QColor(255, 255, 255, 0);
    const auto note = noteNumber(octave, semitone);
    return note && onKeys_.contains(*note) ? keyOnColor : blackKeyOff;
}

// Paints back to front: a black ground, white keys one unit narrower than their pitch so the
// ground shows as separators, then the sharps on top.
void TWKeyboardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF octave = oneOctaveSize();
    const double ow = octave.width();
    const double oh = octave.height();
    if (ow <= 0 || oh <= 0) return;
    const int n = octaveCount_;
    const double pitch = ow / 7;
    const double cell = ow / 28;
    for (int k = 0; k < n; ++k) {
        const double left = k * ow;
        painter.fillRect(QRectF(left, 0, ow, oh), Qt::black);
        for (int i = 0; i < 7; ++i)
            painter.fillRect(QRectF(left + xOffset_ + i * pitch, 1, pitch - 1, oh - 2), whiteKeyColor(k, i));
        for (int j = 0; j < 28; ++j) {
            const QColor color = topKeyColor(k, j);
            if (color.alpha() == 0) continue;
            painter.fillRect(QRectF(left + xOffset_ + j * cell, 1, cell, oh * topKeyHeightRatio), color);
        }
    }
    const double closingWidth = width() - pitch * (7 * n - 1) - 1;
    painter.fillRect(QRectF(n * ow, 0, closingWidth, oh), Qt::black);
    // The closing key is the first white key of the octave after the last, hence octave index n.
    painter.fillRect(QRectF(n * ow + xOffset_, 1, closingWidth, oh - 2), whiteKeyColor(n, 0));
}
