// The keyboard view: the key under a point, the drawn keys (pixels), polyphonic and monophonic
// play from several fingers, keys lit from code, the mode switch, and hostile input.

#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/UI/TWKeyboardView.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace keyboard_test {

using controls::near;

// Sends touch, mouse and cancel events to a keyboard view and compares the delegate's calls, the
// sets of keys that are on and the painted pixels. The delegate writes both kinds of call into one
// list, so the order of note on and note off is checked too, and takeCalls() empties that list so
// that each check sees only what came since the last. Keys lit from code are kept in a set of
// their own beside the keys that are on, and several tests follow how the two drift apart.
struct RecordingDelegate : TWKeyboardDelegate {
    std::vector<std::string> calls;
    void noteOn(std::uint8_t note) override { calls.push_back("on " + std::to_string(note)); }
    void noteOff(std::uint8_t note) override { calls.push_back("off " + std::to_string(note)); }
};

QPointingDevice* keyboardTouchScreen() {
    // Made on first use, when the application object already exists, and then shared by all tests.
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

/// A shown 1024 × 84 keyboard, two octaves from 4, with a recording delegate.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        keys.delegate = recorder;
        keys.show();
        // A fatal failure in SetUp() keeps the test body from running, so no events go to a window
        // that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&keys));
    }
    std::vector<std::string> takeCalls() { return std::exchange(recorder->calls, {}); }
    // The sequence sends its event when it is destroyed. A single statement is therefore one touch
    // event, while a named sequence gathers fingers until its block ends.
    auto touch() { return QTest::touchEvent(&keys, keyboardTouchScreen()); }

    // The fixture holds its own reference, so the recorded calls stay readable whatever happens to
    // the view's delegate; declared before the view, it also outlives it.
    std::shared_ptr<RecordingDelegate> recorder = std::make_shared<RecordingDelegate>();
    // The final false starts the view monophonic; tests of polyphonic play switch the mode first.
    TWKeyboardView keys{1024, 84, 4, 2, false};
};

// White-key rows of octave 4: C 72 at x 35, E 76 at x 170, G 79 at x 306.
const QPoint kC(35, 70), kE(170, 70), kG(306, 70);

} // namespace keyboard_test

using namespace keyboard_test;

TEST(KeyboardGeometry, KeysUnderPoints) {
    TWKeyboardView keys(1024, 84, 4, 2, false);
    EXPECT_EQ(keys.oneOctaveSize(), QSizeF(476, 84));
    // An octave of 476 makes white keys 68 wide; two octaves end at 952 and the closing C takes
    // the rest. At (600, 70), 600 − 476 = 124 lies in the second white key, so the note is 12·5 +
    // 24 + 2 = 86. At x 70 the black key reaches down to y 46, and y 47 already belongs to D. The
    // bottom edge, y 84, is outside.
    const struct {
        QPointF point;
        std::optional<int> note;
    } cases[] = {
        {{35, 70}, 72},  {{70, 20}, 73},  {{70, 46}, 73},   {{70, 47}, 74}, {{600, 70}, 86},
        {{1000, 70}, 96}, {{0.5, 70}, 72}, {{30, 10}, 72},  {{1100, 70}, std::nullopt},
        {{-1, 70}, std::nullopt}, {{35, 84}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto note = keys.noteFromTouchLocation(c.point);
        // Widened to int so that a failure prints a number, not a character.
        EXPECT_EQ(note ? std::optional<int>(*note) : std::nullopt, c.note) << c.point.x() << "," << c.point.y();
    }
}

TEST(KeyboardGeometry, NoSizeZeroOctavesOrNotesAbove255MapToNothingOrOne) {
    TWKeyboardView unsized;
    EXPECT_FALSE(unsized.noteFromTouchLocation(QPointF(0, 0)).has_value());

    TWKeyboardView high(1024, 84, 30, 2, true);
    EXPECT_FALSE(high.noteFromTouchLocation(QPointF(35, 70)).has_value()); // 12·30 + 24 = 384

    TWKeyboardView low(1024, 84, -3, 2, true);
    EXPECT_FALSE(low.noteFromTouchLocation(QPointF(35, 70)).has_value()); // −12
    // x 600 lies in the second octave, where the C is −12 + 12 = 0, so its D is note 2. One
    // keyboard can thus have silent keys beside playable ones.
    EXPECT_EQ(low.noteFromTouchLocation(QPointF(600, 70)), std::optional<std::uint8_t>(2));

    // A count below 1 would divide the width by zero.
    TWKeyboardView none(1024, 84, 4, 0, true);
    EXPECT_EQ(none.octaveCount(), 1);
    none.setOctaveCount(-5);
    EXPECT_EQ(none.octaveCount(), 1);
    // With one octave, 1024 / 7 = 146 pixels (whole-number division) are left for the closing key
    // and the octave gets 878.
    EXPECT_EQ(none.oneOctaveSize().width(), 1024 - 1024 / 7);
    EXPECT_FALSE(controls::paintedImage(none).isNull());
}

TEST_F(Keyboard, PressedKeysGapsAndTheClippedClosingKeyArePainted) {
    keys.programmaticNoteOn(74);  // D, white
    keys.programmaticNoteOn(85);  // C# of octave 5, black
    keys.programmaticNoteOn(96);  // the closing C
    const QImage image = controls::paintedImage(keys);
    const QColor red(255, 0, 0), white(255, 255, 255), black(0, 0, 0);
    EXPECT_TRUE(near(image.pixelColor(35, 70), white));        // C
    EXPECT_TRUE(near(image.pixelColor(68, 70), black));        // gap between C and D
    EXPECT_TRUE(near(image.pixelColor(0, 70), black));         // left border
    EXPECT_TRUE(near(image.pixelColor(35, 0), black));         // top border
    EXPECT_TRUE(near(image.pixelColor(100, 70), red));         // D lit
    // x 100 is near the middle of D, which spans 68 to 136, so this row passes between the black
    // keys on either side.
    EXPECT_TRUE(near(image.pixelColor(100, 10), red));         // its upper part too
    EXPECT_TRUE(near(image.pixelColor(70, 20), black));        // C# unlit
    // The second octave repeats the first one 476 pixels further on. At y 20 the point is on the
    // black key, at y 70 below its end and so on the white D.
    EXPECT_TRUE(near(image.pixelColor(476 + 70, 20), red));    // C# of octave 5 lit
    EXPECT_TRUE(near(image.pixelColor(476 + 70, 70), white));  // D below it not
    EXPECT_TRUE(near(image.pixelColor(952, 70), black));       // closing key's gap
    EXPECT_TRUE(near(image.pixelColor(1023, 70), red));        // closing key runs to the edge
    EXPECT_TRUE(near(image.pixelColor(1023, 83), black));      // bottom border
}

TEST_F(Keyboard, TwoFingersOnOneKeyGiveOneNoteOffAfterBothLift) {
    keys.setPolyphonicMode(true);
    touch().press(1, kC);
    // A touch event describes every finger that is down, so those that stay put are listed as
    // stationary.
    touch().stationary(1).press(2, kC + QPoint(10, 0));
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"on 72"}));
    // The second finger still holds the key, so the first lift is silent.
    touch().release(1, kC).stationary(2);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_TRUE(keys.onKeys().contains(72));
    touch().release(2, kC + QPoint(10, 0));
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"off 72"}));
}

TEST_F(Keyboard, MonophonicFallsBackToTheHighestHeldKey) {
    touch().press(1, kC);
    touch().stationary(1).press(2, kE);
    touch().stationary(1).stationary(2).press(3, kG);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"on 72", "off 72", "on 76", "off 76", "on 79"}));
    touch().stationary(1).stationary(2).release(3, kG);
    // Fingers remain on 72 and 76, and the higher one sounds again, after the note off for 79. The
    // other finger's key stays out of the set.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"off 79", "on 76"}));
    EXPECT_EQ(keys.onKeys(), (std::set<std::uint8_t>{76}));
}

TEST_F(Keyboard, MonophonicSlideOutOfTheViewBringsNoOtherKeyBack) {
    touch().press(1, kC);
    touch().stationary(1).press(2, kE);
    takeCalls();
    // y 200 is below the 84-pixel view. Finger 1 is still on C, but the fallback belongs to a
    // lift, not to a slide off the keys.
    touch().stationary(1).move(2, QPoint(170, 200));
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"off 76"}));
    EXPECT_TRUE(keys.onKeys().empty());
}

TEST_F(Keyboard, SlidesReportInTheOrderOfTheMode) {
    for (const bool poly : {true, false}) {
        keys.setPolyphonicMode(poly);
        touch().press(1, kC);
        touch().move(1, kE);
        touch().release(1, kE);
        // Polyphonic play starts the new note before ending the old one, so the two overlap;
        // monophonic play ends the old one first, so two notes never sound together.
        const std::vector<std::string> expected =
            poly ? std::vector<std::string>{"on 72", "on 76", "off 72", "off 76"}
                 : std::vector<std::string>{"on 72", "off 72", "on 76", "off 76"};
        EXPECT_EQ(takeCalls(), expected) << (poly ? "poly" : "mono");
        // Within one key a slide says nothing.
        touch().press(1, kC);
        touch().move(1, kC + QPoint(20, -5));
        EXPECT_EQ(takeCalls(), (std::vector<std::string>{"on 72"}));
        touch().release(1, kC + QPoint(20, -5));
        takeCalls();
    }
}

TEST_F(Keyboard, KeysLitFromCode) {
    keys.setPolyphonicMode(true);
    // Lighting a key from code puts it among the keys that are on without telling the delegate,
    // which hears only of what is played.
    keys.programmaticNoteOn(74);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_TRUE(keys.onKeys().contains(74));
    touch().press(1, kE);
    touch().release(1, kE);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"on 76", "off 76"}));
    EXPECT_TRUE(keys.onKeys().contains(74));

    // Already on: no second note on; lifting it releases it from the held keys only.
    touch().press(1, QPoint(100, 70));
    EXPECT_TRUE(takeCalls().empty());
    touch().release(1, QPoint(100, 70));
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"off 74"}));
    EXPECT_FALSE(keys.onKeys().contains(74));
    EXPECT_TRUE(keys.programmaticOnKeys().contains(74));
    keys.programmaticNoteOff(74);
    EXPECT_TRUE(keys.programmaticOnKeys().empty());

    keys.setPolyphonicMode(false);
    keys.programmaticNoteOn(74);
    touch().press(1, kE);
    // In monophonic mode a finger replaces whatever is on, so the key lit from code is reported
    // off although no note on was sent for it.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"off 74", "on 76"}));
    touch().release(1, kE);
}

TEST_F(Keyboard, SettingTheModeReleasesHeldKeysAndKeepsTheProgrammaticSet) {
    keys.setPolyphonicMode(true);
    keys.programmaticNoteOn(90);
    touch().press(1, kC).press(2, kE);
    takeCalls();
    // Setting the mode it already has still releases everything. The notes go off in ascending
    // order, with 90 among them, although 90 remains in the programmatic set.
    keys.setPolyphonicMode(true);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"off 72", "off 76", "off 90"}));
    EXPECT_TRUE(keys.onKeys().empty());
    EXPECT_EQ(keys.programmaticOnKeys(), (std::set<std::uint8_t>{90}));
    // The fingers still down bring nothing back when they lift.
    touch().release(1, kC).release(2, kE);
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(Keyboard, WithoutADelegateTheKeysStillChange) {
    keys.delegate.reset();
    touch().press(1, kC);
    EXPECT_EQ(keys.onKeys(), (std::set<std::uint8_t>{72}));
    touch().release(1, kC);
    EXPECT_TRUE(keys.onKeys().empty());
    // A mouse press takes the same path as a finger, again with no delegate to call.
    QTest::mousePress(&keys, Qt::LeftButton, {}, kE);
    EXPECT_EQ(keys.onKeys(), (std::set<std::uint8_t>{76}));
    QTest::mouseRelease(&keys, Qt::LeftButton, {}, kE);
    EXPECT_TRUE(keys.onKeys().empty());
}

TEST_F(Keyboard, TenFingersAndACancelMidSlideLeaveNoKeyStuck) {
    keys.setPolyphonicMode(true);
    {
        // All ten presses travel in one event, alternating between the upper and lower part of the
        // keys so that black and white ones are both hit.
        auto all = touch();
        for (int id = 0; id < 10; ++id) all.press(id, QPoint(20 + id * 100, id % 2 ? 20 : 70));
    }
    EXPECT_EQ(keys.onKeys().size(), 10u);
    {
        auto slide = touch();
        for (int id = 0; id < 10; ++id) slide.move(id, QPoint(60 + id * 100, 60));
    }
    // The touch sequence has no cancel step, so the event is built by hand. It names no fingers,
    // and the view has to release every key from its own record.
    QTouchEvent cancel(QEvent::TouchCancel, keyboardTouchScreen(), Qt::NoModifier, QList<QEventPoint>());
    QApplication::sendEvent(&keys, &cancel);
    EXPECT_TRUE(keys.onKeys().empty());
    std::size_t ons = 0, offs = 0;
    for (const std::string& call : takeCalls()) (call.starts_with("on") ? ons : offs)++;
    // Equal counts show that each note begun, also during the slide, was ended.
    EXPECT_EQ(ons, offs);
}

KX_GALLERY_WIDGET(keyboardLit, "tw-keyboard-view", QSize(1024, 84), [] {
    auto keys = std::make_unique<TWKeyboardView>(1024, 84, 4, 2, true);
    // The set includes a black key (85) and the closing C (96), so the picture shows each kind of
    // key lit.
    for (const std::uint8_t note : {72, 76, 79, 85, 96}) keys->programmaticNoteOn(note);
    return keys;
});
