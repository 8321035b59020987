#pragma once
// The on-screen keyboard: `octaveCount` octaves of white keys from `firstOctave`, a row of black
// keys over them and a closing C; lit keys (`onKeys`) drawn in the key-on colour. Touches become
// notes for the delegate: one note-on per press that lights a key, one note-off per release of a
// lit key. Hold mode keeps keys lit after the finger lifts (a second touch releases); without
// `polyphonicMode` one key sounds at a time, and a finger still down takes over on release.
//
// Geometry: W, H the view's size in whole points; octave width w = W div n − W div (7 n²); white
// keys w/7 apart, the black-key row 28 cells of w/28 (two cells per black key).

#include <QColor>
#include <QSize>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Platform/UI/Touch.hpp"

class QPainter;

/// Receives the keyboard's notes; the root controller forwards them to the conductor.
class SynthKeyboardDelegate {
public:
    virtual ~SynthKeyboardDelegate() = default;
    virtual void noteOn(std::uint8_t note, std::uint8_t velocity) = 0;
    virtual void noteOff(std::uint8_t note) = 0;
    /// Once at the end of allNotesOff().
    virtual void allKeysReleased() = 0;
};

class SynthKeyboard : public platform::TouchView {
public:
    struct NoteData {
        std::uint8_t noteNumber = 0;
        std::uint8_t noteVelocity = 0;
        friend bool operator==(const NoteData&, const NoteData&) = default;
    };

    static constexpr int baseMIDINote = 24;
    /// Octave counts from the settings file are bounded to 1…kMaximumOctaves.
    static constexpr int kMaximumOctaves = 10;
    static constexpr int kMaximumFirstOctave = 5;
    static constexpr int whiteKeyNotes[7] = {0, 2, 4, 5, 7, 9, 11};
    static constexpr int topKeyNotes[28] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5,
                                            5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 11};
    static constexpr const char* naturalNotes[7] = {"C", "D", "E", "F", "G", "A", "B"};
    static constexpr const char* notesWithSharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

    explicit SynthKeyboard(QWidget* parent = nullptr);
    /// A keyboard of the given size; octave count and first octave are bounded as by their setters.
    SynthKeyboard(int width, int height, int firstOctave, int octaveCount, bool polyphonic);
    ~SynthKeyboard() override;

    int octaveCount() const { return octaveCount_; }
    /// Bounded to 1…kMaximumOctaves; shows at the next redraw.
    void setOctaveCount(std::int64_t count);
    int firstOctave() const { return firstOctave_; }
    /// Clamped to 0…5; redraws.
    void setFirstOctave(std::int64_t octave);
    bool polyphonicMode() const { return polyphonicMode_; }
    /// Releases every lit key.
    void setPolyphonicMode(bool polyphonic);

    double topKeyHeightRatio = 0.53;
    /// 0 no names, 1 the C of each octave, 2 every white key; other values name nothing.
    std::int64_t labelMode = 2;
    QColor polyphonicButton{255, 255, 255};
    QColor whiteKeyOff{255, 255, 255};
    QColor blackKeyOff = QColor::fromRgbF(0.0667f, 0.0667f, 0.0667f);
    QColor keyOnUserColor = QColor::fromRgbF(0.78872f, 0.78883f, 0.78869f);
    QColor keyOnColor = QColor::fromRgbF(0.6667f, 0.6667f, 0.6667f);
    bool darkMode = false;
    std::weak_ptr<SynthKeyboardDelegate> delegate;
    /// The octave's size as the last draw (or layout) computed it.
    QSizeF oneOctaveSize;
    double xOffset = 1;
    std::set<std::uint8_t> onKeys;
    double topKeyWidthIncrease = 4;
    bool holdMode = false;
    /// Notes pressed by a finger and not yet released by one.
    std::set<std::uint8_t> touchedNotes;
    std::uint8_t currentVelocity = 90;
    KeyboardVelocitySetting velocitySetting = KeyboardVelocitySetting::fixed;

    QSize sizeHint() const override { return {1024, 84}; }

    /// The note and velocity under `point`; nothing off the keys or before the first layout.
    std::optional<NoteData> noteFromTouchLocation(QPointF point) const;
    std::vector<NoteData> notesFromTouches(const platform::TouchSet& touches) const;
    /// 127 × the touch's depth into the key (normal), or its mirror (inverted and fixed).
    double velocity(std::uint8_t note, double y) const;

    /// Presses a key (a MIDI note passes sendToDelegate false). The delegate's velocity is at least 1.
    void pressAdded(std::uint8_t note, std::uint8_t velocity, bool sendToDelegate);
    /// Releases a lit key; without polyphony a finger among `touches` on another key takes over.
    void pressRemoved(std::uint8_t note, const platform::TouchSet* touches, bool sendToDelegate);
    /// Releases every lit key, then tells the delegate allKeysReleased(); touchedNotes stays.
    void allNotesOff();

    /// The settings' view of this keyboard, alive as long as the keyboard.
    std::shared_ptr<SynthKeyboardSettings> settings() const { return settings_; }

    // Drawing steps, public for the gallery and tests.
    void drawOctaveCanvas(QPainter& painter, int octaveNumber);
    void addLabels(QPainter& painter, int i, int octaveNumber, const QRectF& whiteKeysRect);
    QColor whiteKeyColor(int i, int octaveNumber);
    QColor topKeyColor(int i, int octaveNumber);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void touchesCancelled(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Geometry {
        int width = 0;
        int height = 0;
        double octaveWidth = 0;
    };
    Geometry computeGeometry();
    Geometry geometry() const;
    void verifyTouches(const platform::TouchSet* touches);
    platform::TouchSet eventTouches() const;
    void sendNoteOff(std::uint8_t note);

    int octaveCount_ = 2;
    int firstOctave_ = 3;
    bool polyphonicMode_ = false;
    // The touches down, by id: the event's touches of the handlers.
    std::map<int, platform::Touch> activeTouches_;
    std::shared_ptr<SynthKeyboardSettings> settings_;
};

/// The keyboard's container on the root screen: a plain view.
class KeyboardContainer : public QWidget {
public:
    using QWidget::QWidget;
};
