/*
 * Tests the life cycle of screens by having each one write its callbacks to a shared journal,
 * which is then compared as an ordered list. The fixture brings a root screen to the appeared
 * state and empties the journal, so a test sees only what its own segue, popover or child screen
 * caused. Other tests follow lifetime instead: what a destroyed screen must take with it, be it an
 * observer or a shown popover.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/Screen.hpp"

using platform::PopoverOptions;
using platform::Screen;

namespace {

// One list for all screens, so that the order between different screens shows as well. It is
// static and keeps its entries from test to test until cleared.
std::vector<std::string>& journal() {
    static std::vector<std::string> entries;
    return entries;
}

class JournalScreen : public Screen {
public:
    explicit JournalScreen(std::string name) : name_(std::move(name)) {}
    std::string received;

protected:
    void viewDidLoad() override { journal().push_back(name_ + ".load"); }
    void viewWillAppear() override { journal().push_back(name_ + ".willAppear"); }
    void viewDidAppear() override { journal().push_back(name_ + ".didAppear"); }
    void viewWillDisappear() override { journal().push_back(name_ + ".willDisappear"); }
    void viewDidDisappear() override { journal().push_back(name_ + ".didDisappear"); }
    // Records the segue and leaves a mark on the destination, which proves that the presenter can
    // hand over data before the destination loads. The cast holds because the segue registered
    // here builds a JournalScreen.
    void prepareForSegue(const std::string& identifier, Screen& destination, QWidget*) override {
        journal().push_back(name_ + ".prepare:" + identifier);
        static_cast<JournalScreen&>(destination).received = "from " + name_;
    }

private:
    std::string name_;
};

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        journal().clear();
        root.resize(800, 600);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        // The appearance calls are made by hand once the window is exposed. Without them root
        // would not count as appeared, and children added later could not be expected to appear at
        // once. The second clear drops what root itself recorded on the way.
        root.beginAppearance();
        root.endAppearance();
        journal().clear();
    }
    JournalScreen root{"root"};
};

TEST_F(Screens, SegueRunsPrepareBeforeTheDestinationLoads) {
    QWidget anchor(&root);
    anchor.setGeometry(100, 100, 40, 20);
    root.registerSegue("SegueToTempo", [] { return std::make_unique<JournalScreen>("tempo"); },
                       PopoverOptions{.preferredSize = {460, 190}});
    ASSERT_TRUE(root.performSegue("SegueToTempo", &anchor));
    EXPECT_EQ(journal(), (std::vector<std::string>{"root.prepare:SegueToTempo", "tempo.load", "tempo.willAppear",
                                                   "tempo.didAppear"}));
    auto* presented = static_cast<JournalScreen*>(root.presentedScreen());
    ASSERT_NE(presented, nullptr);
    EXPECT_EQ(presented->received, "from root");
    // The anchor's centre is at x = 100 + 40 / 2 = 120 and half the popover is 230, so the left
    // edge would be -110 and is held at 0. The top is the anchor's bottom, 100 + 20 = 120, plus a
    // gap of 4.
    EXPECT_EQ(presented->size(), QSize(460, 190));
    // Below the anchor, centred on it.
    EXPECT_EQ(presented->mapTo(&root, QPoint(0, 0)), QPoint(0, 124)); // centred on the anchor, kept inside
    EXPECT_FALSE(root.performSegue("NoSuchSegue"));
}

TEST_F(Screens, PopoverDismissesOnAClickOutsideOnlyWhenAsked) {
    for (const bool outside : {false, true}) {
        SCOPED_TRACE(outside);
        Screen* shown = root.presentPopover(std::make_unique<JournalScreen>("pop"),
                                            PopoverOptions{.preferredSize = {200, 100}, .dismissOnOutsideClick = outside});
        ASSERT_NE(shown, nullptr);
        QWidget* backdrop = shown->parentWidget();
        ASSERT_EQ(backdrop->geometry(), root.rect());
        // The backdrop dims the window by 77/255 black.
        const QColor plain = root.palette().color(QPalette::Window);
        const QColor dimmed = root.grab().toImage().pixelColor(5, 5);
        // Black at 77/255 leaves about 0.698 of the colour: a red of 240 becomes about 167.5. The
        // tolerance of 2 absorbs rounding.
        EXPECT_NEAR(dimmed.red(), plain.red() * (1 - 77 / 255.0), 2);
        QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(root.presentedScreen() == nullptr, outside);
        // In the first round this closes the popover that ignored the click; in the second nothing
        // is shown any more, and the call must do no harm.
        root.dismissPopover();
        EXPECT_EQ(root.presentedScreen(), nullptr);
        // Widgets handed to deleteLater go only when this event is delivered, so it is flushed
        // before the next round presents again.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(Screens, ChildScreensAppearWithTheirParentAndLeaveWithIt) {
    auto* child = new JournalScreen("child");
    root.addChildScreen(child);
    EXPECT_EQ(journal(), (std::vector<std::string>{"child.load", "child.willAppear", "child.didAppear"}));
    EXPECT_EQ(root.childScreens(), std::vector<Screen*>{child});
    journal().clear();
    // Each half of the disappearance goes to the parent first and then to the child, so the two
    // screens' entries interleave.
    root.beginDisappearance();
    root.endDisappearance();
    EXPECT_EQ(journal(), (std::vector<std::string>{"root.willDisappear", "child.willDisappear", "root.didDisappear",
                                                   "child.didDisappear"}));
    // Removal also clears the parent widget, which leaves the child to the test to delete.
    child->removeFromParentScreen();
    EXPECT_TRUE(root.childScreens().empty());
    EXPECT_EQ(child->parentWidget(), nullptr);
    delete child;
}

TEST_F(Screens, ObserversGoWithTheScreen) {
    auto center = std::make_shared<platform::NotificationCenter>();
    int heard = 0;
    {
        JournalScreen screen("observer");
        screen.observe(center, "Ping", [&](const platform::Notification&) { ++heard; });
        center->post("Ping");
        EXPECT_EQ(heard, 1);
    }
    // The centre outlives the screen. The closure must not be called again, so the count stays at
    // 1.
    center->post("Ping");
    EXPECT_EQ(heard, 1);
}

} // namespace

namespace {

TEST(ScreenPopover, PresenterDestroyedWithAPopoverShownTakesItAlong) {
    QWidget window;
    window.resize(400, 300);
    auto* presenter = new JournalScreen("presenter");
    presenter->setParent(&window);
    QPointer<Screen> shown = presenter->presentPopover(std::make_unique<JournalScreen>("pop"),
                                                       PopoverOptions{.preferredSize = {100, 50}, .dismissOnOutsideClick = true});
    ASSERT_FALSE(shown.isNull());
    delete presenter;
    EXPECT_TRUE(shown.isNull());
    // An empty child list shows that nothing the popover put into the window stayed behind, beyond
    // the popover itself, which the QPointer covers.
    EXPECT_EQ(window.children().size(), 0);
}

} // namespace
