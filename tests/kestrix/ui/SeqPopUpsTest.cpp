// The sequencer's pop-ups on the virtual clock: the info pop-up's reaction to the transport's
// start (from another thread too) and its closing, a post after it is gone; the free-running
// pop-up's timed reveal, closed early; and the stop variant's character.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

#include <memory>
#include <thread>

#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/MainLoop.hpp"

namespace seq_popups_test {

// A pass may queue further work, so this repeats until one reports that it ran nothing; a single
// pass could leave the last view changes undone when a test looks.
void pump() {
    while (platform::MainQueue::runPending() > 0) {
    }
}

/// A presenter with a window, on virtual time.
class SeqPopUps : public ::testing::Test {
protected:
    void SetUp() override {
        presenter.resize(800, 600);
        presenter.loadViewIfNeeded();
        presenter.show();
    }
    void TearDown() override {
        // Closing and draining happen here, while the presenter and the virtual clock still exist;
        // the members are destroyed only after TearDown returns.
        presenter.dismissPopover();
        pump();
    }
    // Ownership goes to the presenter, and the caller keeps a plain pointer. That pointer is good
    // until the pop-up has been dismissed and its deferred deletion delivered. The cast relies on
    // presentPopover returning the same screen it was given.
    template <class T>
    T* present(std::unique_ptr<T> popUp) {
        return static_cast<T*>(presenter.presentPopover(std::move(popUp), {QSize(T::kWidth, T::kHeight)}));
    }

    // Declared before the presenter, so it is built first and destroyed last: the screen never
    // lives outside virtual time.
    platform::VirtualTimeScope time;
    platform::Screen presenter;
};

TEST_F(SeqPopUps, InfoRunsOnTheTransportsStartThenClosesOneSecondLater) {
    auto* info = present(std::make_unique<SeqInfoController>());
    EXPECT_EQ(info->moreView->borderWidth, 3);
    EXPECT_EQ(info->moreView->cornerRadius, 10);
    EXPECT_EQ(info->walkImage->animation(), AnimatedImage::named("foxWalk_", 12, 1.1));
    EXPECT_EQ(info->runImage->animation(), AnimatedImage::named("foxRun_", 8, 0.4));
    EXPECT_TRUE(info->walkImage->isVisible());
    EXPECT_FALSE(info->runImage->isVisible());

    // Posted on another thread (any sender): the view changes on the main queue.
    std::thread poster([] { LocalNotificationCenter::shared().center->post(AppNotification::transportStarted); });
    // After the join the post has certainly returned, so the unchanged heading just below shows
    // that the reaction was queued for the main queue and not run on the posting thread.
    poster.join();
    EXPECT_NE(info->headingTitle->text(), "GREAT JOB!");
    pump();
    EXPECT_EQ(info->headingTitle->text(), "GREAT JOB!");
    EXPECT_FALSE(info->walkImage->isVisible());
    EXPECT_TRUE(info->runImage->isVisible());

    // The dismissal is due one second after the reaction ran in pump(): at 0.99 s the pop-up must
    // still be there, at 1.01 s it must be gone.
    platform::Clock::advance(0.99);
    EXPECT_EQ(presenter.presentedScreen(), info);
    platform::Clock::advance(0.02);
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
    pump();
    // Deletion is deferred and no event loop runs here, so the pending delete events are delivered
    // by hand. From this line on, info dangles and must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Gone: another start reaches nothing.
    LocalNotificationCenter::shared().center->post(AppNotification::transportStarted);
    pump();
    // Longer than the one-second delay, so a dismissal scheduled by the second post would come due
    // within the test.
    platform::Clock::advance(2);
}

TEST_F(SeqPopUps, InfoClosedBeforeItsDelayedDismissalLeavesThePresenterAlone) {
    auto* info = present(std::make_unique<SeqInfoController>());
    LocalNotificationCenter::shared().center->post(AppNotification::transportStarted);
    pump();
    // Closed by hand while the one-second dismissal is still pending on the clock.
    info->closePressed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A later pop-up is not closed by the first one's pending dismissal.
    auto* next = present(std::make_unique<SeqFreeRunningPopUp>());
    // Goes past the first pop-up's dismissal time of 1 s; the second must still be the presented
    // one.
    platform::Clock::advance(1.5);
    EXPECT_EQ(presenter.presentedScreen(), next);
}

TEST_F(SeqPopUps, FreeRunningRevealsItsTextsAfterTheIntroOrPlainDelay) {
    for (const bool intro : {true, false}) {
        SCOPED_TRACE(intro);
        auto made = std::make_unique<SeqFreeRunningPopUp>();
        // Set while the test still owns the pop-up, because the variant has to be chosen before
        // presenting hands it over.
        made->isIntroPanel = intro;
        auto* popUp = present(std::move(made));
        EXPECT_EQ(popUp->walkImage->animation(), AnimatedImage::named("foxWalk_", 15, 1.1));
        // The two variants differ in the number of frames only: both end on the same picture and
        // take the same 0.89 s.
        EXPECT_EQ(popUp->runImage->animation().frames.size(), intro ? 16u : 12u);
        EXPECT_EQ(popUp->runImage->animation().frames.back(), "foxWin_11");
        EXPECT_DOUBLE_EQ(popUp->runImage->animation().duration, 0.89);
        const double delay = intro ? 0.6 : 0.75;
        // Brackets the reveal by a hundredth of a second on each side: 0.59 and 0.61 s for the
        // intro, 0.74 and 0.76 s for the plain variant.
        platform::Clock::advance(delay - 0.01);
        EXPECT_TRUE(popUp->walkImage->isVisible());
        EXPECT_FALSE(popUp->freeRunningTextView->isVisible());
        EXPECT_FALSE(popUp->descTextView->isVisible());
        platform::Clock::advance(0.02);
        EXPECT_FALSE(popUp->walkImage->isVisible());
        EXPECT_TRUE(popUp->runImage->isVisible());
        EXPECT_TRUE(popUp->freeRunningTextView->isVisible());
        EXPECT_TRUE(popUp->descTextView->isVisible());
        EXPECT_EQ(popUp->freeRunningTextView->text(), "FREE RUNNING");
        popUp->closePressed();
        // Destroys this pass's pop-up before the next one is presented on the same presenter.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SeqPopUps, FreeRunningClosedBeforeItsRevealLeavesNothingBehind) {
    auto* popUp = present(std::make_unique<SeqFreeRunningPopUp>());
    // The label is kept by pointer and read after closing. That is valid only until the delete
    // events are delivered below, as the pop-up is still alive up to then.
    QLabel* text = popUp->freeRunningTextView;
    popUp->closePressed();
    // Dismissed, its deletion not yet run: the reveal changes nothing.
    platform::Clock::advance(0.7);
    // isVisibleTo asks whether the label would show if the pop-up did, so false means the label
    // itself is still hidden; isVisible would be false merely because the closed pop-up is.
    EXPECT_FALSE(text->isVisibleTo(popUp));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Gone before the reveal.
    present(std::make_unique<SeqFreeRunningPopUp>())->closePressed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // One second covers both the 0.6 s and the 0.75 s delay, so a reveal still holding the deleted
    // pop-up would run here.
    platform::Clock::advance(1);
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
}

TEST_F(SeqPopUps, TheStopVariantStopsTheCharacterThenShowsItResting) {
    auto made = std::make_unique<SeqFreeRunningPopUp>();
    made->isStopPanel = true;
    auto* popUp = present(std::move(made));
    // A reference into the image view, not a copy, so it is good only while the pop-up lives. The
    // size is asserted first because the lines after it index the frames.
    const AnimatedImage& stopping = popUp->walkImage->animation();
    ASSERT_EQ(stopping.frames.size(), 20u);
    EXPECT_EQ(stopping.frames.front(), "foxStop_0");
    // Index 11 and the last index, 19, both hold foxStop_11, so the closing picture is reached
    // well before the animation's end.
    EXPECT_EQ(stopping.frames[11], "foxStop_11");
    EXPECT_EQ(stopping.frames.back(), "foxStop_11");
    EXPECT_DOUBLE_EQ(stopping.duration, 1.5);
    EXPECT_EQ(popUp->runImage->animation(), AnimatedImage::single("PeaceCharacter", 5));
    EXPECT_TRUE(popUp->walkImage->isVisible());
    EXPECT_FALSE(popUp->runImage->isVisible());
    // The swap from the stopping picture to the resting one is due by 0.6 s, which this single
    // step reaches.
    platform::Clock::advance(0.6);
    EXPECT_FALSE(popUp->walkImage->isVisible());
    EXPECT_TRUE(popUp->runImage->isVisible());
}

} // namespace seq_popups_test
