// The about panel on a real conductor: the width rules, the launch image's fade, the character's
// timer and taps, the links and mail, the about-me page and the info pop-up.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Controls/VersionLabel.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/PopUpControllers/SchematicPopUp.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutLinks.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutMeController.hpp"
#include "Kestrix/UI/ViewControllers/About/InfoController.hpp"
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/AppLifecycle.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/kestrix/ui/StartedAppInfo.hpp"
#include "tests/support/TestPaths.hpp"

namespace about_panel_test {

// Exercises the about screens with real controllers whose outside effects land in recorders:
// opened addresses, mails, alerts and delegate calls collect in lists and counters that a test
// reads afterwards. Three fixtures serve the about panel, the about-me page and the info pop-up. A
// fixture installs its recorders as scoped services, brings its screen up, and then moves virtual
// time forward so that timers and fades run without waiting. Link addresses sit in the
// process-wide defaults store that the fixtures share, so they remove what their tests wrote.
class AboutRecordingDelegate : public AboutViewDelegate {
public:
    void showMIDILearnPanel(bool fromAboutPage) override { midiLearn.push_back(fromAboutPage); }
    void startMailingListSignUp() override { ++signUps; }
    void storeAppSettings() override { ++stores; }
    std::vector<bool> midiLearn;
    int signUps = 0;
    int stores = 0;
};

// Removed before and after each panel test. A link that a test sets but that is not listed here
// would keep its value and change what later tests open.
constexpr aboutlinks::Link kAboutAllLinks[] = {
    aboutlinks::kProductPage,     aboutlinks::kFrameworkPage,    aboutlinks::kMakerPage,
    aboutlinks::kMoreAppsPage,    aboutlinks::kContactAddress,   aboutlinks::kAboutMeLinkPage,
    aboutlinks::kAboutMeInstagram, aboutlinks::kAboutMeTwitter,  aboutlinks::kAboutMeYouTube,
    aboutlinks::kAboutMeTikTok,
};

/// A panel with a window, a conductor and recording services, on virtual time.
class AboutPanel : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& link : kAboutAllLinks) platform::Defaults::standard().removeObject(link.key);
    }
    // The panel goes first because it was handed the environment's conductor. The injected device
    // is cleared only once the panel is gone, so no live panel sees the change.
    void TearDown() override {
        panel.reset();
        env.reset();
        for (const auto& link : kAboutAllLinks) platform::Defaults::standard().removeObject(link.key);
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    // Conductor and delegate are set before the view loads, and the appearance calls enclose
    // show(). The pump runs what showing queued, so the character's first tick has happened on
    // return. A second call replaces the panel and leaves references from the first one dangling.
    AboutController& shown(int width = 1024) {
        panel = std::make_unique<AboutController>();
        panel->resize(width, 300);
        panel->setConductor(env->conductor);
        panel->setDelegate(delegate);
        panel->loadViewIfNeeded();
        panel->beginAppearance();
        panel->show();
        panel->endAppearance();
        env->pump();
        return *panel;
    }
    void advance(double seconds) { env->advance(seconds); }
    PirrowSequencer& seq() { return *env->conductor->instrument->seq; }
    void setLink(const aboutlinks::Link& link, const std::string& value) {
        platform::Defaults::standard().setString(link.key, value);
    }

    // Members are built in declaration order. Moved below env, the variable would be set only
    // after the conductor environment had been built.
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<AboutRecordingDelegate> delegate = std::make_shared<AboutRecordingDelegate>();
    std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
    platform::ScopedService<platform::UrlOpeners, platform::UrlOpener> openerScope{opener};
    std::shared_ptr<platform::RecordingMailComposer> mail = std::make_shared<platform::RecordingMailComposer>();
    platform::ScopedService<platform::MailComposers, platform::MailComposer> mailScope{mail};
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::unique_ptr<AboutController> panel;
};

/// Every label's, the version label's and every link button's font size.
std::vector<int> aboutFontSizes(AboutController& about) {
    std::vector<int> sizes;
    std::vector<QLabel*> labels;
    collectLabels(&about, labels);
    for (QLabel* label : labels) sizes.push_back(label->font().pixelSize());
    std::vector<UrlButton*> buttons;
    collectUrlButtons(&about, buttons);
    for (UrlButton* button : buttons) sizes.push_back(button->font().pixelSize());
    return sizes;
}

// With the information the app installs as it starts, the panel shows the project's release version.
TEST_F(AboutPanel, TheVersionLabelShowsTheProjectsReleaseVersion) {
    const std::string version = kxtest::projectVersion();
    ASSERT_FALSE(version.empty());
    const kxtest::StartedAppInfo started;
    AboutController& about = shown();
    EXPECT_EQ(about.versionLabel->textLabel()->text().toStdString(), "VERSION: " + version);
}

// Two rules meet here. Captions follow the width: hidden at 811, shown at 812. Font fitting
// concerns the phone and ends somewhere above 812: at 375 and 812 all texts share one size, at 896
// they differ. The pad at 811 stays unfitted, so a narrow width alone does not trigger the fit.
TEST_F(AboutPanel, CaptionsFromWidth812AndAPhoneFitsEveryTextToTheFirstCaption) {
    struct Case {
        platform::InterfaceIdiom idiom;
        int width;
        bool captions;
        bool fitted;
    };
    const Case cases[] = {
        {platform::InterfaceIdiom::Pad, 1024, true, false},
        {platform::InterfaceIdiom::Pad, 811, false, false},
        {platform::InterfaceIdiom::Phone, 375, false, true},
        {platform::InterfaceIdiom::Phone, 812, true, true},
        {platform::InterfaceIdiom::Phone, 896, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        platform::DeviceInfo::inject(c.idiom, c.width, 300);
        // The fitting size, measured on a caption laid out as the panel lays it out.
        AboutController& about = shown(c.width);
        EXPECT_EQ(about.labelRealVideoGameSounds->isVisible(), c.captions);
        EXPECT_EQ(about.labelRealVideoGameSounds2->isVisible(), c.captions);
        const std::vector<int> sizes = aboutFontSizes(about);
        // The first caption supplies the size even where it is hidden, as on the phone at 375, so
        // its font is read whether or not it is visible.
        const int first = about.labelRealVideoGameSounds->font().pixelSize();
        if (c.fitted) {
            for (int size : sizes) EXPECT_EQ(size, first);
            EXPECT_EQ(about.versionLabel->textLabel()->font().pixelSize(), first);
            EXPECT_EQ(about.versionLabel->fontSize(), first);
        } else {
            // Untouched: the title stays larger than the buttons.
            EXPECT_NE(std::count(sizes.begin(), sizes.end(), first), static_cast<long>(sizes.size()));
        }
        // Released before the next round injects another device, so no panel lives across the
        // switch.
        panel.reset();
    }
}

// The expected size is the old one times label width over text width, rounded down. For example, a
// 20 pixel font whose text measures 120 in a label 90 wide gives 20 * 90 / 120 = 15; a label 91
// wide gives 15.17, which is still 15.
TEST_F(AboutPanel, PhoneFittingSizeIsTheFirstCaptionsTextScaledToItsWidth) {
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, 375, 300);
    AboutController about;
    about.resize(375, 300);
    about.loadViewIfNeeded();
    QLabel& caption = *about.labelRealVideoGameSounds;
    // Taken after the view has loaded but before it appears. The fit happens during appearance, so
    // a later measurement would scale a size that is already fitted.
    const double before = caption.font().pixelSize();
    const double textWidth = QFontMetricsF(caption.font()).horizontalAdvance(caption.text());
    ASSERT_GT(textWidth, caption.width());
    const int expected = static_cast<int>(std::floor(before * caption.width() / textWidth));
    about.beginAppearance();
    about.show();
    about.endAppearance();
    EXPECT_EQ(caption.font().pixelSize(), expected);
}

// The checks stand 0.01 s either side of the fade's end: at 1.99 s the picture is still above 0.1,
// at 2.01 s it rests there. Showing the panel again puts alpha back to 1.0 at once, before any
// time has passed.
TEST_F(AboutPanel, LaunchImageFadesFromOneToATenthOverTwoSecondsOnEachAppearance) {
    AboutController& about = shown();
    EXPECT_DOUBLE_EQ(about.launchScreenImage->alpha(), 1.0);
    advance(1.99);
    EXPECT_GT(about.launchScreenImage->alpha(), 0.1);
    advance(0.02);
    EXPECT_DOUBLE_EQ(about.launchScreenImage->alpha(), 0.1);
    about.hide();
    about.show();
    EXPECT_DOUBLE_EQ(about.launchScreenImage->alpha(), 1.0);
    advance(2.01);
    EXPECT_DOUBLE_EQ(about.launchScreenImage->alpha(), 0.1);
}

// The held notes are polled: a tick every 0.0625 s looks at them and swaps the alphas of the two
// animations, which both stay loaded. A change of keys therefore shows at the next tick and no
// sooner.
TEST_F(AboutPanel, CharacterWalksRunsWhileKeysAreHeldAndWalksAgainWithinOneTick) {
    seq().addHeldNote(60);
    AboutController& about = shown();
    // The first tick runs at once.
    EXPECT_EQ(about.walkImage->animation(), AnimatedImage::named("foxWalk_", 15, 1.0));
    EXPECT_EQ(about.runImage->animation(), AnimatedImage::named("foxRun_", 8, 0.4));
    EXPECT_DOUBLE_EQ(about.runImage->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(about.walkImage->alpha(), 0.0);
    EXPECT_TRUE(about.stopImage->isHidden());

    seq().removeHeldNote(60);
    // Just short of the 0.0625 s interval, so the release has not been noticed yet. The next
    // 0.0001 s completes the interval, and that tick swaps the pictures.
    advance(0.0624);
    EXPECT_DOUBLE_EQ(about.runImage->alpha(), 1.0);
    advance(0.0001);
    EXPECT_DOUBLE_EQ(about.runImage->alpha(), 0.0);
    EXPECT_DOUBLE_EQ(about.walkImage->alpha(), 1.0);

    seq().addHeldNote(64);
    advance(AboutController::kTickInterval);
    EXPECT_DOUBLE_EQ(about.runImage->alpha(), 1.0);
    seq().removeAllHeldNotes();
}

// A tap flips isHeroAnimation and asks for the settings to be stored at once, but the pictures
// follow with the next tick. That is why the flag is checked right after the click and the
// pictures after advancing one interval.
TEST_F(AboutPanel, TapStopsTheCharacterStoresAndShowsTheStopPopUpTapOnTheStandingPictureStartsIt) {
    AboutController& about = shown();
    ASSERT_TRUE(env->conductor->isHeroAnimation);
    QTest::mouseClick(about.heroArea, Qt::LeftButton);
    EXPECT_FALSE(env->conductor->isHeroAnimation);
    EXPECT_EQ(delegate->stores, 1);
    auto* stop = dynamic_cast<SeqFreeRunningPopUp*>(about.presentedScreen());
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isStopPanel);
    advance(AboutController::kTickInterval);
    EXPECT_FALSE(about.stopImage->isHidden());
    EXPECT_DOUBLE_EQ(about.walkImage->alpha(), 0.0);
    EXPECT_DOUBLE_EQ(about.runImage->alpha(), 0.0);

    // The pop-up has to be gone first, or presentedScreen() would still return it and hide whether
    // the second tap opened another.
    about.dismissPopover();
    env->pump();
    QTest::mouseClick(about.heroArea, Qt::LeftButton);
    EXPECT_TRUE(env->conductor->isHeroAnimation);
    EXPECT_EQ(delegate->stores, 2);
    EXPECT_EQ(about.presentedScreen(), nullptr);
    advance(AboutController::kTickInterval);
    EXPECT_TRUE(about.stopImage->isHidden());
    EXPECT_DOUBLE_EQ(about.walkImage->alpha(), 1.0);
}

// An even number of flips brings the flag back to true, while all 1000 taps store. Half of them,
// 500, stop the character and ask for the pop-up with no events pumped in between, so presenting
// has to cope with one that is already up. The last tap starts the character and still leaves the
// pop-up showing.
TEST_F(AboutPanel, AThousandQuickTapsLeaveOnePopUpAndTheCharacterAsItWas) {
    AboutController& about = shown();
    for (int i = 0; i < 1000; ++i) about.heroTapped();
    env->pump();
    EXPECT_TRUE(env->conductor->isHeroAnimation);
    EXPECT_EQ(delegate->stores, 1000);
    EXPECT_NE(dynamic_cast<SeqFreeRunningPopUp*>(about.presentedScreen()), nullptr);
    about.dismissPopover();
    env->pump();
}

// Suspending the app, minimising the window, hiding the panel and ending its appearance all stop
// the timer. Coming back must start it without adding a second one beside it. hasAnimationTimer()
// cannot reveal a duplicate, so the firings are counted as well.
TEST_F(AboutPanel, TimerRunsOnlyWhileShownOneAfterEachReturn) {
    AboutController& about = shown();
    EXPECT_TRUE(about.hasAnimationTimer());

    platform::AppLifecycle::suspend();
    env->pump();
    EXPECT_FALSE(about.hasAnimationTimer());
    platform::AppLifecycle::resume();
    platform::AppLifecycle::resume();
    env->pump();
    EXPECT_TRUE(about.hasAnimationTimer());
    about.startVUMeterTimer();

    // Exactly one timer: a firing every 0.0625 s, not two.
    const long before = about.timerFirings();
    // 16 intervals of 0.0625 s make one second, in which two timers would fire 32 times.
    advance(16 * AboutController::kTickInterval);
    EXPECT_EQ(about.timerFirings() - before, 16);

    about.window()->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(about.hasAnimationTimer());
    about.window()->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(about.hasAnimationTimer());
    const long restored = about.timerFirings();
    advance(4 * AboutController::kTickInterval);
    EXPECT_EQ(about.timerFirings() - restored, 4);

    // The root switches panels by hiding them.
    about.hide();
    EXPECT_FALSE(about.hasAnimationTimer());
    about.show();
    EXPECT_TRUE(about.hasAnimationTimer());

    // Once the appearance has ended, resuming the app must not bring the timer back. If it did,
    // the second that follows would hold 16 firings.
    about.beginDisappearance();
    about.endDisappearance();
    EXPECT_FALSE(about.hasAnimationTimer());
    platform::AppLifecycle::resume();
    env->pump();
    EXPECT_FALSE(about.hasAnimationTimer());
    const long gone = about.timerFirings();
    advance(1.0);
    EXPECT_EQ(about.timerFirings(), gone);
}

// The panel is already up when a case stores its address, so a button has to read the setting at
// the tap. Building the address from the link's key makes it differ between links and shows which
// setting a button used.
TEST_F(AboutPanel, LinksOpenTheirSettingsAndOnlyWebAddresses) {
    AboutController& about = shown();
    struct Case {
        const char* button;
        aboutlinks::Link link;
    };
    const Case cases[] = {
        {"Website", aboutlinks::kProductPage},       {"Video", aboutlinks::kProductPage},
        {"Tutorial", aboutlinks::kProductPage},      {"Tonewright Code", aboutlinks::kFrameworkPage},
        {"About Tonewright", aboutlinks::kMakerPage}, {"More Apps", aboutlinks::kMoreAppsPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const std::string address = std::string("https://example.org/") + c.link.key;
        setLink(c.link, address);
        opener->opened.clear();
        QTest::mouseClick(about.button(c.button), Qt::LeftButton);
        EXPECT_EQ(opener->opened, std::vector<std::string>{address});
    }

    const std::string rightToLeft = "https://example.org/\u05e9\u05dc\u05d5\u05dd";
    // None of these may open: other schemes, a missing scheme, an overlong host, a line break,
    // quotes, right-to-left letters. The null case needs its length of 22, which is 20 characters
    // up to the slash plus the null and the x. Without it the string would end at the null and be
    // an ordinary address.
    const std::string hostile[] = {"javascript:x",
                                   "file:///etc/passwd",
                                   "",
                                   "example.org/no-scheme",
                                   "https://" + std::string(10000, 'a') + ".org/",
                                   "https://example.org/a\nb",
                                   "https://example.org/\"quoted\"",
                                   std::string("https://example.org/\0x", 22),
                                   rightToLeft,
                                   "mailto:someone@example.org"};
    opener->opened.clear();
    for (const std::string& value : hostile) {
        setLink(aboutlinks::kProductPage, value);
        about.appWebsiteTapped();
    }
    EXPECT_TRUE(opener->opened.empty());
}

TEST_F(AboutPanel, MIDILearnAndSignUpGoToTheDelegateAndNothingWithoutOne) {
    AboutController& about = shown();
    QTest::mouseClick(about.button("MIDI Learn"), Qt::LeftButton);
    QTest::mouseClick(about.button("Join Email List"), Qt::LeftButton);
    EXPECT_EQ(delegate->midiLearn, std::vector<bool>{true});
    EXPECT_EQ(delegate->signUps, 1);

    // Leaves the panel without a delegate only as long as the panel does not own it. The fixture's
    // pointer is null from here on, so nothing below may read the recorder's counts.
    delegate.reset();
    about.MIDILearnTapped();
    about.joinEmailListTapped();
    about.heroTapped(); // still toggles; no settings store without a delegate
    EXPECT_FALSE(env->conductor->isHeroAnimation);
}

TEST_F(AboutPanel, ContactMailsTheMakerOrExplainsWhyItCannot) {
    AboutController& about = shown();
    setLink(aboutlinks::kContactAddress, "maker@example.org");
    QTest::mouseClick(about.button("Contact"), Qt::LeftButton);
    ASSERT_EQ(mail->messages.size(), 1u);
    EXPECT_EQ(mail->messages[0].recipients, std::vector<std::string>{"maker@example.org"});
    EXPECT_EQ(mail->messages[0].subject, "From Kestrix");
    EXPECT_EQ(mail->messages[0].body, "");
    EXPECT_TRUE(alerts->alerts().empty());

    // A contact setting that could add headers or recipients is not used.
    for (const std::string bad : {"a@b.org\nBcc: c@d.org", "a@b.org?cc=c@d.org", "\"x\"@b.org", "", "a@b@c"}) {
        setLink(aboutlinks::kContactAddress, bad);
        about.contactTapped();
    }
    // Still the one mail from the click above. The refused addresses raise no alert either, since
    // the alert count checked further down includes this loop.
    EXPECT_EQ(mail->messages.size(), 1u);

    // The setting still holds the loop's last value, a@b@c. The alert comes all the same, so a
    // device that cannot send mail is reported whatever the address.
    mail->available = false;
    about.contactTapped();
    ASSERT_EQ(alerts->alerts().size(), 1u);
    const platform::Alert& alert = alerts->alerts()[0];
    EXPECT_EQ(alert.title, "Could Not Send Email");
    EXPECT_EQ(alert.message, "Your device could not send e-mail.  Please check e-mail configuration and try again.");
    ASSERT_EQ(alert.actions.size(), 1u);
    EXPECT_EQ(alert.actions[0].title, "OK");
    EXPECT_EQ(alert.actions[0].style, platform::AlertActionStyle::Cancel);
    EXPECT_TRUE(alerts->tap("OK"));
    EXPECT_EQ(mail->messages.size(), 1u);
}

// The second click comes while the schematic is still up. QTest delivers it to the button itself,
// so the pop-up on top does not catch it, and the info pop-up takes over as the presented screen.
TEST_F(AboutPanel, SchematicAndInfoArePopUps) {
    AboutController& about = shown();
    QTest::mouseClick(about.button("Schematic"), Qt::LeftButton);
    EXPECT_NE(dynamic_cast<SchematicPopUp*>(about.presentedScreen()), nullptr);
    QTest::mouseClick(about.button("Info"), Qt::LeftButton);
    EXPECT_NE(dynamic_cast<InfoController*>(about.presentedScreen()), nullptr);
    about.dismissPopover();
    env->pump();
}

// The page is a child screen laid over the panel's whole rectangle. Hiding and showing the panel
// counts as a new appearance and drops the page, so the page pointer must not be used after that.
TEST_F(AboutPanel, AboutMePageCoversThePanelUntilItsNextAppearance) {
    AboutController& about = shown();
    about.showAboutMe();
    AboutMeController* page = about.aboutMeController();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentScreen(), &about);
    EXPECT_EQ(page->geometry(), about.rect());
    EXPECT_TRUE(page->isVisible());
    about.hide();
    about.show();
    EXPECT_EQ(about.aboutMeController(), nullptr);
}

// ---- the about-me page

class AboutMePage : public ::testing::Test {
protected:
    void TearDown() override {
        page.reset();
        platform::Defaults::standard().removeObject(aboutlinks::kAboutMeLinkPage.key);
        platform::MainLoop::install();
    }
    AboutMeController& shown(ImageLookup lookup = {}) {
        page = std::make_unique<AboutMeController>(nullptr, std::move(lookup));
        page->resize(1024, 300);
        page->loadViewIfNeeded();
        page->beginAppearance();
        page->show();
        page->endAppearance();
        return *page;
    }
    // Finds the picture on screen by content, since QImage compares pixels. Slots without a
    // picture are skipped, and -1 means the view shows none of them. Two equal pictures would both
    // be reported as the lower index, so the pictures of a test have to differ.
    int shownPicture() const {
        for (int i = 0; i < AboutMeController::kImageCount; ++i) {
            const auto& image = page->images()[static_cast<std::size_t>(i)];
            if (image && page->imageView->image() == *image) return i;
        }
        return -1;
    }

    platform::VirtualTimeScope time;
    std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
    platform::ScopedService<platform::UrlOpeners, platform::UrlOpener> openerScope{opener};
    std::unique_ptr<AboutMeController> page;
};

// A picture stays for 4.5 s. A round looks at 4.4 s, when the old one is still up, and again 0.1 s
// later. Starting from picture 0, four rounds give 1, 2, 3 and then 0 again.
TEST_F(AboutMePage, PicturesChangeEveryFourAndAHalfSecondsOneTimerAfterReturning) {
    AboutMeController& me = shown();
    for (const auto& image : me.images()) EXPECT_TRUE(image.has_value());
    EXPECT_EQ(shownPicture(), 0);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        platform::Clock::advance(4.4);
        EXPECT_EQ(shownPicture(), seen.empty() ? 0 : seen.back());
        platform::Clock::advance(0.1);
        seen.push_back(shownPicture());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0}));

    platform::Clock::advance(4.5);
    EXPECT_EQ(shownPicture(), 1);
    // Disappearing stops the timer but keeps the position: 9 s would be two changes, yet the index
    // stays at 1.
    me.beginDisappearance();
    me.endDisappearance();
    EXPECT_FALSE(me.hasTimer());
    platform::Clock::advance(9.0);
    EXPECT_EQ(me.currentImageIndex(), 1);
    // Two appearances in a row must not leave two timers. With two, the index would be 3 after 4.5
    // s and not 2.
    me.beginAppearance();
    me.endAppearance();
    me.beginAppearance();
    me.endAppearance();
    EXPECT_EQ(me.currentImageIndex(), 1);
    platform::Clock::advance(4.5);
    EXPECT_EQ(me.currentImageIndex(), 2);
}

TEST_F(AboutMePage, AMissingPictureShowsNoneAndTheCycleGoesOn) {
    const ImageLookup withoutSecond = [](const std::string& name) -> std::optional<QImage> {
        if (name == "aboutMe2") return std::nullopt;
        QImage image(8, 8, QImage::Format_ARGB32);
        // Turns the last digit of the name into a shade of red, 3 giving 150, so that
        // shownPicture() can tell the pictures apart.
        image.fill(QColor((name.back() - '0') * 50, 0, 0));
        return image;
    };
    AboutMeController& me = shown(withoutSecond);
    EXPECT_FALSE(me.images()[1].has_value());
    platform::Clock::advance(4.5);
    EXPECT_EQ(me.currentImageIndex(), 1);
    EXPECT_TRUE(me.imageView->image().isNull());
    platform::Clock::advance(4.5);
    EXPECT_EQ(shownPicture(), 2);
}

TEST_F(AboutMePage, PictureAndMailingListButtonOpenTheSamePage) {
    platform::Defaults::standard().setString(aboutlinks::kAboutMeLinkPage.key, "https://example.org/me");
    AboutMeController& me = shown();
    QTest::mouseClick(me.imageTapArea, Qt::LeftButton);
    QTest::mouseClick(me.joinMailingListButton, Qt::LeftButton);
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://example.org/me", "https://example.org/me"}));
    opener->opened.clear();
    // The recorder keeps the order of the clicks, so entries 0 and 3 belong to the first and the
    // last button. No setting is stored for these links, so their fallbacks open.
    for (auto* button : {me.instagramButton, me.twitterButton, me.youtubeButton, me.tiktokButton})
        QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(opener->opened.size(), 4u);
    EXPECT_EQ(opener->opened[0], aboutlinks::kAboutMeInstagram.fallback);
    EXPECT_EQ(opener->opened[3], aboutlinks::kAboutMeTikTok.fallback);
}

// ---- the info pop-up

class AboutInfoPopUp : public ::testing::Test {
protected:
    // A bare screen is enough to present the pop-up and to close it. The cast is unchecked and
    // relies on presentPopover() returning the screen it was given.
    void SetUp() override {
        presenter.resize(800, 600);
        presenter.loadViewIfNeeded();
        presenter.show();
        info = static_cast<InfoController*>(presenter.presentPopover(
            std::make_unique<InfoController>(), {QSize(InfoController::kWidth, InfoController::kHeight)}));
    }
    void TearDown() override {
        presenter.dismissPopover();
        platform::Defaults::standard().removeObject(aboutlinks::kProductPage.key);
        platform::MainLoop::install();
    }

    platform::VirtualTimeScope time;
    std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
    platform::ScopedService<platform::UrlOpeners, platform::UrlOpener> openerScope{opener};
    platform::Screen presenter;
    // Borrowed from the presenter, which was given ownership; not to be used once the pop-up has
    // closed.
    InfoController* info = nullptr;
};

// Closing depends on the result of opening. A setting that is no web address opens nothing and
// leaves the pop-up in place, so the same button can be clicked again after the setting has
// changed.
TEST_F(AboutInfoPopUp, FramedBoxWalkingCharacterAndVideoButtonThatClosesOnlyAfterOpening) {
    EXPECT_EQ(info->moreView->borderWidth, 3);
    EXPECT_EQ(info->moreView->cornerRadius, 16);
    EXPECT_EQ(info->moreView->borderColor, QColor(0, 0, 0));
    EXPECT_EQ(info->runImage->animation(), AnimatedImage::named("foxWalk_", 12, 1.1));

    platform::Defaults::standard().setString(aboutlinks::kProductPage.key, "not a link");
    QTest::mouseClick(info->videoButton, Qt::LeftButton);
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_EQ(presenter.presentedScreen(), info);

    platform::Defaults::standard().setString(aboutlinks::kProductPage.key, "https://example.org/product");
    QTest::mouseClick(info->videoButton, Qt::LeftButton);
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.org/product"});
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
}

} // namespace about_panel_test
