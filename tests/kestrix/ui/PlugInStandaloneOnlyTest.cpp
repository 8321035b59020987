// The app-only features as the plug-in shows them: the about panel, its about-me page and info
// pop-up offer the standalone app through its link scheme, the settings pop-over has no
// don't-sleep mode, the MIDI learn screen no learning by touch; the root hands its variant to the
// screens it makes; the plug-in's tips take the superview they are given.

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/MailingList/MailingListSettings.hpp"
#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/VersionLabel.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMIDIController.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutLinks.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutMeController.hpp"
#include "Kestrix/UI/ViewControllers/About/InfoController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/ui/MIDILearnTestSupport.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace plug_in_standalone_test {

using platform::InterfaceIdiom;

// Compared with the alert's whole message, so a change of wording in the panel has to be made here
// as well.
constexpr const char* kStandaloneLeaveMessage =
    "This will take you to the standalone app. Then you can use all the links on this page. Thank you :)";

// A stored address sends the join button to its thank-you alert in place of the link, so it is
// removed before and after each test of the suite. The group's defaults may be unavailable, hence
// the test on the pointer.
void forgetStoredEmail() {
    if (auto group = platform::Defaults::suite(kAppGroupIdentifier)) group->removeObject("userEmail");
}

class StandaloneOnly : public kxtest::PanelConductorSuite {
protected:
    void SetUp() override {
        forgetStoredEmail();
        // The item links carry this identifier: "42" gives item?id=42. The standard defaults
        // outlive the test, so TearDown removes the key again.
        platform::Defaults::standard().setString(aboutlinks::kStoreItemIdentifier.key, "42");
        platform::DeviceInfo::inject(InterfaceIdiom::Pad, 1024, 768);
    }
    void TearDown() override {
        forgetStoredEmail();
        platform::Defaults::standard().removeObject(aboutlinks::kStoreItemIdentifier.key);
        platform::DeviceInfo::clearInjection();
    }

    // The variant is set before the view loads, since the two variants do not have the same
    // buttons. The panel is loaded but not shown; a test that needs it on screen calls show()
    // itself.
    static std::unique_ptr<AboutController> about(ScreenVariant variant = ScreenVariant::plugIn) {
        auto panel = std::make_unique<AboutController>();
        panel->setScreenVariant(variant);
        panel->setConductor(env->conductor);
        panel->resize(1024, 300);
        panel->loadViewIfNeeded();
        return panel;
    }
    /// The newest alert is the leave-for-the-app one; taps its "Okay" and lets the main queue run.
    void expectLeaveAlertAndTapOkay(const std::string& what) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_FALSE(alerts->alerts().empty()) << what;
        const platform::Alert& alert = alerts->alerts().back();
        EXPECT_EQ(alert.title, "AUv3 Mode") << what;
        EXPECT_EQ(alert.message, kStandaloneLeaveMessage) << what;
        ASSERT_EQ(alert.actions.size(), 1u) << what;
        EXPECT_EQ(alert.actions[0].style, platform::AlertActionStyle::Default) << what;
        // This holds only if the opener's list was empty beforehand, so a test that calls the
        // helper again after a link was opened has to clear the list first.
        EXPECT_TRUE(opener->opened.empty()) << what << ": nothing opens before Okay";
        EXPECT_TRUE(alerts->tap("Okay")) << what;
        kxtest::ConductorEnvironment::pump();
    }

    // Recorders take the place of the system services, so a test can read what would have been
    // opened, mailed or shown. Each scope is given the recorder declared just above it: members
    // are initialised in declaration order, so swapping a pair would pass a pointer not yet built.
    // Googletest makes a new fixture for each test, so one test's records do not reach the next.
    std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
    platform::ScopedService<platform::UrlOpeners, platform::UrlOpener> openerScope{opener};
    std::shared_ptr<platform::RecordingMailComposer> mail = std::make_shared<platform::RecordingMailComposer>();
    platform::ScopedService<platform::MailComposers, platform::MailComposer> mailScope{mail};
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::shared_ptr<platform::RecordingPowerInhibitor> power = std::make_shared<platform::RecordingPowerInhibitor>();
    platform::ScopedService<platform::PowerInhibitors, platform::PowerInhibitor> powerScope{power};
};

TEST_F(StandaloneOnly, AboutLinksOfferTheStandaloneApp) {
    struct Case {
        const char* button;
        InterfaceIdiom idiom;
        const char* opens;
    };
    // Only "More Apps" on a pad has a link of its own; on a phone it shares the item link with the
    // website, video and email list buttons.
    const Case cases[] = {
        {"Website", InterfaceIdiom::Pad, "myappzindle://item?id=42"},
        {"Video", InterfaceIdiom::Pad, "myappzindle://item?id=42"},
        {"More Apps", InterfaceIdiom::Pad, "myappzindle://moreapps"},
        {"More Apps", InterfaceIdiom::Phone, "myappzindle://item?id=42"},
        {"Join Email List", InterfaceIdiom::Pad, "myappzindle://item?id=42"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.button) + (c.idiom == InterfaceIdiom::Phone ? " on a phone" : "");
        platform::DeviceInfo::inject(c.idiom, 1024, 768);
        opener->opened.clear();
        auto panel = about();
        ASSERT_NE(panel->button(c.button), nullptr) << what;
        // A real click, so the button's connection to its handler is tested together with the
        // handler.
        QTest::mouseClick(panel->button(c.button), Qt::LeftButton);
        expectLeaveAlertAndTapOkay(what);
        EXPECT_EQ(opener->opened, std::vector<std::string>{c.opens}) << what;
    }
}

TEST_F(StandaloneOnly, AnAddressSignedUpAlreadyIsThankedAndNothingOpens) {
    // Stored before the tap, because the address is what turns the leave-for-the-app alert into
    // the thank-you one.
    ASSERT_TRUE(storeUserEmailInAppGroup("foo@bar.com"));
    auto panel = about();
    panel->joinEmailListTapped();
    ASSERT_EQ(alerts->alerts().size(), 1u);
    const platform::Alert& alert = alerts->alerts().front();
    EXPECT_EQ(alert.title, "Thanks!");
    EXPECT_EQ(alert.message, "You've already signed up with the email:\nfoo@bar.com");
    ASSERT_EQ(alert.actions.size(), 1u);
    // "Ok" here but "Okay" in the leave alert: the tests tap an action by its title, so the two
    // cannot be exchanged.
    EXPECT_EQ(alert.actions[0].title, "Ok");
    EXPECT_TRUE(alerts->tap("Ok"));
    kxtest::ConductorEnvironment::pump();
    EXPECT_TRUE(opener->opened.empty());
}

// Contact reaches the mail composer in both variants without an alert to tap first. The subject
// differs, the recipients do not.
TEST_F(StandaloneOnly, MailSubjectNamesThePlugInAndFrameworkLinksAreGone) {
    auto plugIn = about();
    plugIn->contactTapped();
    auto app = about(ScreenVariant::app);
    app->contactTapped();
    ASSERT_EQ(mail->messages.size(), 2u);
    EXPECT_EQ(mail->messages[0].subject, "From Kestrix AUv3");
    EXPECT_EQ(mail->messages[1].subject, "From Kestrix");
    EXPECT_EQ(mail->messages[0].recipients, mail->messages[1].recipients);

    for (const char* framework : {"Tonewright Code", "About Tonewright"}) {
        // A caption the panel lacks gives null. The same captions are looked up in the app's
        // panel, which proves that the null does not come from a misspelt name.
        EXPECT_EQ(plugIn->button(framework), nullptr) << framework;
        EXPECT_NE(app->button(framework), nullptr) << framework;
    }
}

// Three ways for Okay to end without the app: the opener refuses, no link can be made from the
// identifier, or the screen that asked is gone.
TEST_F(StandaloneOnly, OpeningTheAppIsLoggedAndFollowUpsNeedTheirScreen) {
    {
        // Each capture lives for one block, so a line logged in this block cannot satisfy the
        // checks of the next.
        platform::LogCapture log;
        // The recorder notes the link even when it reports failure, so one entry in the list and
        // the failure line in the log belong together.
        opener->result = false;
        auto panel = about();
        panel->appWebsiteTapped();
        expectLeaveAlertAndTapOkay("refused");
        EXPECT_EQ(opener->opened.size(), 1u);
        EXPECT_TRUE(log.contains("Failed to open URL from responder chain"));
        EXPECT_FALSE(log.contains("Successfully opened the standalone app"));
    }
    {
        platform::LogCapture log;
        opener->result = true;
        opener->opened.clear();
        // The space makes the link invalid, so the opener is not called at all. Its result is true
        // in this block, which keeps a refusal from being the cause.
        platform::Defaults::standard().setString(aboutlinks::kStoreItemIdentifier.key, "4 2");
        auto panel = about();
        panel->appWebsiteTapped();
        expectLeaveAlertAndTapOkay("no link");
        EXPECT_TRUE(opener->opened.empty());
        EXPECT_TRUE(log.contains("Invalid URL"));
    }
    {
        // The valid identifier is put back; otherwise a bad link would explain the empty list and
        // the missing screen would go untested.
        platform::Defaults::standard().setString(aboutlinks::kStoreItemIdentifier.key, "42");
        auto panel = about();
        panel->moreAppsTapped();
        // The panel goes between the alert and its tap. The alert can still be tapped, so its
        // action has to cope with a screen that no longer exists.
        panel.reset();
        ASSERT_TRUE(alerts->tap("Okay"));
        kxtest::ConductorEnvironment::pump();
        EXPECT_TRUE(opener->opened.empty()) << "the screen is gone";
    }
}

TEST_F(StandaloneOnly, AboutMeLinksOfferTheStandaloneAboutMePage) {
    auto panel = about();
    panel->showAboutMe();
    AboutMeController* page = panel->aboutMeController();
    ASSERT_NE(page, nullptr);
    // The page is made by the panel and the test sets no variant on it, so this shows that the
    // panel hands its own on.
    ASSERT_EQ(page->screenVariant(), ScreenVariant::plugIn);
    // Handlers are called through member pointers; the text only names the failing entry. Whatever
    // the link, the standalone app is opened at its about-me page and not at the network's own.
    const std::pair<const char*, void (AboutMeController::*)()> actions[] = {
        {"picture", &AboutMeController::imageTapped},         {"mailing list", &AboutMeController::joinMailingListTapped},
        {"instagram", &AboutMeController::instagramTapped},   {"twitter", &AboutMeController::twitterTapped},
        {"youtube", &AboutMeController::youtubeTapped},       {"tiktok", &AboutMeController::tiktokTapped},
    };
    for (const auto& [what, action] : actions) {
        opener->opened.clear();
        (page->*action)();
        expectLeaveAlertAndTapOkay(what);
        EXPECT_EQ(opener->opened, std::vector<std::string>{"myappzindle://aboutme"}) << what;
    }
}

// Unlike the links, the video button only explains: Okay closes the pop-up and the opener's list
// stays empty to the end.
TEST_F(StandaloneOnly, VideosSayTheyPlayInTheStandaloneAppAndOkayClosesTheInfoPopUp) {
    auto panel = about();
    panel->show();
    QTest::mouseClick(panel->button("Info"), Qt::LeftButton);
    auto* info = dynamic_cast<InfoController*>(panel->presentedScreen());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->screenVariant(), ScreenVariant::plugIn);

    QTest::mouseClick(info->videoButton, Qt::LeftButton);
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(alerts->alerts()[0].title, "AUv3 Mode");
    EXPECT_EQ(alerts->alerts()[0].message, "Please open this app in standalone mode to watch videos. Thank you :)");
    EXPECT_EQ(panel->presentedScreen(), info) << "open until Okay";
    ASSERT_TRUE(alerts->tap("Okay"));
    // The pop-up is expected to be gone only after the queue has run, not directly after the tap.
    kxtest::ConductorEnvironment::pump();
    EXPECT_EQ(panel->presentedScreen(), nullptr);
    EXPECT_TRUE(opener->opened.empty());
}

TEST_F(StandaloneOnly, DontSleepOnlySaysItNeedsTheStandaloneAppAndShowsOffOnReopening) {
    // Makes a new pop-up each time and takes it through loading and both appearance steps, so the
    // second call stands for reopening the settings.
    const auto settings = [] {
        auto popUp = std::make_unique<PopUpMIDIController>();
        popUp->setScreenVariant(ScreenVariant::plugIn);
        popUp->loadViewIfNeeded();
        popUp->beginAppearance();
        popUp->endAppearance();
        return popUp;
    };
    auto popUp = settings();
    // 1.0 switches the toggle on and 0.0 off; both have to raise the same alert.
    for (const double value : {1.0, 0.0}) {
        popUp->sleepToggleChanged(value);
        ASSERT_FALSE(alerts->alerts().empty()) << value;
        const platform::Alert& alert = alerts->alerts().back();
        EXPECT_EQ(alert.title, "Don't Sleep Mode") << value;
        EXPECT_EQ(alert.message, "This mode is only available in stand alone mode.") << value;
        ASSERT_EQ(alert.actions.size(), 1u);
        EXPECT_EQ(alert.actions[0].title, "Ok");
        EXPECT_TRUE(alerts->tap("Ok"));
    }
    // Neither a hold nor a release reached the power service, so the plug-in leaves the sleep
    // state alone in both directions.
    EXPECT_TRUE(power->reasons.empty());
    EXPECT_EQ(power->releases, 0);
    // isHidden and not isVisible: the pop-up is never shown by this test, and isVisible is false
    // for the children of a widget that is not visible.
    EXPECT_FALSE(popUp->backgroundAudioToggle->isHidden());
    EXPECT_FALSE(popUp->energyLabel->isHidden());

    power->held = true; // whatever holds the screen awake, the plug-in's toggle shows off
    auto reopened = settings();
    EXPECT_FALSE(reopened->sleepToggle->isOn);
    EXPECT_FALSE(reopened->backgroundAudioToggle->isHidden());
}

TEST_F(StandaloneOnly, MIDILearnScreenHasNoLearningByTouch) {
    // Takes the root screen's place as delegate and counts only the requests to start learning.
    struct Recorder : MIDILearnControllerDelegate {
        void hideMIDILearnPanel() override {}
        void startMIDILearnFromUI(bool) override { ++starts; }
        void resetMIDIMappings() override {}
        int starts = 0;
    };
    for (const ScreenVariant variant : {ScreenVariant::plugIn, ScreenVariant::app}) {
        const bool plugIn = variant == ScreenVariant::plugIn;
        // Declared before the screen, which keeps a pointer to it, so it is destroyed after the
        // screen.
        Recorder root;
        MIDILearnController screen;
        screen.setScreenVariant(variant);
        screen.conductor = env->conductor;
        screen.delegate = &root;
        screen.resize(1024, 300);
        // The conductor is shared by the suite and may hold mappings. With none left the table has
        // exactly one row, the no-data cell, whose name differs between the variants.
        for (InstrumentParameter* parameter : env->conductor->allParameterControls())
            parameter->removeAllMidiControllers();
        screen.loadViewIfNeeded();
        screen.beginAppearance();
        screen.show();
        screen.endAppearance();
        kxtest::ConductorEnvironment::pump();

        EXPECT_EQ(screen.midiLearnButton->isHidden(), plugIn);
        // isVisible also needs the screen itself to be shown, which is why show() is called above.
        EXPECT_EQ(screen.auv3WarningBox->isVisible(), plugIn);
        ASSERT_EQ(screen.midiMapsTableView->rowCount(), 1);
        EXPECT_EQ(screen.midiMapsTableView->row(0)->objectName().toStdString(), plugIn ? "NoDataCellAU" : "NoDataCell");
        // Called directly, since the plug-in hides the button. The handler itself has to ignore
        // the call there, so starts stays 0, while the app counts 1.
        screen.MIDILearnTapped();
        EXPECT_EQ(root.starts, plugIn ? 0 : 1);
    }
}

/// Apart from the other suites: the root screens here have conductor environments of their own.
class StandaloneOnlyRoot : public ::testing::Test {
protected:
    void SetUp() override { platform::DeviceInfo::inject(InterfaceIdiom::Pad, 1024, 768); }
    void TearDown() override {
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }
    // A member is built before SetUp and the test body run, so the null audio device is in place
    // before a conductor is made.
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
};

TEST_F(StandaloneOnlyRoot, HandsItsVariantToTheLearnScreenAndTheSettingsPopOver) {
    for (const ScreenVariant variant : {ScreenVariant::plugIn, ScreenVariant::app}) {
        // Declared before the root, so the conductor's environment is destroyed after the screen
        // that uses it. Each variant gets a new pair.
        kxtest::ConductorEnvironment rootEnv;
        ParentController root(nullptr, variant);
        root.resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        root.setConductor(rootEnv.conductor);
        root.loadViewIfNeeded();
        root.beginAppearance();
        root.show();
        root.endAppearance();
        rootEnv.pump();

        root.showMIDILearnPanel(false);
        ASSERT_NE(root.midiLearnController(), nullptr);
        // The test gives the variant to the root's constructor alone; finding it on the learn
        // screen, and later on the pop-over, shows that the root passed it on.
        EXPECT_EQ(root.midiLearnController()->screenVariant(), variant);
        root.hideMIDILearnPanel();

        root.performSegue(ParentController::kSettingsSegue, &root);
        auto* settings = dynamic_cast<PopUpMIDIController*>(root.presentedScreen());
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->screenVariant(), variant);
        // The pop-over is dismissed and the queued work and deferred deletions are run while the
        // root and its conductor still exist, before the next variant starts.
        root.dismissPopover();
        rootEnv.pump();
        kxtest::midilearn::deleteDeferred();
    }
}

TEST_F(StandaloneOnly, PlugInTipsTakeTheSuperviewGiven) {
    QWidget window;
    window.resize(600, 400);
    // Panel and target are siblings in the window: the panel covers x 0 to 299 and the target
    // starts at 350, so the target is neither a child of the panel nor within its area.
    auto* panel = new QWidget(&window);
    panel->setGeometry(0, 0, 300, 400);
    auto* target = new QWidget(&window);
    target->setGeometry(350, 100, 60, 30);
    window.show();
    const auto preferences = TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::top);

    // The view lies outside the given superview: only the plug-in shows the tip there.
    EXPECT_EQ(TipBubbleView::show(false, target, panel, "tip", preferences), nullptr);
    TipBubbleView* inside = TipBubbleView::show(false, target, panel, "tip", preferences, nullptr, ScreenVariant::plugIn);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->parentWidget(), panel);
    // The target's top is 100 and its height 30, so the tip has to start at 130 or lower. The
    // panel sits at the window's origin, so the numbers are the same in both coordinate systems.
    EXPECT_GE(inside->tipFrame().top(), 100 + 30) << "below the view, placed where the view is";

    // Without a superview the app falls back to the window; the plug-in shows nothing.
    TipBubbleView* inWindow = TipBubbleView::show(false, target, nullptr, "tip", preferences);
    ASSERT_NE(inWindow, nullptr);
    EXPECT_EQ(inWindow->parentWidget(), &window);
    EXPECT_EQ(TipBubbleView::show(false, target, nullptr, "tip", preferences, nullptr, ScreenVariant::plugIn), nullptr);
}

} // namespace plug_in_standalone_test
