// The preset loader bar: the arrows step and wrap and call back, a tap elsewhere clears the mark
// without a redraw, moves repeat the callback, bad initial indices and empty lists, a list made
// shorter while loaded, the geometry and colours of a drawing, and its gallery pictures.

#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/UI/TWPresetLoaderView.hpp"

namespace preset_loader_test {

// Both arrow areas span x 180 to 194 in a 200 × 50 view, the upper one above y = 25 and the lower
// one below it. These two points lie well inside them.
constexpr QPoint kPresetUp(185, 10);
constexpr QPoint kPresetDown(185, 40);
// Left of both arrows, so a tap here counts as a tap elsewhere.
constexpr QPoint kPresetName(120, 25);

/// A frame-made 200 × 50 loader, painted once so that its hit areas exist, recording callbacks.
struct Loader {
    std::vector<QString> chosen;
    TWPresetLoaderView view{QRect(0, 0, 200, 50)};
    Loader() {
        // The callback captures this, so a Loader must not be copied or moved after it is built.
        view.callback = [this](const QString& name) { chosen.push_back(name); };
        controls::paintedImage(view);
    }
    // There is no move between press and release, so a tap on an arrow yields one callback.
    void tap(QPoint at) {
        QTest::mousePress(&view, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at);
    }
    // Paints the view afresh and reads a pixel inside the left block. It shows the current state
    // even when the view itself has asked for no redraw.
    QColor status() { return controls::paintedImage(view).pixelColor(20, 10); }
};

class PresetLoader : public controls::StylistTest {};

} // namespace preset_loader_test

using namespace preset_loader_test;

TEST_F(PresetLoader, StartsRedAndTheLowerArrowGoesToTheSecondName) {
    Loader l;
    EXPECT_EQ(l.view.presets, (QStringList{"Preset One", "Preset Two", "Preset Three"}));
    EXPECT_FALSE(l.view.isPresetLoaded());
    EXPECT_TRUE(controls::near(l.status(), QColor(255, 22, 22), 0));
    // The index starts at 0 although nothing is loaded, so the first step down goes to the second
    // name and skips "Preset One".
    l.tap(kPresetDown);
    EXPECT_EQ(l.view.currentIndex(), 1);
    EXPECT_EQ(l.chosen, (std::vector<QString>{"Preset Two"}));
    EXPECT_TRUE(controls::near(l.status(), QColor(35, 206, 92), 0));
}

TEST_F(PresetLoader, TheArrowsWrapAtBothEnds) {
    Loader l;
    // Stepping up from index 0 wraps to the last name, index 2, and stepping down from there wraps
    // back to 0.
    l.tap(kPresetUp);
    EXPECT_EQ(l.view.currentIndex(), 2);
    l.tap(kPresetDown);
    EXPECT_EQ(l.view.currentIndex(), 0);
    EXPECT_EQ(l.chosen, (std::vector<QString>{"Preset Three", "Preset One"}));
}

TEST_F(PresetLoader, ATapOnTheNameClearsTheMarkAtTheNextRedrawAndKeepsTheIndex) {
    Loader l;
    l.view.show();
    // Paint events only reach a window that is on screen, so without this wait a count of zero
    // would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&l.view));
    l.tap(kPresetDown);
    controls::PaintCounter counter;
    l.view.installEventFilter(&counter);
    // Lets the redraw from the arrow tap happen first; the counter is then zeroed so that it
    // covers the tap on the name alone.
    QCoreApplication::processEvents();
    counter.paints = 0;
    l.tap(kPresetName);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(l.chosen.size(), 1u);
    EXPECT_FALSE(l.view.isPresetLoaded());
    // status() paints the view itself, which is why the cleared mark shows here although no paint
    // event came.
    EXPECT_TRUE(controls::near(l.status(), QColor(255, 22, 22), 0));
    // The index stayed at 1 when the mark was cleared, so this step leads to the third name.
    l.tap(kPresetDown);
    EXPECT_EQ(l.chosen, (std::vector<QString>{"Preset Two", "Preset Three"}));
}

TEST_F(PresetLoader, MovingAfterLandingOnAnArrowRepeatsTheName) {
    Loader l;
    QTest::mousePress(&l.view, Qt::LeftButton, {}, kPresetDown);
    QTest::mouseMove(&l.view, kPresetDown + QPoint(2, 0));
    QTest::mouseMove(&l.view, kPresetDown + QPoint(4, 0));
    QTest::mouseRelease(&l.view, Qt::LeftButton, {}, kPresetDown + QPoint(4, 0));
    // The press and each of the two moves report the name once and the release adds nothing. The
    // moves repeat the choice without stepping on.
    EXPECT_EQ(l.chosen, (std::vector<QString>(3, "Preset Two")));
}

TEST_F(PresetLoader, AnInitialIndexOutsideTheListShowsNone) {
    // With two names the valid indices are 0 and 1, so 2 is the first one past the end.
    for (std::int64_t index : {std::int64_t(2), std::int64_t(-1), std::int64_t(3)}) {
        TWPresetLoaderView view({"A", "B"}, QRect(0, 0, 200, 50), QFont(), 24, index, nullptr);
        EXPECT_FALSE(view.isPresetLoaded()) << index;
        // A refused index falls back to 0, which keeps later steps inside the list.
        EXPECT_EQ(view.currentIndex(), 0);
    }
    // The last valid index, as a counterpart to the refused ones.
    TWPresetLoaderView view({"A", "B"}, QRect(0, 0, 200, 50), QFont(), 24, 1, nullptr);
    EXPECT_TRUE(view.isPresetLoaded());
    EXPECT_EQ(view.currentIndex(), 1);
}

TEST_F(PresetLoader, AnEmptyListIgnoresTouches) {
    int calls = 0;
    TWPresetLoaderView view({}, QRect(0, 0, 200, 50), QFont(), 24, 0, [&calls](const QString&) { ++calls; });
    // Painting creates the hit areas, so the touches below do land on an arrow; it also draws the
    // view with no names.
    controls::paintedImage(view);
    QTest::mousePress(&view, Qt::LeftButton, {}, kPresetDown);
    QTest::mouseMove(&view, kPresetDown + QPoint(2, 0));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, kPresetDown);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(view.currentIndex(), 0);
}

TEST_F(PresetLoader, AListMadeShorterWhileLoadedIsNotReadPastItsEnd) {
    Loader l;
    l.tap(kPresetUp); // index 2
    l.view.presets = {"Only"};
    // The index is still 2 while the list holds a single name, so drawing has to cope with an
    // index past the end.
    EXPECT_FALSE(controls::paintedImage(l.view).isNull());
    l.tap(kPresetDown);
    EXPECT_EQ(l.chosen.back(), "Only");
    // Stepping down from the stale index wraps to 0, the only valid one.
    EXPECT_EQ(l.view.currentIndex(), 0);
}

TEST_F(PresetLoader, TheDrawingPlacesBlockAndArrowsByTheBorder) {
    Loader l;
    // A border of 3 above and below leaves 50 - 2 · 3 = 44 for the block's height.
    EXPECT_EQ(l.view.presetOuterPath().boundingRect(), QRectF(3, 3, 50, 44));
    // Each arrow area takes half of the view's height, and the two meet at y = 25 without
    // overlapping.
    EXPECT_EQ(l.view.upOuterPath().boundingRect(), QRectF(180, 0, 14, 25));
    EXPECT_EQ(l.view.downOuterPath().boundingRect(), QRectF(180, 25, 14, 25));
    const QImage image = controls::paintedImage(l.view);
    EXPECT_TRUE(controls::near(image.pixelColor(120, 8), controls::grey(0.7)));
    EXPECT_EQ(image.pixelColor(1, 25).alpha() > 0, true); // the frame
    l.view.setBorderWidth(-1);
    // A negative width has no effect on the drawing's border, which remains 3.
    EXPECT_EQ(l.view.borderWidth(), 3);
}

namespace preset_loader_test {

bool addPresetLoaderPictures() {
    controls::addThemedPictures("tw-preset-loader-none", QSize(480, 60), [](QPainter& painter) {
        // Made from a frame alone, so the picture shows the bar with no preset loaded.
        TWPresetLoaderView view(QRect(0, 0, 480, 60));
        view.render(&painter);
    });
    controls::addThemedPictures("tw-preset-loader-loaded", QSize(480, 60), [](QPainter& painter) {
        // Index 1 is valid for three names, so this bar starts out loaded with "Glass Bells".
        TWPresetLoaderView view({"Warm Pad", "Glass Bells", "Bass"}, QRect(0, 0, 480, 60), QFont(), 24, 1, nullptr);
        view.render(&painter);
    });
    return true;
}

[[maybe_unused]] const bool presetLoaderPictures = addPresetLoaderPictures();

} // namespace preset_loader_test
