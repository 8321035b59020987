/*
 * Turns touches on a drawn piano into note-on and note-off calls for a delegate, and paints the
 * keys that are lit. A touch handler first records the fingers in `activeTouches_`, then maps
 * their positions to notes, presses them, and finally releases the notes in `touchedNotes` that no
 * finger covers any more. `onKeys` is the state shared by sound and picture: presses and releases
 * change it, and the colour methods read it while painting. Hit testing relies on `oneOctaveSize`,
 * so `computeGeometry()` has to run after a change of size or octave count and before the next
 * touch is mapped.
 */
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace {

/// The settings' view of a keyboard; outlives it harmlessly when a caller keeps it.
class KeyboardSettingsAdapter final : public SynthKeyboardSettings {
public:
    explicit KeyboardSettingsAdapter(SynthKeyboard* keyboard) : keyboard_(keyboard) {}

    KeyboardVelocitySetting velocitySetting() const override {
        return keyboard_ ? keyboard_->velocitySetting : KeyboardVelocitySetting::fixed;
    }
    void setVelocitySetting(KeyboardVelocitySetting setting) override {
        if (keyboard_) keyboard_->velocitySetting = setting;
    }
    std::int64_t labelMode() const override { return keyboard_ ? keyboard_->labelMode : 0; }
    void setLabelMode(std::int64_t mode) override {
        if (keyboard_) keyboard_->labelMode = mode;
    }
    std::int64_t octaveCount() const override { return keyboard_ ? keyboard_->octaveCount() : 1; }
    // Goes through the keyboard's own setter, so the count read back can differ from the one
    // given: 500 comes back as 10.
    void setOctaveCount(std::int64_t count) override {
        if (keyboard_) keyboard_->setOctaveCount(count);
    }
    bool darkMode() const override { return keyboard_ && keyboard_->darkMode; }
    void setDarkMode(bool dark) override {
        if (keyboard_) keyboard_->darkMode = dark;
    }
    std::uint8_t currentVelocity() const override { return keyboard_ ? keyboard_->currentVelocity : 90; }
    void setCurrentVelocity(std::uint8_t velocity) override {
        if (keyboard_) keyboard_->currentVelocity = velocity;
    }
    // The setters above only store their values, so a caller has to follow them with this to see a
    // new label mode, octave count or dark mode at once.
    void setNeedsDisplay() override {
        if (keyboard_) keyboard_->update();
    }

private:
    // Becomes null by itself when the keyboard is destroyed. The getters then answer fixed
    // fallbacks (one octave, velocity 90, label mode 0) and the setters do nothing.
    QPointer<SynthKeyboard> keyboard_;
};

/// A rectangle with its two bottom corners rounded by `radius`.
QPainterPath bottomRoundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    // The radii are capped at half the sides so that the two corners cannot overlap on a narrow
    // key: a key 8 wide with radius 5 gets rx = 4.
    const double rx = std::min(radius, r.width() / 2), ry = std::min(radius, r.height() / 2);
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - ry);
    path.quadTo(r.right(), r.bottom(), r.right() - rx, r.bottom());
    path.lineTo(r.left() + rx, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - ry);
    path.closeSubpath();
    return path;
}

// Expects a semitone within the octave, 0 to 11; callers reduce a note number with % 12 first.
bool isWhiteKeyNote(int semitone) {
    return std::find(std::begin(SynthKeyboard::whiteKeyNotes), std::end(SynthKeyboard::whiteKeyNotes), semitone) !=
           std::end(SynthKeyboard::whiteKeyNotes);
}

} // namespace

// The base class is complete when the adapter is built, so its pointer can already track this
// object. The geometry is computed here so that `oneOctaveSize` is set before any resize or paint.
SynthKeyboard::SynthKeyboard(QWidget* parent)
    : platform::TouchView(parent), settings_(std::make_shared<KeyboardSettingsAdapter>(this)) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    computeGeometry();
}

SynthKeyboard::SynthKeyboard(int width, int height, int firstOctave, int octaveCount, bool polyphonic)
    : SynthKeyboard(nullptr) {
    setOctaveCount(octaveCount);
    setFirstOctave(firstOctave);
    // Assigned directly rather than through `setPolyphonicMode()`: a new keyboard has no lit key
    // to release and no delegate to tell.
    polyphonicMode_ = polyphonic;
    resize(width, height);
    // Qt holds back the resize event of a widget that is not yet visible, so the geometry is
    // brought up to date by hand; otherwise hit tests before the first show would use the old
    // size.
    computeGeometry();
    update();
}

SynthKeyboard::~SynthKeyboard() = default;

void SynthKeyboard::setOctaveCount(std::int64_t count) {
    // The clamp works on 64 bits before the cast, so a huge count cannot wrap into a valid one.
    // The lower limit of 1 also keeps `geometry()` from dividing by zero.
    octaveCount_ = static_cast<int>(std::clamp<std::int64_t>(count, 1, kMaximumOctaves));
    computeGeometry();
}

void SynthKeyboard::resizeEvent(QResizeEvent* event) {
    platform::TouchView::resizeEvent(event);
    // Refreshed here and not only while painting, so that a touch arriving before the next repaint
    // is mapped with the new width.
    computeGeometry();
}

void SynthKeyboard::setFirstOctave(std::int64_t octave) {
    // `onKeys` holds note numbers, not key positions, so after a shift a lit note appears on
    // another key or leaves the drawn range. A finger that stays down now covers a different note,
    // and the next `verifyTouches()` releases the old one.
    firstOctave_ = static_cast<int>(std::clamp<std::int64_t>(octave, 0, kMaximumFirstOctave));
    update();
}

void SynthKeyboard::setPolyphonicMode(bool polyphonic) {
    polyphonicMode_ = polyphonic;
    // Runs even when the mode stays the same, so each call silences the keyboard.
    allNotesOff();
}

SynthKeyboard::Geometry SynthKeyboard::geometry() const {
    Geometry g;
    g.width = width();
    g.height = height();
    const int n = octaveCount_;
    // Both divisions are between integers, so an octave is a whole number of points. For width
    // 1024 and two octaves: 512 - 1024 / 28 = 512 - 36 = 476. The two octaves take 952 points and
    // the remaining 72 hold the closing C.
    g.octaveWidth = g.width / n - g.width / (7 * n * n);
    return g;
}

SynthKeyboard::Geometry SynthKeyboard::computeGeometry() {
    const Geometry g = geometry();
    // The side effect that matters: `noteFromTouchLocation()` and `velocity()` read this member
    // instead of computing the size again.
    oneOctaveSize = QSizeF(g.octaveWidth, g.height);
    return g;
}

// ---- notes and velocity

std::optional<SynthKeyboard::NoteData> SynthKeyboard::noteFromTouchLocation(QPointF point) const {
    const double x = point.x(), y = point.y();
    // Written as a negated conjunction so that a NaN coordinate fails it too and yields no note.
    if (!(x >= 0 && y >= 0 && x < width() && y < height())) return std::nullopt;
    const double w = oneOctaveSize.width(), h = oneOctaveSize.height();
    if (!(w > 0) || !(h > 0)) return std::nullopt;

    // With w = 476, first octave 3 and a height of 84, a touch at (100, 60) gives dx = 99, octave
    // 0 and white key 99 / 68 = 1, a D: 12 * 3 + 24 + 2 = 62. At (70, 20) it lies in the upper
    // row, cell 69 / 17 = 4, which is C sharp: 61.
    const double dx = x - xOffset;
    const int octave = static_cast<int>(dx / w);
    const double rx = dx - w * octave;
    const int octaveBase = 12 * (firstOctave_ + octave) + baseMIDINote;
    int note = 0;
    if (octave >= octaveCount_) {
        note = 12 * (firstOctave_ + octaveCount_) + baseMIDINote; // the closing C, the only key past the octaves
    } else if (y > h * topKeyHeightRatio) {
        // The clamp catches rounding at the octave's right edge and the slightly negative rx of a
        // touch left of `xOffset`.
        const int index = std::clamp(static_cast<int>(rx / (w / 7)), 0, 6);
        note = octaveBase + whiteKeyNotes[index];
    } else {
        // The upper row is split into 28 cells, and the table also gives natural notes to the
        // cells between the black keys, so a touch there still plays the white key behind.
        const int index = std::clamp(static_cast<int>(rx / (w / 28)), 0, 27);
        note = octaveBase + topKeyNotes[index];
    }
    // Keeps the cast below from wrapping. Within the setters' limits the highest note is the
    // closing C at 12 * 15 + 24 = 204.
    if (note < 0 || note > 255) return std::nullopt;

    NoteData noteData;
    noteData.noteNumber = static_cast<std::uint8_t>(note);
    noteData.noteVelocity = velocitySetting == KeyboardVelocitySetting::fixed
                            ? currentVelocity
                            : static_cast<std::uint8_t>(velocity(noteData.noteNumber, y));
    return noteData;
}

std::vector<SynthKeyboard::NoteData> SynthKeyboard::notesFromTouches(const platform::TouchSet& touches) const {
    std::vector<NoteData> notes;
    for (const platform::Touch& touch : touches)
        if (const auto noteData = noteFromTouchLocation(touch.location)) notes.push_back(*noteData);
    return notes;
}

double SynthKeyboard::velocity(std::uint8_t note, double y) const {
    // The remainder by 12 names the semitone because `baseMIDINote` is a multiple of 12. White
    // keys are measured over the full height even when touched in the upper row, black keys over
    // their shorter length.
    const double keyHeight =
        isWhiteKeyNote(note % 12) ? double(height()) : oneOctaveSize.height() * topKeyHeightRatio;
    const double ratio = keyHeight > 0 ? y / keyHeight : 0;
    const double v = tw::ClosedRange<double>{0, 1}.clamp(1 - ratio);
    const double r = tw::denormalized(v, tw::ClosedRange<double>{0, 127}, 1);
    // Here r falls from 127 at the top of the key to 0 at its bottom. A white key 84 high touched
    // at y = 63 has ratio 0.75 and r = 31.75, so normal mode gives 95.25, which the caller
    // truncates to 95.
    return velocitySetting == KeyboardVelocitySetting::normal ? 127 - r : r;
}

// ---- presses and releases

void SynthKeyboard::sendNoteOff(std::uint8_t note) {
    // Locking the weak pointer keeps the delegate alive for the call; with no delegate the release
    // is silent and only the picture changes.
    if (const auto target = delegate.lock()) target->noteOff(note);
}

// Order matters: a held key is toggled off first, then in monophonic mode the other keys are
// released, and only then does the new note start, so two notes never overlap there.
// `sendToDelegate` governs the note-on alone; note-offs for displaced keys go out either way.
void SynthKeyboard::pressAdded(std::uint8_t note, std::uint8_t velocity, bool sendToDelegate) {
    bool wasHeld = false;
    if (holdMode && onKeys.contains(note)) {
        // Remembers that this press was the releasing one; without the flag the key, just removed
        // from `onKeys`, would light again below.
        wasHeld = true;
        onKeys.erase(note);
        sendNoteOff(note);
        update();
    }
    if (!polyphonicMode_) {
        // Loops over a copy because the body erases from `onKeys`.
        const std::set<std::uint8_t> others = onKeys;
        for (const std::uint8_t other : others) {
            if (other == note) continue;
            onKeys.erase(other);
            sendNoteOff(other);
            update();
        }
    }
    // A key that is already lit gets no second note-on, for example when another finger lands on
    // it.
    if (!onKeys.contains(note) && !wasHeld) {
        onKeys.insert(note);
        // A velocity of 0 would reach the conductor as a note-off and leave a lit, silent key.
        if (sendToDelegate)
            if (const auto target = delegate.lock()) target->noteOn(note, std::max<std::uint8_t>(velocity, 1));
    }
    update();
}

void SynthKeyboard::pressRemoved(std::uint8_t note, const platform::TouchSet* touches, bool sendToDelegate) {
    if (!onKeys.contains(note)) return;
    // Erased before the takeover below, so that `pressAdded()` no longer finds the released note
    // and sends a second note-off for it.
    onKeys.erase(note);
    if (sendToDelegate) sendNoteOff(note);
    if (!polyphonicMode_ && touches != nullptr) {
        std::vector<NoteData> remaining = notesFromTouches(*touches);
        std::erase_if(remaining, [note](const NoteData& noteData) { return noteData.noteNumber == note; });
        // Touches from `eventTouches()` are ordered by id, so the finger with the highest id on
        // another key takes over.
        if (!remaining.empty()) pressAdded(remaining.back().noteNumber, remaining.back().noteVelocity, true);
    }
    update();
}

void SynthKeyboard::allNotesOff() {
    // The copy keeps the loop valid should the delegate change `onKeys` from within `noteOff()`.
    const std::set<std::uint8_t> lit = onKeys;
    for (const std::uint8_t note : lit) sendNoteOff(note);
    onKeys.clear();
    update();
    if (const auto target = delegate.lock()) target->allKeysReleased();
}

// Releases each note in `touchedNotes` that none of the given touches covers. This is how a slide
// ends the key it left, and how notes latched in hold mode go out at the first touch event after
// that mode is turned off.
void SynthKeyboard::verifyTouches(const platform::TouchSet* touches) {
    std::set<std::uint8_t> current;
    if (touches != nullptr)
        for (const NoteData& noteData : notesFromTouches(*touches)) current.insert(noteData.noteNumber);
    // Collected first, since erasing from `touchedNotes` while iterating over it would invalidate
    // the iterator.
    std::vector<std::uint8_t> stale;
    for (const std::uint8_t note : touchedNotes)
        if (!current.contains(note)) stale.push_back(note);
    for (const std::uint8_t note : stale) {
        // The null pointer means no takeover by another finger. A note that monophonic mode has
        // already put out is ignored by `pressRemoved()`, and the erase below still drops it from
        // the set.
        pressRemoved(note, nullptr, true);
        touchedNotes.erase(note);
    }
}

platform::TouchSet SynthKeyboard::eventTouches() const {
    platform::TouchSet all;
    all.reserve(activeTouches_.size());
    for (const auto& [id, touch] : activeTouches_) all.push_back(touch);
    return all;
}

// ---- touch handlers

void SynthKeyboard::touchesBegan(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) activeTouches_[touch.id] = touch;
    for (const NoteData& noteData : notesFromTouches(touches)) {
        pressAdded(noteData.noteNumber, noteData.noteVelocity, true);
        touchedNotes.insert(noteData.noteNumber);
    }
    // Skipped in hold mode, where keys must stay lit after their fingers have gone.
    if (!holdMode) {
        const platform::TouchSet all = eventTouches();
        verifyTouches(&all);
    }
    update();
}

void SynthKeyboard::touchesMoved(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) activeTouches_[touch.id] = touch;
    for (const platform::Touch& touch : touches) {
        const auto now = noteFromTouchLocation(touch.location);
        if (!now) continue;
        const auto before = noteFromTouchLocation(touch.previousLocation);
        // Movement within one key neither presses it again nor changes its velocity. A finger
        // sliding in from outside has no earlier note and so counts as a press.
        if (before && before->noteNumber == now->noteNumber) continue;
        // The new key is pressed before `verifyTouches()` releases the old one, so in polyphonic
        // mode a slide from C to D sends D on and then C off.
        pressAdded(now->noteNumber, now->noteVelocity, true);
        touchedNotes.insert(now->noteNumber);
        update();
    }
    if (!holdMode) {
        const platform::TouchSet all = eventTouches();
        verifyTouches(&all);
    }
}

void SynthKeyboard::touchesEnded(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) activeTouches_[touch.id] = touch;
    if (!holdMode) {
        const platform::TouchSet all = eventTouches();
        for (const platform::Touch& touch : touches) {
            const auto noteData = noteFromTouchLocation(touch.location);
            if (!noteData) continue;
            // A key shared by several fingers is not released while another touch in the map still
            // lies on it.
            const bool heldElsewhere = std::any_of(all.begin(), all.end(), [&](const platform::Touch& other) {
                if (other.id == touch.id) return false;
                const auto note = noteFromTouchLocation(other.location);
                return note && note->noteNumber == noteData->noteNumber;
            });
            if (heldElsewhere) continue;
            pressRemoved(noteData->noteNumber, &all, true);
            touchedNotes.erase(noteData->noteNumber);
        }
        verifyTouches(&all);
        update();
    }
    // Also runs in hold mode, so the map does not keep fingers that have been lifted.
    for (const platform::Touch& touch : touches) activeTouches_.erase(touch.id);
}

void SynthKeyboard::touchesCancelled(const platform::TouchSet& touches) {
    // The cancelled touches no longer hold their notes, so what they pressed is released.
    for (const platform::Touch& touch : touches) activeTouches_.erase(touch.id);
    const platform::TouchSet remaining = eventTouches();
    verifyTouches(&remaining);
}

// ---- drawing

void SynthKeyboard::paintEvent(QPaintEvent*) {
    const Geometry g = computeGeometry();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int octave = 0; octave < octaveCount_; ++octave) drawOctaveCanvas(painter, octave);

    const double w = g.octaveWidth, h = g.height;
    // For width 1024 and two octaves w / 7 is 68, so r = 1024 - 68 * 13 - 1 = 139, and the closing
    // key is half of that, 69.5, about one white key wide. The black fill runs past the view's
    // edge and is clipped there.
    const double r = g.width - (w / 7) * (7 * octaveCount_ - 1) - 1;
    painter.fillRect(QRectF(w * octaveCount_, 0, r, h), Qt::black);
    const QRectF key(w * octaveCount_ + xOffset, 1, r * 0.5, h - 2);
    // Index 0 in the octave after the last one stands for the closing C, so its colour and label
    // follow the same path as the other keys.
    painter.fillPath(bottomRoundedRect(key, 5), whiteKeyColor(0, octaveCount_));
    addLabels(painter, 0, octaveCount_, key);
}

void SynthKeyboard::drawOctaveCanvas(QPainter& painter, int octaveNumber) {
    const Geometry g = computeGeometry();
    const double w = g.octaveWidth, h = g.height;
    const double left = octaveNumber * w;
    // The black ground shows through the gap of one unit between white keys. These are painted
    // before the upper row, which overlaps them.
    painter.fillRect(QRectF(left, 0, w, h), Qt::black);
    for (int i = 0; i < 7; ++i) {
        const QRectF key(left + xOffset + i * (w / 7), 1, w / 7 - 1, h - 2);
        painter.fillPath(bottomRoundedRect(key, 5), whiteKeyColor(i, octaveNumber));
        addLabels(painter, i, octaveNumber, key);
    }
    for (int i = 0; i < 28; ++i) {
        const QColor colour = topKeyColor(i, octaveNumber);
        if (colour.alpha() == 0) continue;
        // Two neighbouring cells share a black key, and the widening makes them overlap into one
        // shape. With w = 476 a cell is 17 wide, so C sharp covers 2 * 17 + 4 = 38. The hit test
        // uses the cells without the widening.
        const QRectF cell(left + xOffset + i * (w / 28) - topKeyWidthIncrease / 2, 1, w / 28 + topKeyWidthIncrease,
                          h * topKeyHeightRatio);
        painter.fillPath(bottomRoundedRect(cell, 3), colour);
    }
}

// Stores the palette for the current `darkMode` in the public colour members on every call, so a
// colour set there from outside lasts only until the next key is drawn. `topKeyColor()` puts its
// own shade into `keyOnColor`, which is why each method assigns it before reading.
QColor SynthKeyboard::whiteKeyColor(int i, int octaveNumber) {
    if (darkMode) {
        whiteKeyOff = QColor::fromRgbF(0.13333334f, 0.13333334f, 0.13333334f);
        keyOnColor = QColor::fromRgbF(0.36374092f, 0.19493678f, 0.22414380f);
    } else {
        whiteKeyOff = QColor::fromRgbF(0.86666667f, 0.86666667f, 0.86666667f);
        keyOnColor = QColor::fromRgbF(0.53244668f, 0.29173058f, 0.32927582f);
    }
    const int note = 12 * (firstOctave_ + octaveNumber) + whiteKeyNotes[i] + baseMIDINote;
    // The range test comes before the cast; without it note 260 would wrap to 4 and light up with
    // the wrong key.
    return note <= 255 && onKeys.contains(static_cast<std::uint8_t>(note)) ? keyOnColor : whiteKeyOff;
}

QColor SynthKeyboard::topKeyColor(int i, int octaveNumber) {
    if (darkMode) {
        blackKeyOff = QColor::fromRgbF(0.23529412f, 0.23529412f, 0.24705882f);
        keyOnColor = QColor::fromRgbF(0.36368161f, 0.19550174f, 0.22114077f);
    } else {
        blackKeyOff = QColor::fromRgbF(0.13333334f, 0.13333334f, 0.13333334f);
        keyOnColor = QColor::fromRgbF(0.39610049f, 0.21292409f, 0.24089223f);
    }
    const int semitone = topKeyNotes[i];
    // Full transparency marks a cell that belongs to a natural note; `drawOctaveCanvas()` tests
    // the alpha and skips it.
    if (std::string(notesWithSharps[semitone]).find('#') == std::string::npos) return QColor::fromRgbF(1, 1, 1, 0);
    const int note = 12 * (firstOctave_ + octaveNumber) + semitone + baseMIDINote;
    return note <= 255 && onKeys.contains(static_cast<std::uint8_t>(note)) ? keyOnColor : blackKeyOff;
}

void SynthKeyboard::addLabels(QPainter& painter, int i, int octaveNumber, const QRectF& whiteKeysRect) {
    const QColor textColour = darkMode ? QColor::fromRgbF(0.31764707f, 0.33725491f, 0.36470589f)
                                       : QColor::fromRgbF(0.50980395f, 0.50980395f, 0.52941179f);
    if (!(labelMode == 2 || (labelMode == 1 && i == 0))) return;
    // The number is the octave as `firstOctave` counts it, so the key with note 60 is labelled C3.
    const QString text = QString::fromLatin1(naturalNotes[i]) + QString::number(octaveNumber + firstOctave_);
    const bool phone = platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone;
    const QFont font = platform::uiFont("AvenirNextCondensed-Regular", phone ? 11 : 14);
    const QFontMetricsF metrics(font);
    // Measured in a box of practically unlimited height, so a label that wraps gets its full
    // height and grows upwards from 6 units above the key's bottom.
    const double textHeight =
        metrics.boundingRect(QRectF(0, 0, whiteKeysRect.width(), 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text).height();
    // Without the save and restore the clip to this key would cut off the keys drawn after it.
    painter.save();
    painter.setClipRect(whiteKeysRect);
    painter.setFont(font);
    painter.setPen(textColour);
    painter.drawText(QRectF(whiteKeysRect.left(), whiteKeysRect.top() + whiteKeysRect.height() - textHeight - 6,
                            whiteKeysRect.width(), textHeight),
                     Qt::AlignHCenter | Qt::TextWordWrap, text);
    painter.restore();
}
