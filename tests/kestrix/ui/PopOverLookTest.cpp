// One look for the pop-overs and choosers. The command bar's pop-overs (settings, key settings,
// tempo sync, tempo), opened by clicks on their buttons through the window, dim the screen behind
// them alike and sit in the same frame (fill, border, corner), with Done at the same place; the
// choosers that cover a panel (LFO destinations, MIDI destinations, sounds) share their ground,
// header, container and Done's place in the header.

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/LFODestinationController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDIDestinationController.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace popover_look_test {

// The look every pop-over should have, as a designer gives it.
const QColor kFrameFill(0x2c, 0x2c, 0x2f);
const QColor kFrameBorder(17, 17, 17);
constexpr int kCornerRadius = 12;
// Black at this opacity leaves 178/255 of what lies under it, about 70 %, which is the factor
// dimmed() applies.
constexpr double kBackdropAlpha = 77.0 / 255.0;

// Each channel is compared on its own and the tolerance is inclusive: with 3, a border red of 14
// to 20 passes against 17 and 21 fails. Alpha is not looked at.
bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Black adds nothing to a channel, so blending it over a colour is a plain scaling: 255 becomes
// 178 and 100 becomes 70 (69.8 rounded). The rounding error stays well inside near()'s default
// tolerance.
QColor dimmed(QColor under) {
    const auto dim = [](int c) { return int(std::lround(c * (1 - kBackdropAlpha))); };
    return QColor(dim(under.red()), dim(under.green()), dim(under.blue()));
}

std::string text(QColor c) {
    return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

class PopOverLook : public kxtest::RootWindowAlertsTest {
protected:
    // Leaves the bare screen behind: a pop-over or tip still showing would end up in the "before"
    // pictures and hide what the probes compare.
    void SetUp() override {
        openRoot({.size = QSize(1024, 768)});
        env->advance(5.0); // the start-up moves and the transport clock
        root->dismissPopover();
        // The first start's tips put away.
        for (QWidget* child : root->findChildren<QWidget*>())
            if (dynamic_cast<TipBubbleView*>(child) != nullptr) child->hide();
        env->pump();
    }

    // Goes through the root's coordinates because the window has its own mapping from root to
    // window. The result can be used directly as a pixel position in picture(), which is taken in
    // window coordinates.
    QPoint inWindow(QWidget* widget, QPoint at) const { return window->mapFromRoot(widget->mapTo(root, at)); }
    QImage picture() const { return window->viewport()->grab().toImage(); }
};

// Each button is clicked in turn on the same root. The backdrop is judged on pictures of the whole
// window, the frame on a grab of the frame alone, and Done's place is collected per pop-over and
// compared after the loop.
TEST_F(PopOverLook, CommandBarPopOversShareTheBackdropTheFrameAndDonesPlace) {
    const ParentController::TopBar& bar = root->topBar();
    struct Case {
        const char* name;
        QWidget* button;
        bool hasDone;
    };
    const std::vector<Case> cases = {{"settings", bar.settingsButton, true},
                                     {"key settings", bar.configureKeyboardButton, true},
                                     {"tempo sync", bar.linkButton, true},
                                     {"tempo", bar.tempoLabel, false}};
    std::vector<QPoint> doneCorners; // Done's top right, from the frame's top right
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.button, nullptr);
        // Taken anew for each case and before the click, since it is the reference that dimmed()
        // is applied to.
        const QImage before = picture();
        clickCentre(c.button);
        platform::Screen* shown = root->presentedScreen();
        ASSERT_NE(shown, nullptr) << "a click on the button opens it";
        env->advance(0.1);
        const QImage after = picture();

        // The backdrop: the screen behind, dimmed by 77/255 black, far from the pop-over.
        const QRect popOver(inWindow(shown, QPoint(0, 0)), shown->size());
        // Both probes lie near the bottom corners of the 1024 x 768 window: 6 points from the left
        // or right side and 8 above the bottom edge.
        for (const QPoint probe : {QPoint(6, 760), QPoint(1018, 760)}) {
            // A probe under the pop-over would read the pop-over's own pixels instead of the
            // dimmed screen, so a pop-over that grows this far stops the test here.
            ASSERT_FALSE(popOver.contains(probe));
            EXPECT_TRUE(near(after.pixelColor(probe), dimmed(before.pixelColor(probe))))
                << "at " << probe.x() << "," << probe.y() << ": " << text(after.pixelColor(probe)) << " over "
                << text(before.pixelColor(probe));
        }

        // The frame: the framed view when the pop-over has one, else the pop-over itself.
        QWidget* frame = shown;
        // Looks at direct children only, so a framed view nested deeper inside the content is not
        // mistaken for the pop-over's frame.
        for (QWidget* child : shown->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (dynamic_cast<FramedView*>(child) != nullptr) frame = child;
        // Grabbed on its own, so the pixel positions below count from the frame's top left corner
        // wherever the pop-over stands in the window.
        const QImage framed = frame->grab().toImage();
        const int midY = framed.height() / 2;
        EXPECT_TRUE(near(framed.pixelColor(1, midY), kFrameBorder)) << "border " << text(framed.pixelColor(1, midY));
        // Column 1 must still be border and column 4 already fill, which bounds the border's width
        // as well as its colour.
        EXPECT_TRUE(near(framed.pixelColor(4, midY), kFrameFill)) << "fill " << text(framed.pixelColor(4, midY));
        // At x = 13, just past a corner of radius 12, row 1 belongs to the straight top edge. With
        // a clearly larger radius the curve would still be below this pixel.
        EXPECT_TRUE(near(framed.pixelColor(kCornerRadius + 1, 1), kFrameBorder))
            << "the straight top edge begins at the corner's radius " << text(framed.pixelColor(kCornerRadius + 1, 1));

        if (c.hasDone) {
            QPushButton* done = nullptr;
            // Visibility is asked relative to the pop-over, and the button must lie inside the
            // frame, because doneTopRight is mapped into the frame's coordinates.
            for (QPushButton* button : shown->findChildren<QPushButton*>())
                if (button->text() == "Done" && button->isVisibleTo(shown) && frame->isAncestorOf(button)) done = button;
            ASSERT_NE(done, nullptr);
            // The x of width() is one past the button's last column, so the subtraction gives the
            // exact gap: a button ending at 390 in a frame 400 wide is stored as 10.
            const QPoint doneTopRight = done->mapTo(frame, QPoint(done->width(), 0));
            doneCorners.push_back(QPoint(frame->width() - doneTopRight.x(), doneTopRight.y()));
        }
        // Closed before the next round, or the next "before" picture would already be dimmed.
        root->dismissPopover();
        env->pump();
    }
    // Tempo has no Done, so three of the four cases contribute. The count also guards front()
    // below against an empty list.
    ASSERT_EQ(doneCorners.size(), 3u);
    for (const QPoint& corner : doneCorners) {
        EXPECT_EQ(corner, doneCorners.front()) << "Done in the same corner of every frame";
        EXPECT_LE(corner.y(), 12) << "at the top";
    }
}

// The choosers are shown on their own, without a root window. Each is reduced to a few sampled
// colours and Done's offset, and the first one, LFO destinations, is the reference for the other
// two.
TEST(ChooserLook, ChoosersShareTheirGroundHeaderContainerAndDonesPlace) {
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    auto lfo = std::make_unique<LFODestinationController>();
    auto midi = std::make_unique<MIDIDestinationController>();
    auto sounds = std::make_unique<PCMController>();
    // Borrowed pointers: the unique_ptrs above own the screens and must outlive this list.
    struct Chooser {
        const char* name;
        platform::Screen* screen;
        QWidget* header;
        QWidget* container;
        QPushButton* done;
    };
    std::vector<Chooser> choosers;
    for (platform::Screen* screen : std::initializer_list<platform::Screen*>{lfo.get(), midi.get(), sounds.get()}) {
        // One size for all three, so that a difference in the samples comes from the chooser and
        // not from its layout at another width.
        screen->resize(1024, 320);
        screen->loadViewIfNeeded();
        screen->show();
    }
    kxtest::ConductorEnvironment::pump();
    // The view pointers are copied here, so this must come after the loading above; a view still
    // missing is caught by the null checks below.
    choosers.push_back({"LFO destinations", lfo.get(), lfo->headerView, lfo->containerView, lfo->doneButton});
    choosers.push_back({"MIDI destinations", midi.get(), midi->headerView, midi->containerView, midi->doneButton});
    choosers.push_back({"sounds", sounds.get(), sounds->headerView, sounds->containerView, sounds->doneButton});

    struct Look {
        QColor ground, header, container;
        QPoint doneFromHeaderTopRight; // right gap, vertical offset from the middle
    };
    std::vector<Look> looks;
    for (const Chooser& c : choosers) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.header, nullptr);
        ASSERT_NE(c.container, nullptr);
        ASSERT_NE(c.done, nullptr);
        const QImage image = c.screen->grab().toImage();
        // geometry() is relative to the header's parent, so it fits the image as long as that
        // parent starts at the screen's origin. The container is mapped to the screen instead.
        const QRect header = c.header->geometry();
        const QRect container(c.container->mapTo(c.screen, QPoint(0, 0)), c.container->size());
        Look look;
        look.ground = image.pixelColor(1, 1);
        look.header = image.pixelColor(header.left() + 3, header.center().y());
        look.container = image.pixelColor(container.left() + 4, container.center().y());
        // Done's right end from the header's, and its middle from the header's middle.
        const QRect done(c.done->mapTo(c.header, QPoint(0, 0)), c.done->size());
        // QRect::right() is the last column inside the rectangle, hence the + 1: in a header 1024
        // wide, a button at 950 with width 60 has right() 1009 and a gap of 14.
        look.doneFromHeaderTopRight = QPoint(c.header->width() - (done.right() + 1),
                                             done.center().y() - c.header->height() / 2);
        EXPECT_FALSE(c.done->isHidden());
        looks.push_back(look);
    }
    for (std::size_t i = 1; i < looks.size(); ++i) {
        SCOPED_TRACE(choosers[i].name);
        EXPECT_TRUE(near(looks[i].ground, looks[0].ground, 1)) << text(looks[i].ground) << " " << text(looks[0].ground);
        EXPECT_TRUE(near(looks[i].header, looks[0].header, 1)) << text(looks[i].header) << " " << text(looks[0].header);
        EXPECT_TRUE(near(looks[i].container, looks[0].container, 1))
            << text(looks[i].container) << " " << text(looks[0].container);
        EXPECT_EQ(looks[i].doneFromHeaderTopRight.x(), looks[0].doneFromHeaderTopRight.x()) << "right gap";
        // One point of slack covers integer halving: a button 30 high at y 7 in a header 44 high
        // has its centre at 21 against 22, an offset of -1.
        EXPECT_LE(std::abs(looks[i].doneFromHeaderTopRight.y()), 1) << "centred in the header";
    }
    // Guards against a pass by sameness: three choosers painted in one flat colour would satisfy
    // the loop above. At least one channel has to differ by 5 or more.
    EXPECT_FALSE(near(looks[0].header, looks[0].container, 4)) << "the header stands out of the container";
}

} // namespace popover_look_test
