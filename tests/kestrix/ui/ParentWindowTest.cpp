// The desktop window scales the root screen's 1024 × 768 layout to its height: clicks at scales
// 0.75, 1 and 1.5 land on the control drawn under them; the first window fits the screen's free
// area at 4:3; a click on the display opens the preset browser and a second one closes it.

#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QTest>

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"

namespace parent_window_test {

class ScaledRoot : public kxtest::RootWindowAlertsTest {
protected:
    /// The root in a window of the design size, shown, the first starts' pages put away.
    void start() {
        openRoot();
        env->advance(0.6);
        root->dismissPopover();
        env->pump();
    }
};

TEST_F(ScaledRoot, ClicksHitTheirControlsAtEveryScale) {
    for (const double scale : {0.75, 1.0, 1.5}) {
        SCOPED_TRACE(scale);
        openRoot({.size = QSize(int(1024 * scale), int(768 * scale))});
        env->advance(0.6); // the keyboard's start-up move, before the tips
        // The first starts' pages and the panels' tips put away.
        putAwayPages();
        EXPECT_DOUBLE_EQ(window->contentScale(), scale);
        EXPECT_EQ(root->size(), QSize(1024, 768)) << "laid out at the design size";

        clickCentre(root->navButton(ChildView::fxView));
        EXPECT_EQ(root->topChildView(), ChildView::fxView);
        clickCentre(root->navButton(ChildView::seqView)); // last: the sequencer panel may open a pop-up
        EXPECT_EQ(root->topChildView(), ChildView::seqView);

        // A click at a button's edge just outside it does not reach it.
        TopNavButton* fx = root->navButton(ChildView::fxView);
        const QPointF outside(fx->mapTo(root, QPoint(0, 0)).x() - 3, fx->mapTo(root, QPoint(0, 0)).y() + fx->height() / 2.0);
        clickAt(outside);
        EXPECT_EQ(root->topChildView(), ChildView::seqView);
        window.reset();
        env->pump();
    }
}

TEST_F(ScaledRoot, ADisplayClickOpensThePresetBrowserAndASecondClosesIt) {
    start();
    clickCentre(root->navButton(ChildView::fxView));
    ASSERT_EQ(root->topChildView(), ChildView::fxView);
    ASSERT_TRUE(root->navButton(ChildView::fxView)->isSelected());
    auto* display = root->findChild<QLabel*>("displayLabel");
    ASSERT_NE(display, nullptr);
    for (const double scale : {1.0, 0.75}) {
        SCOPED_TRACE(scale);
        window->resize(int(1024 * scale), int(768 * scale));
        env->pump();

        clickCentre(display);
        EXPECT_EQ(root->topChildView(), ChildView::presetsView);
        EXPECT_TRUE(root->isPresetsPanelVisible());
        EXPECT_TRUE(root->presetsController()->isVisible()) << "the browser is drawn in the top container";
        EXPECT_FALSE(root->panel(ChildView::fxView)->isVisible());
        for (TopNavButton* tab : root->topNavButtons()) EXPECT_FALSE(tab->isSelected());

        clickCentre(display);
        EXPECT_EQ(root->topChildView(), ChildView::fxView) << "back to the panel before";
        EXPECT_FALSE(root->isPresetsPanelVisible());
        EXPECT_FALSE(root->presetsController()->isVisible());
        EXPECT_TRUE(root->navButton(ChildView::fxView)->isSelected());
    }
    // Only the left button opens it.
    const QPoint centre = centreInWindow(display);
    QTest::mouseClick(window->viewport(), Qt::RightButton, {}, centre);
    env->pump();
    EXPECT_EQ(root->topChildView(), ChildView::fxView);
}

TEST(ParentWindowSize, TheFirstWindowFitsTheFreeAreaAtFourToThree) {
    // Free areas in logical pixels, as the screen gives them after its scale factor; the frame
    // takes 16 × 48 of them.
    struct Case {
        const char* what;
        QSize available;
        QSize expected;
    };
    const Case cases[] = {
        {"1600 × 1200 at scale factor 2", {800, 600}, {736, 552}},          // height-bound: 552 · 4/3
        {"1920 × 1080 less a 27 px panel", {1920, 1053}, {1024, 768}},      // the design size, not more
        {"4K at scale factor 1.5", {2560, 1440}, {1024, 768}},
        {"1366 × 768 less a 32 px panel", {1366, 736}, {917, 688}},        // 688 · 4/3 = 917.3
        {"portrait 768 × 1024", {768, 1024}, {752, 564}},                   // width-bound: 752 · 3/4
        {"just the design size and the frame", {1040, 816}, {1024, 768}},
        {"one pixel short in height", {1040, 815}, {1022, 767}},           // 767 · 4/3 = 1022.7
        {"smaller than the frame", {12, 40}, {12, 9}},                     // the area itself, width-bound
        {"no screen", {0, 0}, {1024, 768}},
        {"invalid", {-1, -1}, {1024, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParentWindow::initialSize(c.available), c.expected);
    }
}

TEST_F(ScaledRoot, TheFirstWindowShowsTheWholeRootOnItsScreen) {
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    root = new ParentController();
    root->setConductor(env->conductor);
    window = std::make_unique<ParentWindow>(root);
    const QRect area = window->screen()->availableGeometry();
    // A 1600 × 1200 screen at scale factor 2, and the test platform's own screen.
    for (const QRect available : {QRect(0, 0, 800, 600), area}) {
        SCOPED_TRACE(available.width());
        if (available == area) {
            window->fitToScreen();
        } else {
            window->fitInto(available);
        }
        window->show();
        env->pump();
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        EXPECT_TRUE(available.contains(frame)) << "window at " << frame.x() << "," << frame.y() << " "
                                                << frame.width() << "×" << frame.height();
        EXPECT_NEAR(double(frame.width()) / frame.height(), 4.0 / 3.0, 0.01);
        // The root's corners, and so its tabs, command bar and keyboard, lie inside the window.
        const QRect viewport = window->viewport()->rect();
        EXPECT_TRUE(viewport.contains(window->mapFromRoot(QPointF(0, 0))));
        EXPECT_TRUE(viewport.contains(window->mapFromRoot(QPointF(root->width() - 1, root->height() - 1))));
        TopNavButton* lastTab = root->topNavButtons().back();
        const QPoint tabEnd = window->mapFromRoot(QPointF(lastTab->mapTo(root, QPoint(lastTab->width() - 1, 0))));
        EXPECT_TRUE(viewport.contains(tabEnd)) << "the last tab's right end";
        EXPECT_EQ(root->size(), QSize(1024, 768)) << "laid out at the design size, drawn smaller";
        window->hide();
    }
}

} // namespace parent_window_test
