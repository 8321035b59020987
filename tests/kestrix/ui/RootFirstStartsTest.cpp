// The first starts in the desktop window, clicked as a user clicks: the first-run page sits clear
// of the top bar and alone; the sequencer's pop-up waits until its panel is opened and then keeps
// off it; on the second start the root's tips come one at a time, after the review prompt is
// answered, each beside the control it points at.

#include <gtest/gtest.h>

#include <QPushButton>

#include <memory>
#include <set>
#include <vector>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"

namespace root_first_starts_test {

class FirstStarts : public kxtest::RootWindowAlertsTest {
protected:
    /// One start of the app: the root in its window, shown.
    void start() {
        window.reset();
        env->pump();
        openRoot();
    }
    /// The top bar's controls a page or tip must leave whole.
    std::vector<QWidget*> topBarControls() const {
        std::vector<QWidget*> controls(root->topNavButtons().begin(), root->topNavButtons().end());
        controls.push_back(root->saveButton());
        controls.push_back(root->hideKeyboardButton());
        return controls;
    }
    std::vector<TipBubbleView*> rootTips() const {
        std::vector<TipBubbleView*> found;
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* tip = dynamic_cast<TipBubbleView*>(child)) found.push_back(tip);
        return found;
    }
    SeqController* seqPanel() const { return dynamic_cast<SeqController*>(root->panel(ChildView::seqView)); }

    std::shared_ptr<platform::RecordingReviewRequester> reviews = std::make_shared<platform::RecordingReviewRequester>();
    platform::ScopedService<platform::ReviewRequesters, platform::ReviewRequester> reviewScope{reviews};
};

TEST_F(FirstStarts, TheFirstRunPageLeavesTheTopBarWholeAndComesAlone) {
    start();
    platform::Screen* page = root->presentedScreen();
    ASSERT_NE(page, nullptr) << "the first-run page";
    const QRect pageRect = inRoot(page);
    EXPECT_TRUE(root->rect().contains(pageRect));
    for (QWidget* control : topBarControls())
        EXPECT_FALSE(pageRect.intersects(inRoot(control)))
            << "covers the top bar's " << control->metaObject()->className() << " at " << inRoot(control).x();
    EXPECT_EQ(seqPanel()->presentedScreen(), nullptr) << "no second pop-up over the first-run page";

    // "Let's Play" takes the page away and the tabs work.
    auto* play = page->findChild<SynthUIButton*>();
    ASSERT_NE(play, nullptr);
    clickCentre(play);
    env->pump();
    EXPECT_EQ(root->presentedScreen(), nullptr);
    clickCentre(root->navButton(ChildView::fxView));
    EXPECT_EQ(root->topChildView(), ChildView::fxView);
}

TEST_F(FirstStarts, TheSequencerPopUpWaitsForItsPanelAndKeepsOffIt) {
    start();
    root->dismissPopover(); // the first-run page
    env->advance(3.0);
    EXPECT_EQ(seqPanel()->presentedScreen(), nullptr) << "nothing about the sequencer while its panel is hidden";
    EXPECT_EQ(seqPanel()->tip(), nullptr);

    clickCentre(root->navButton(ChildView::seqView));
    ASSERT_EQ(root->topChildView(), ChildView::seqView);
    auto* bonus = dynamic_cast<SeqInfoController*>(seqPanel()->presentedScreen());
    ASSERT_NE(bonus, nullptr) << "the pop-up once the panel is opened";
    EXPECT_FALSE(inRoot(bonus).intersects(inRoot(seqPanel()))) << "over the sequencer it explains";
    for (QWidget* control : topBarControls()) EXPECT_FALSE(inRoot(bonus).intersects(inRoot(control)));
    ASSERT_NE(seqPanel()->tip(), nullptr) << "the panel's tip, shown where it can be seen";
    EXPECT_TRUE(seqPanel()->rect().contains(seqPanel()->tip()->geometry()));

    // Once per request: closed, away and back, nothing more.
    auto* close = bonus->findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    clickCentre(close);
    EXPECT_EQ(seqPanel()->presentedScreen(), nullptr);
    clickCentre(root->navButton(ChildView::mainView));
    clickCentre(root->navButton(ChildView::seqView));
    EXPECT_EQ(seqPanel()->presentedScreen(), nullptr);
}

TEST_F(FirstStarts, SecondStartTipsComeOneAtATimeAfterTheReviewPrompt) {
    start();
    start(); // the second start: the review prompt and the panel tip at 1 s, the keyboard tip at 6 s
    std::set<QWidget*> pointedAt;
    const auto look = [&](bool promptOpen) {
        const auto tips = rootTips();
        if (promptOpen) {
            EXPECT_TRUE(tips.empty()) << "a tip with the review prompt at " << platform::Clock::now();
        }
        EXPECT_LE(tips.size(), 1u) << "two tips at once at " << platform::Clock::now();
        for (TipBubbleView* tip : tips) {
            ASSERT_NE(tip->presentingView(), nullptr);
            pointedAt.insert(tip->presentingView());
            const QRectF anchor(inRoot(tip->presentingView()));
            EXPECT_FALSE(tip->tipFrame().intersects(anchor)) << "over the control it points at";
            for (QWidget* control : topBarControls())
                EXPECT_FALSE(tip->tipFrame().intersects(QRectF(inRoot(control))) && control != tip->presentingView())
                    << "over a top-bar control";
        }
    };
    for (int step = 0; step < 80; ++step) { // 8 s unanswered: past both tips' times
        env->advance(0.1);
        look(!alerts->alerts().empty());
    }
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_TRUE(pointedAt.empty());
    ASSERT_TRUE(alerts->tap("No"));
    env->pump();
    for (int step = 0; step < 150; ++step) {
        env->advance(0.1);
        look(false);
    }
    EXPECT_EQ(pointedAt, (std::set<QWidget*>{root->navButton(ChildView::mainView), root->hideKeyboardButton()}))
        << "both tips shown after the answer";
    EXPECT_TRUE(rootTips().empty());
}

} // namespace root_first_starts_test
