// The MIDI-track view: note blocks placed by pitch and time, the cursor's tick at the file's tempo,
// the cursor leaving at the right edge and the notes scrolling, missing map or notes, and timers
// that stop with the view.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../midi/MIDIFileBytes.hpp"
#include "ControlTestSupport.hpp"
#include "../midi/MIDITestSupport.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/UI/TWMIDITrackView.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace midi_track_view_test {

using namespace kxtest::smf;

// Builds small MIDI files in memory, opens track views on them and reads back widget positions
// while a virtual clock is stepped by hand. populateViewNotes() turns the file's notes into child
// widgets and play() then starts the cursor and its timer, so play() has no effect until there are
// notes. The cursor moves first; once it reaches the right edge it is removed and the container of
// notes moves left instead. Each view's note map has a tempo listener on the shared MIDI object,
// so the fixture collects the maps and unregisters them after the test.
const Bytes kTempo120 = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
const Bytes kTempo60 = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};

/// Notes 60, 64, 67 one beat each, one after another, at 96 ticks per beat.
Bytes threeNotes(const Bytes& tempo) {
    // An empty tempo adds no bytes to the track, which is how a file without a tempo event is
    // made.
    return join({header(0, 1, 96),
                 track(join({tempo,
                             {0x00, 0x90, 60, 0x40, 0x60, 0x80, 60, 0x00},
                             {0x00, 0x90, 64, 0x40, 0x60, 0x80, 64, 0x00},
                             {0x00, 0x90, 67, 0x40, 0x60, 0x80, 67, 0x00},
                             endOfTrack()}))});
}

class MIDITrackView : public kxtest::InProcessMIDITest {
protected:
    void TearDown() override {
        auto& midi = TWManager::midi();
        // The listeners belong to the maps, so they are removed before the maps are let go;
        // otherwise the shared MIDI object would be left with listeners that no longer exist. The
        // base class is torn down last.
        for (const auto& map : maps) midi.removeListener(*map->tempoListener);
        maps.clear();
        midi.closeInput(1);
        midi.closeOutput(1);
        midi.destroyVirtualPorts();
        kxtest::InProcessMIDITest::TearDown();
    }
    std::unique_ptr<TWMIDITrackView> viewOf(const Bytes& file, QRect frame) {
        auto view = std::make_unique<TWMIDITrackView>(frame, read(file), 0);
        // Shares ownership of the map, so it is still there in TearDown() after the view itself
        // has been destroyed.
        maps.push_back(view->midiTrackNoteMap);
        return view;
    }
    static std::vector<QRect> noteFrames(const TWMIDITrackView& view) {
        std::vector<QRect> frames;
        // children() lists plain objects as well as widgets, hence the cast. The order is that of
        // creation, so the frames follow the order of the notes.
        for (const QObject* child : view.collectiveNoteView()->children()) {
            if (const auto* widget = qobject_cast<const QWidget*>(child)) frames.push_back(widget->geometry());
        }
        return frames;
    }
    std::vector<std::shared_ptr<TWMIDIFileTrackNoteMap>> maps;
};

} // namespace midi_track_view_test

using namespace midi_track_view_test;

TEST_F(MIDITrackView, NotesArePlacedByPitchAndTime) {
    auto view = viewOf(threeNotes(kTempo120), QRect(0, 0, 300, 120));
    EXPECT_EQ(view->borderWidth(), 0);
    view->noteZoomConstant = 20 * 96; // the map's times are beats ÷ ticks per beat
    view->populateViewNotes();
    EXPECT_EQ(view->collectiveNoteView()->geometry(), QRect(0, 0, 60, 120));
    // The pitches 60 to 67 make 8 rows of 120 / 8 = 15 pixels with the highest on top: note 60 is
    // at (67 − 60) · 15 = 105, note 64 at 45. One beat is 1/96 in the map, times 20 · 96 gives 20
    // pixels.
    EXPECT_EQ(noteFrames(*view), (std::vector<QRect>{{0, 105, 20, 15}, {20, 45, 20, 15}, {40, 0, 20, 15}}));
    const QWidget* note = qobject_cast<const QWidget*>(view->collectiveNoteView()->children().front());
    EXPECT_EQ(note->palette().color(QPalette::Window), view->highlightedColor());
}

TEST_F(MIDITrackView, TheCursorTicksAtTheTempoThenTheNotesScroll) {
    EXPECT_NEAR(TWMIDITrackView::tickInterval(120), 0.024, 1e-15);
    EXPECT_NEAR(TWMIDITrackView::tickInterval(60), 0.048, 1e-15);
    // The interval is inversely proportional to the tempo, so zero is given the value for 120
    // instead of a division by zero.
    EXPECT_NEAR(TWMIDITrackView::tickInterval(0), 0.024, 1e-15);

    platform::VirtualTimeScope time;
    auto view = viewOf(threeNotes(kTempo120), QRect(0, 0, 300, 120));
    view->populateViewNotes();
    view->play();
    ASSERT_NE(view->playbackCursorView(), nullptr);
    EXPECT_EQ(view->playbackCursorView()->geometry(), QRect(0, 0, 3, 120));
    const double tick = 0.024;
    // Half a tick of offset means each later step crosses exactly one tick, whatever the rounding
    // of the summed times.
    platform::Clock::advance(tick / 2); // between ticks from here on
    for (int i = 1; i <= 297; ++i) platform::Clock::advance(tick);
    ASSERT_NE(view->playbackCursorView(), nullptr);
    // The cursor is 3 pixels wide, so at x 297 it just touches the right edge of the 300-pixel
    // view.
    EXPECT_EQ(view->playbackCursorView()->x(), 297);
    EXPECT_EQ(view->playbackCursorRect(), QRect(297, 0, 3, 120));
    EXPECT_EQ(view->noteGroupPosition(), 0);
    // The 298th tick only removes the cursor; the notes begin to move on the tick after it, one
    // pixel each time.
    platform::Clock::advance(tick);
    EXPECT_EQ(view->playbackCursorView(), nullptr);
    EXPECT_EQ(view->collectiveNoteView()->x(), 0);
    for (int i = 1; i <= 5; ++i) {
        platform::Clock::advance(tick);
        EXPECT_EQ(view->collectiveNoteView()->x(), -i);
    }
    // Scrolling does not advance the cursor position, which stays where the cursor left.
    EXPECT_EQ(view->playbackCursorPosition(), 298);
}

TEST_F(MIDITrackView, AFileWithoutTempoPlaysAt120AndASlowerOneTicksSlower) {
    platform::VirtualTimeScope time;
    auto plain = viewOf(threeNotes({}), QRect(0, 0, 300, 120));
    auto slow = viewOf(threeNotes(kTempo60), QRect(0, 0, 300, 120));
    for (auto* view : {plain.get(), slow.get()}) {
        view->populateViewNotes();
        view->play();
    }
    // 0.252 s holds 10.5 ticks of 0.024 s but only 5.25 of 0.048 s, so the counts are 10 and 5,
    // both well away from a tick boundary.
    platform::Clock::advance(0.024 * 10.5);
    EXPECT_EQ(plain->playbackCursorPosition(), 10);
    EXPECT_EQ(slow->playbackCursorPosition(), 5);
}

TEST_F(MIDITrackView, WithoutAMapOrNotesNothingHappensAndTimersStopWithTheView) {
    platform::VirtualTimeScope time;
    {
        // Without a file there is no note map, and both calls return without making any widget.
        TWMIDITrackView bare(QRect(0, 0, 300, 120));
        bare.play();
        bare.populateViewNotes();
        EXPECT_EQ(bare.collectiveNoteView(), nullptr);
        EXPECT_EQ(bare.playbackCursorView(), nullptr);
        // Here the map exists but no note widgets do, and play() still makes no cursor.
        auto unpopulated = viewOf(threeNotes(kTempo120), QRect(0, 0, 300, 120));
        unpopulated->play();
        EXPECT_EQ(unpopulated->playbackCursorView(), nullptr);
        unpopulated->populateViewNotes();
        unpopulated->play();
        unpopulated->play(); // a second cursor and timer
        platform::Clock::advance(0.1);
        // Two timers may both move the position, so only progress is checked, not a number.
        EXPECT_GT(unpopulated->playbackCursorPosition(), 0);
    }
    // Both views were destroyed at the end of the block; a timer still running would fire about 40
    // times in this second and touch freed memory.
    platform::Clock::advance(1); // no timer reaches the views that went
}

TEST_F(MIDITrackView, NotesAndTheCursorAreDrawn) {
    auto view = viewOf(threeNotes(kTempo120), QRect(0, 0, 300, 120));
    view->noteZoomConstant = 60 * 96;
    view->populateViewNotes();
    platform::VirtualTimeScope time;
    view->play();
    platform::Clock::advance(0.024 * 80.5);
    QImage image(view->size(), QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it is cleared before the view is drawn into it.
    image.fill(Qt::transparent);
    view->render(&image);
    // After 80 ticks the cursor covers x 80 to 82, and 81 is its middle. The other point lies in
    // the first block, 60 pixels wide and from y 105 down.
    EXPECT_EQ(image.pixelColor(81, 60), QColor(Qt::white));
    EXPECT_TRUE(controls::near(image.pixelColor(10, 110), view->highlightedColor()));
}

KX_GALLERY_WIDGET(midiTrackView, "tw-midi-track-view", QSize(300, 120), [] {
    // The note map opens ports on the shared MIDI object: keep them in-process.
    platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
    auto view = std::make_unique<TWMIDITrackView>(QRect(0, 0, 300, 120),
                                                  read(threeNotes(kTempo120)), 0);
    view->noteZoomConstant = 60 * 96;
    view->populateViewNotes();
    // With virtual time the cursor stands at the same place in every picture, however long the
    // rendering takes.
    platform::VirtualTimeScope time;
    view->play();
    platform::Clock::advance(0.024 * 100.5); // the cursor a third of the way
    return view;
});
