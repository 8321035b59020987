#pragma once
// An on-screen piano keyboard: `octaveCount` octaves from `firstOctave` and one closing C, drawn
// as plain rectangles. Touches (several fingers, or the mouse as one) become note numbers reported
// to the delegate; polyphonic mode sounds every touched key, monophonic mode one key at a time and
// falls back to the highest key still held when the sounding one lifts. Keys lit from code
// (`programmaticNoteOn`) are drawn pressed and call no delegate.
//
//   TWKeyboardView keys(1024, 84, 4, 2, false);   // leftmost C is note 72
//   keys.delegate = synthDelegate;                // weak; read afresh for every call
//
// Main thread only.

#include <QColor>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Platform/UI/Touch.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"

class TWKeyboardDelegate {
public:
    virtual ~TWKeyboardDelegate() = default;
    virtual void noteOn(std::uint8_t note) = 0;
    virtual void noteOff(std::uint8_t note) = 0;
};

class TWKeyboardView : public QWidget, public TWMIDIListener {
public:
    /// Defaults: two octaves from 4, monophonic. The octave size follows the frame.
    explicit TWKeyboardView(const QRect& frame = QRect(), QWidget* parent = nullptr);
    TWKeyboardView(int width, int height, int firstOctave, int octaveCount, bool polyphonic,
                   QWidget* parent = nullptr);

    int octaveCount() const { return octaveCount_; }
    /// A count below 1 counts as 1.
    void setOctaveCount(int count);
    int firstOctave = 4;
    /// Height of the black-key row as a fraction of the octave height.
    double topKeyHeightRatio = 0.55;
    /// Stored only; nothing draws with it.
    QColor polyphonicButton = QColor::fromRgbF(1, 1, 1);
    QColor whiteKeyOff = QColor::fromRgbF(1, 1, 1);
    QColor blackKeyOff = QColor::fromRgbF(0, 0, 0);
    QColor keyOnColor = QColor::fromRgbF(1, 0, 0);
    std::weak_ptr<TWKeyboardDelegate> delegate;

    bool polyphonicMode() const { return polyphonicMode_; }
    /// Releases every held key (note off for each), also when the mode does not change; keys lit
    /// from code stay lit.
    void setPolyphonicMode(bool polyphonic);

    /// Width and height of one octave for the current frame.
    QSizeF oneOctaveSize() const;
    /// The key under `point` (view coordinates); none outside the view, before it has a size, and
    /// for note numbers outside 0…255.
    std::optional<std::uint8_t> noteFromTouchLocation(QPointF point) const;

    void programmaticNoteOn(std::uint8_t note);
    void programmaticNoteOff(std::uint8_t note);

    const std::set<std::uint8_t>& onKeys() const { return onKeys_; }
    const std::set<std::uint8_t>& programmaticOnKeys() const { return programmaticOnKeys_; }

    QSize sizeHint() const override { return {1024, 84}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<std::uint8_t> notesFromTouches(const platform::TouchSet& touches) const;
    void pressAdded(std::uint8_t note);
    void pressRemoved(std::uint8_t note, const platform::TouchSet* touches);
    void verifyTouches(const platform::TouchSet& all);
    void touchesBegan(const platform::TouchSet& touches, const platform::TouchSet& all);
    void touchesMoved(const platform::TouchSet& touches, const platform::TouchSet& all);
    void touchesEnded(const platform::TouchSet& touches, const platform::TouchSet& all);
    void sendNoteOn(std::uint8_t note);
    void sendNoteOff(std::uint8_t note);
    std::optional<std::uint8_t> whiteKeyNote(int octave, int key) const;
    QColor whiteKeyColor(int octave, int key) const;
    QColor topKeyColor(int octave, int cell) const;
    std::optional<std::uint8_t> noteNumber(int octave, int semitone) const;
    platform::TouchSet heldTouches() const;

    int octaveCount_ = 2;
    bool polyphonicMode_ = false;
    double xOffset_ = 1;
    std::set<std::uint8_t> onKeys_;
    std::set<std::uint8_t> programmaticOnKeys_;
    platform::TouchTracker tracker_;
    std::map<int, platform::Touch> held_; // every touch down, for "all touches of the event"
};
