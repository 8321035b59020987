// The on-screen keyboard: its geometry and picture probed in pixels, the note and velocity under
// a point, and the touch rules (two fingers on a key, monophonic hand-over, hold, MIDI presses,
// all-notes-off, cancelled touches) driven by Qt touch events.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/SynthKeyboard.hpp"

namespace synth_keyboard_test {

/// Delegate that writes "on N V", "off N" and "all".
class Recorder : public SynthKeyboardDelegate {
public:
    void noteOn(std::uint8_t note, std::uint8_t velocity) override {
        // std::to_string takes the 8-bit number as an int, so note 60 is written as the digits
        // "60" and not as a character.
        events.push_back("on " + std::to_string(note) + " " + std::to_string(velocity));
    }
    void noteOff(std::uint8_t note) override { events.push_back("off " + std::to_string(note)); }
    void allKeysReleased() override { events.push_back("all"); }
    // Taking the log also empties it, so each expectation covers just the events since the
    // previous take, in the order they were sent.
    std::vector<std::string> take() { return std::exchange(events, {}); }
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

QImage picture(SynthKeyboard& keyboard) {
    QImage image(keyboard.size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels that rendering leaves untouched stay magenta, which matches none of the probed key
    // colours.
    image.fill(Qt::magenta);
    keyboard.render(&image);
    return image;
}

/// Each channel within one step of 255 of the colour given in 0…1.
::testing::AssertionResult colourNear(const QImage& image, int x, int y, double r, double g, double b) {
    const QColor c = image.pixelColor(x, y);
    // Slightly more than 1/255, so that a difference of exactly one step is not rejected through
    // floating-point rounding.
    const double tolerance = 1.01 / 255;
    if (std::abs(c.redF() - r) <= tolerance && std::abs(c.greenF() - g) <= tolerance && std::abs(c.blueF() - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << c.name().toStdString() << ", not ("
                                         << r << ", " << g << ", " << b << ")";
}

// These are the 8-bit levels 221 and 34 as fractions of 255.
constexpr double kLightWhite = 0.86666667, kLightBlack = 0.13333334;

TEST(SynthKeyboardDrawing, TwoOctavesFromThreeAtTheDefaultSize) {
    SynthKeyboard keyboard(1024, 84, 3, 2, false);
    // One octave is seven white keys of 67 with a gap of 1 each: 7 × 68 = 476. Two octaves take
    // 952 of the 1024 pixels and leave 72 for the closing key and its borders.
    EXPECT_EQ(keyboard.oneOctaveSize, QSizeF(476, 84));
    EXPECT_EQ(keyboard.sizeHint(), QSize(1024, 84));
    const QImage image = picture(keyboard);
    // White keys 67 wide at 1, 69, 137 with a black gap between them, in the white-key row.
    for (const int left : {1, 69, 137}) {
        // The first and last column of each key and the gap after it are probed, for example 1, 67
        // and 68, so a key that is one pixel too wide or too narrow fails.
        EXPECT_TRUE(colourNear(image, left, 70, kLightWhite, kLightWhite, kLightWhite)) << left;
        EXPECT_TRUE(colourNear(image, left + 66, 70, kLightWhite, kLightWhite, kLightWhite)) << left;
        EXPECT_TRUE(colourNear(image, left + 67, 70, 0, 0, 0)) << left;
    }
    // C#: cells 3 and 4, from x = 50 (cell 3) to 88, in a row 44.52 high from y = 1.
    EXPECT_TRUE(colourNear(image, 50, 20, kLightBlack, kLightBlack, kLightBlack));
    EXPECT_TRUE(colourNear(image, 87, 20, kLightBlack, kLightBlack, kLightBlack));
    EXPECT_TRUE(colourNear(image, 48, 20, kLightWhite, kLightWhite, kLightWhite)) << "cell 2 is the C below";
    // The black-key row ends at 1 + 44.52 = 45.52, so row 44 is still black key and row 46 is
    // already the white key beneath.
    EXPECT_TRUE(colourNear(image, 70, 44, kLightBlack, kLightBlack, kLightBlack));
    EXPECT_TRUE(colourNear(image, 70, 46, kLightWhite, kLightWhite, kLightWhite));
    // The closing key: 69.5 wide from 953, on black from 952.
    EXPECT_TRUE(colourNear(image, 952, 70, 0, 0, 0));
    EXPECT_TRUE(colourNear(image, 953, 70, kLightWhite, kLightWhite, kLightWhite));
    // Row 30 lies in the black-key band, and light there shows that no black key is drawn over the
    // closing key. The key ends at 953 + 69.5 = 1022.5, which leaves column 1023 black.
    EXPECT_TRUE(colourNear(image, 1021, 30, kLightWhite, kLightWhite, kLightWhite));
    EXPECT_TRUE(colourNear(image, 1023, 30, 0, 0, 0));
}

TEST(SynthKeyboardDrawing, OctaveWidthFirstOctaveClampAndBoundedOctaveCounts) {
    SynthKeyboard keyboard(1000, 84, 3, 3, false);
    // Three octaves of 318 take 954 pixels, leaving 46 for the closing key.
    EXPECT_EQ(keyboard.oneOctaveSize.width(), 318);
    keyboard.setFirstOctave(9);
    EXPECT_EQ(keyboard.firstOctave(), 5);
    keyboard.setFirstOctave(-1);
    EXPECT_EQ(keyboard.firstOctave(), 0);
    // Counts from a settings file: at least 1, at most kMaximumOctaves; the keyboard still draws
    // and reads notes.
    for (const std::int64_t count : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{1000000}}) {
        // The count goes in through the settings object rather than the keyboard's own setter, so
        // the limits must hold on this path too.
        keyboard.settings()->setOctaveCount(count);
        EXPECT_GE(keyboard.octaveCount(), 1) << count;
        EXPECT_LE(keyboard.octaveCount(), SynthKeyboard::kMaximumOctaves) << count;
        EXPECT_GT(keyboard.oneOctaveSize.width(), 0) << count;
        (void)picture(keyboard);
        // The results are ignored on purpose: the walk across the width checks that a lookup copes
        // with each bounded count.
        for (double x = 0; x < 1000; x += 7) (void)keyboard.noteFromTouchLocation({x, 70});
    }
    // Before the first layout nothing lies under a point.
    SynthKeyboard unsized;
    unsized.resize(0, 0);
    EXPECT_FALSE(unsized.noteFromTouchLocation({0, 0}).has_value());
}

/// Which of the 15 white keys (the closing C last) carry a label: ink in the key's lower band.
std::vector<int> labelledKeys(SynthKeyboard& keyboard) {
    const QImage image = picture(keyboard);
    std::vector<int> keys;
    for (int key = 0; key < 15; ++key) {
        // Octaves are 476 apart and white keys 68 apart, starting at 1: key 8, the second octave's
        // D, starts at 476 + 1 + 68 = 545.
        const int left = key < 14 ? (key / 7) * 476 + 1 + (key % 7) * 68 : 953;
        bool ink = false;
        // The scanned band lies below the black keys, which end at 45.52, and a few pixels inside
        // the key's sides, so a colour other than the plain key colour can be taken for a label.
        // This needs the light colours and no lit key. Both loops stop at the first such pixel.
        for (int x = left + 4; x < left + 63 && !ink; ++x)
            for (int y = 50; y < 80 && !ink; ++y) ink = !colourNear(image, x, y, kLightWhite, kLightWhite, kLightWhite);
        if (ink) keys.push_back(key);
    }
    return keys;
}

TEST(SynthKeyboardDrawing, LabelModesNameAllWhiteKeysTheCsOrNothing) {
    SynthKeyboard keyboard(1024, 84, 3, 2, false);
    keyboard.labelMode = 2;
    std::vector<int> all;
    for (int key = 0; key < 15; ++key) all.push_back(key);
    EXPECT_EQ(labelledKeys(keyboard), all);
    keyboard.labelMode = 1;
    // There are seven white keys to an octave, so the Cs are 0 and 7, plus the closing key 14.
    EXPECT_EQ(labelledKeys(keyboard), (std::vector<int>{0, 7, 14}));
    keyboard.labelMode = 0;
    EXPECT_TRUE(labelledKeys(keyboard).empty());
}

TEST(SynthKeyboardDrawing, DarkKeysLitInTheirOwnShades) {
    SynthKeyboard keyboard(1024, 84, 3, 2, false);
    keyboard.darkMode = true;
    // Writing the set directly lights keys without any touch. It holds note numbers, and with
    // first octave 3 the leftmost key is 12 × 3 + 24 = 60.
    keyboard.onKeys = {60};
    QImage image = picture(keyboard);
    EXPECT_TRUE(colourNear(image, 30, 50, 0.36374092, 0.19493678, 0.22414380));
    EXPECT_TRUE(colourNear(image, 100, 50, 0.13333334, 0.13333334, 0.13333334)) << "D3 unlit";
    EXPECT_TRUE(colourNear(image, 60, 20, 0.23529412, 0.23529412, 0.24705882)) << "C#3 unlit";
    keyboard.onKeys = {61};
    image = picture(keyboard);
    // Columns 55 and 85 are near the two sides of the C#, which spans 50…88, so both of its cells
    // must take the lit shade.
    EXPECT_TRUE(colourNear(image, 55, 20, 0.36368161, 0.19550174, 0.22114077));
    EXPECT_TRUE(colourNear(image, 85, 20, 0.36368161, 0.19550174, 0.22114077));
    // A lit key outside the drawn octaves changes nothing.
    keyboard.onKeys = {30};
    EXPECT_EQ(picture(keyboard), [&] {
        keyboard.onKeys.clear();
        return picture(keyboard);
    }());
}

TEST(SynthKeyboardNotes, NoteUnderAPointIncludingTheClosingKey) {
    SynthKeyboard keyboard(1024, 84, 3, 2, false);
    // The keyboard's far edges are exclusive: x 1024 and y 84 already lie outside a 1024 × 84
    // keyboard and give no note. At y 20 the column decides between a black key and the white key
    // reaching up beside it.
    const struct {
        double x, y;
        std::optional<int> note;
    } cases[] = {
        {100, 70, 62}, {60, 20, 61}, {10, 20, 60}, {0, 70, 60},
        {1000, 20, 84}, {1010, 20, 84},  // the closing key's upper part, no C# above it
        {1010, 70, 84}, {1023, 70, 84},  // the closing key's lower part, however far in
        {-1, 20, std::nullopt}, {1024, 20, std::nullopt}, {500, 84, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto data = keyboard.noteFromTouchLocation({c.x, c.y});
        // The fatal check runs before either optional is read; the test for data below then skips
        // the points that correctly have no note.
        ASSERT_EQ(data.has_value(), c.note.has_value()) << c.x << ", " << c.y;
        if (data) {
            EXPECT_EQ(data->noteNumber, *c.note) << c.x << ", " << c.y;
        }
    }
    // Above note 127 with the highest first octave and the most octaves: still 8 bits.
    keyboard.setFirstOctave(5);
    keyboard.setOctaveCount(SynthKeyboard::kMaximumOctaves);
    const auto top = keyboard.noteFromTouchLocation({1023, 70});
    ASSERT_TRUE(top.has_value());
    // The closing key is the C that follows the last octave: 12 × (first octave + count) + 24, the
    // same sum that gives 12 × (3 + 2) + 24 = 84 in the table above.
    EXPECT_EQ(top->noteNumber, 12 * (5 + SynthKeyboard::kMaximumOctaves) + 24);
}

TEST(SynthKeyboardNotes, VelocityFromTheTouchHeight) {
    SynthKeyboard keyboard(1024, 84, 3, 2, false);
    // Normal velocity grows from the key's top: 42/84 × 127 = 63.5 is cut to 63, and 83/84 × 127
    // gives 125. Inverted takes that from 127, leaving 1.5, cut to 1. A black key uses its own
    // height, 22.26/44.52 being one half. Fixed ignores the height and returns currentVelocity.
    const struct {
        KeyboardVelocitySetting setting;
        double x, y;
        int velocity;
    } cases[] = {
        {KeyboardVelocitySetting::normal, 100, 42, 63},   {KeyboardVelocitySetting::inverted, 100, 42, 63},
        {KeyboardVelocitySetting::normal, 60, 22.26, 63}, {KeyboardVelocitySetting::normal, 100, 83, 125},
        {KeyboardVelocitySetting::inverted, 100, 83, 1},  {KeyboardVelocitySetting::fixed, 100, 83, 77},
        {KeyboardVelocitySetting::fixed, 60, 1, 77},
    };
    keyboard.currentVelocity = 77;
    for (const auto& c : cases) {
        keyboard.velocitySetting = c.setting;
        const auto data = keyboard.noteFromTouchLocation({c.x, c.y});
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->noteVelocity, c.velocity) << int(c.setting) << " at " << c.x << ", " << c.y;
    }
    keyboard.velocitySetting = KeyboardVelocitySetting::normal;
    EXPECT_EQ(keyboard.velocity(62, 0), 0);
    // The helper returns the fraction that noteFromTouchLocation cuts off, and 0 at the very top.
    EXPECT_DOUBLE_EQ(keyboard.velocity(62, 42), 63.5);
}

// ---- touches

class SynthKeyboardTouches : public ::testing::Test {
protected:
    void SetUp() override {
        // The touch positions used below assume this size, and the window must be exposed before
        // touch events are sent to it.
        keyboard.resize(1024, 84);
        keyboard.delegate = recorder;
        keyboard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&keyboard));
    }
    static QPointingDevice* screen() {
        // Made on the first call and then shared by the tests, so a finger left down in one test
        // would belong to the same device in the next.
        static QPointingDevice* device = QTest::createTouchDevice();
        return device;
    }
    // The returned sequence sends its event when it is destroyed, so each touch() statement
    // delivers one event at its semicolon. Fingers that remain down are listed as stationary.
    QTest::QTouchEventWidgetSequence touch() { return QTest::touchEvent(&keyboard, screen()); }
    void cancel() {
        // A cancel is not part of the test sequences, so the event is built by hand; sendEvent
        // delivers it before returning.
        QTouchEvent event(QEvent::TouchCancel, screen());
        QApplication::sendEvent(&keyboard, &event);
    }

    // Many tests rely on the defaults of a fresh keyboard: monophonic, no hold, and a velocity of
    // 90 wherever the touch is.
    SynthKeyboard keyboard;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Row 70 is below the black keys. C3 and C3b are two points on one key, which spans 1…67; the
// others lie one white key apart, near the middle of each.
constexpr QPoint C3(30, 70), C3b(40, 70), D3(100, 70), E3(170, 70), F3(240, 70), G3(300, 70);

TEST_F(SynthKeyboardTouches, TwoFingersOnOneKeyReleaseItOnceWhenBothLift) {
    touch().press(1, C3);
    touch().stationary(1).press(2, C3b);
    touch().release(1, C3).stationary(2);
    // The second finger adds no note-on, and lifting the first sends nothing, because the key is
    // still held by the other finger.
    EXPECT_EQ(recorder->take(), (Events{"on 60 90"}));
    EXPECT_TRUE(keyboard.onKeys.contains(60));
    touch().release(2, C3b);
    EXPECT_EQ(recorder->take(), (Events{"off 60"}));
    EXPECT_TRUE(keyboard.onKeys.empty());
    EXPECT_TRUE(keyboard.touchedNotes.empty());
}

TEST_F(SynthKeyboardTouches, MonophonicHandsOverToTheFingerStillDown) {
    keyboard.velocitySetting = KeyboardVelocitySetting::normal;
    touch().press(1, C3);
    touch().stationary(1).press(2, E3);
    // Row 70 gives 70/84 × 127 = 105.8, cut to 105. In monophonic mode the old key is released
    // before the new one sounds.
    EXPECT_EQ(recorder->take(), (Events{"on 60 105", "off 60", "on 64 105"}));
    touch().stationary(1).release(2, E3);
    // Finger 1 has not moved, yet its key gets a fresh note-on when the newer finger lifts.
    EXPECT_EQ(recorder->take(), (Events{"off 64", "on 60 105"}));
    touch().release(1, C3);
    EXPECT_EQ(recorder->take(), (Events{"off 60"}));
    EXPECT_TRUE(keyboard.onKeys.empty());
}

TEST_F(SynthKeyboardTouches, SlidingMovesTheNoteAndLiftingReleasesIt) {
    keyboard.setPolyphonicMode(true);
    // Switching the mode reports "all"; taking it here keeps it out of the next expectation.
    recorder->take();
    touch().press(1, C3);
    touch().move(1, D3);
    touch().move(1, QPoint(110, 70));
    // Column 110 is still on D3, so the second move sends nothing. In polyphonic mode the new note
    // starts before the old one ends, the reverse of the monophonic order.
    EXPECT_EQ(recorder->take(), (Events{"on 60 90", "on 62 90", "off 60"}));
    touch().release(1, QPoint(110, 70));
    EXPECT_EQ(recorder->take(), (Events{"off 62"}));
    // A finger that slides off the keyboard and lifts there leaves nothing lit.
    touch().press(2, E3);
    // Row 120 is below the 84-pixel keyboard. The slide and the lift together must give exactly
    // one note-off.
    touch().move(2, QPoint(170, 120));
    touch().release(2, QPoint(170, 120));
    EXPECT_EQ(recorder->take(), (Events{"on 64 90", "off 64"}));
    EXPECT_TRUE(keyboard.onKeys.empty());
    EXPECT_TRUE(keyboard.touchedNotes.empty());
}

TEST_F(SynthKeyboardTouches, HoldKeepsKeysLitAndASecondTouchReleases) {
    keyboard.holdMode = true;
    touch().press(1, C3);
    touch().release(1, C3);
    EXPECT_EQ(recorder->take(), (Events{"on 60 90"}));
    EXPECT_TRUE(keyboard.onKeys.contains(60));
    touch().press(1, C3);
    touch().release(1, C3);
    // With hold on, a touch on a lit key switches it off, and the following lift adds nothing.
    EXPECT_EQ(recorder->take(), (Events{"off 60"}));
    EXPECT_TRUE(keyboard.onKeys.empty());
}

TEST_F(SynthKeyboardTouches, MIDIPressWhileMonophonicReleasesTheKeyWithoutItsOwnNoteOn) {
    touch().press(1, C3);
    recorder->take();
    // With false as the last argument, key 64 lights without a note-on of its own, but the touched
    // key 60 still has to give way, since the keyboard is monophonic.
    keyboard.pressAdded(64, 127, false);
    EXPECT_EQ(recorder->take(), (Events{"off 60"}));
    EXPECT_EQ(keyboard.onKeys, (std::set<std::uint8_t>{64}));
    keyboard.pressRemoved(64, nullptr, false);
    EXPECT_TRUE(recorder->take().empty());
    // The finger is lifted so that it does not stay down on the shared touch device.
    touch().release(1, C3);
}

TEST_F(SynthKeyboardTouches, AllNotesOffKeepsTouchedNotesUntilTheNextTouch) {
    keyboard.setPolyphonicMode(true);
    EXPECT_EQ(recorder->take(), (Events{"all"}));
    keyboard.holdMode = true;
    touch().press(1, C3).press(2, D3).press(3, E3);
    touch().release(1, C3).release(2, D3).release(3, E3);
    EXPECT_EQ(recorder->take(), (Events{"on 60 90", "on 62 90", "on 64 90"}));
    keyboard.holdMode = false;
    keyboard.allNotesOff();
    EXPECT_EQ(recorder->take(), (Events{"off 60", "off 62", "off 64", "all"}));
    // The keys have been released, but the record of touched notes stays as it was. The next press
    // replaces it with its own note and sends no second note-off for the old ones.
    EXPECT_EQ(keyboard.touchedNotes, (std::set<std::uint8_t>{60, 62, 64}));
    touch().press(4, F3);
    EXPECT_EQ(recorder->take(), (Events{"on 65 90"}));
    EXPECT_EQ(keyboard.touchedNotes, (std::set<std::uint8_t>{65}));
    touch().release(4, F3);
}

TEST_F(SynthKeyboardTouches, SwitchingPolyphonyReleasesEveryKey) {
    touch().press(1, C3);
    recorder->take();
    keyboard.setPolyphonicMode(true);
    EXPECT_EQ(recorder->take(), (Events{"off 60", "all"}));
    EXPECT_TRUE(keyboard.onKeys.empty());
    touch().release(1, C3);
    // Key 60 was already released by the mode switch, so the late lift must not send another
    // note-off.
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(SynthKeyboardTouches, ACancelledTouchLeavesNothingLitEvenInHold) {
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "hold" : "no hold");
        keyboard.holdMode = hold;
        touch().press(1, C3);
        cancel();
        // An ordinary lift in hold mode would leave the key sounding; a cancel must release it in
        // both modes.
        EXPECT_EQ(recorder->take(), (Events{"on 60 90", "off 60"}));
        EXPECT_TRUE(keyboard.onKeys.empty());
        EXPECT_TRUE(keyboard.touchedNotes.empty());
    }
}

TEST_F(SynthKeyboardTouches, TenFingersAndACancelMidSlideLeaveNothingSounding) {
    keyboard.setPolyphonicMode(true);
    recorder->take();
    // The sequence is kept in a variable so that the loop can gather ten fingers into one event,
    // which commit then sends.
    auto press = touch();
    for (int finger = 0; finger < 10; ++finger) press.press(finger, QPoint(20 + finger * 95, finger % 2 ? 20 : 70));
    press.commit();
    auto slide = touch();
    for (int finger = 0; finger < 10; ++finger) slide.move(finger, QPoint(60 + finger * 95, 40));
    slide.commit();
    cancel();
    int ons = 0, offs = 0;
    // Anything that does not start with "on" counts as an off, which is why the "all" from the
    // mode switch had to be taken out first.
    for (const std::string& event : recorder->take()) (event.starts_with("on") ? ons : offs) += 1;
    // Ten presses give at most ten note-ons, so a larger count proves that the slide started
    // further notes before the cancel.
    EXPECT_GT(ons, 10);
    EXPECT_EQ(ons, offs);
    EXPECT_TRUE(keyboard.onKeys.empty());
    EXPECT_TRUE(keyboard.touchedNotes.empty());
}

TEST_F(SynthKeyboardTouches, WithoutADelegateKeysStillLight) {
    keyboard.delegate.reset();
    touch().press(1, G3);
    // The lit keys are the keyboard's own state and do not depend on anyone listening.
    EXPECT_EQ(keyboard.onKeys, (std::set<std::uint8_t>{67}));
    touch().release(1, G3);
    EXPECT_TRUE(keyboard.onKeys.empty());
}

TEST_F(SynthKeyboardTouches, ATouchAtTheKeysTopEdgeSendsVelocityOne) {
    // The fixed default of 90 would hide the case, so velocity has to follow the height. The
    // velocity helper itself returns 0 at the top edge; the lift to 1 shows up in the event that
    // is sent.
    keyboard.velocitySetting = KeyboardVelocitySetting::normal;
    touch().press(1, QPoint(100, 0)); // D3's top edge: velocity 0, which would be a note-off
    touch().release(1, QPoint(100, 0));
    EXPECT_EQ(recorder->take(), (Events{"on 62 1", "off 62"}));
}

} // namespace synth_keyboard_test
