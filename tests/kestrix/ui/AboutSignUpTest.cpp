// The mailing-list sign-up's alerts and the sign-in pop-up, from the root screen, against the
// loopback HTTPS test server.

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrix/MailingList/MailingListSettings.hpp"
#include "Kestrix/MailingList/MailingListSignUp.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutMeController.hpp"
#include "Kestrix/UI/ViewControllers/About/AppleSignInController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/AppURLHandler.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentAbout.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/HttpClient.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SignInService.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/HttpsTestServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace about_sign_up_test {

// md5 of "foo@bar.com" (md5sum).
constexpr const char* kAboutFooHash = "f3ada405ce890b6f8204094deb12d8a8";
constexpr const char* kAboutKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0-zz17";
constexpr const char* kAboutListID = "list1";

/// Answers every request; an add waits while the test holds the gate.
class AboutServerScript {
public:
    // Sorts requests by method, then by path: a GET is the look-up, a PATCH the unsubscribe, a
    // path ending in "/tags" the tagging, and whatever remains is the add. The length is tested
    // first because size() - 5 would wrap around for a shorter path and compare() would throw.
    kxtest::CannedResponse answer(const kxtest::RecordedRequest& request) {
        if (request.method == "GET") return lookUp;
        if (request.method == "PATCH") return {200, R"({"status":"subscribed"})"};
        if (request.path.size() > 5 && request.path.compare(request.path.size() - 5, 5, "/tags") == 0) return {204, ""};
        std::unique_lock lock(mutex_);
        // Gives up the mutex while waiting and tests held_ again at each wake-up, so it passes at
        // once when the gate is open and goes back to waiting after a false wake-up.
        changed_.wait(lock, [this] { return !held_; });
        return {200, R"({"status":"subscribed"})"};
    }
    void hold(bool on) {
        {
            const std::lock_guard lock(mutex_);
            held_ = on;
        }
        changed_.notify_all();
    }
    // By default the look-up finds no such member. It is read without the lock, so a test replaces
    // it before sending anything.
    kxtest::CannedResponse lookUp{404, R"({"status":404})"};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
};

// Each test gets its own client, script and root screen, while the HTTPS server is shared by the
// suite. Requests leave from the client's queue and their results reach the screen through the
// main queue, which the test thread has to run itself. Hence the pattern of tapping, settling and
// only then looking at the alerts.
class AboutSignUp : public ::testing::Test {
protected:
    // Google Test calls this for AboutSignUp and again for the derived AboutSignIn. Suites run one
    // after the other, so the static pointer holds one server at a time.
    static void SetUpTestSuite() {
        platform::MainQueue::isMainThread();
        server_ = new kxtest::HttpsTestServer({});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        platform::MainQueue::bindToCurrentThread();
        server_->clearRequests();
        script_ = std::make_shared<AboutServerScript>();
        // The handler shares ownership of the script, so a late request can still be answered
        // after script_ has been replaced.
        server_->setHandler([script = script_](const kxtest::RecordedRequest& r) { return script->answer(r); });
        platform::HttpClient::Options options;
        options.caFile = server_->caFile();
        client_ = std::make_shared<platform::HttpClient>(options);
        auto& defaults = platform::Defaults::standard();
        defaults.setString(MailingListSettings::hostKey, server_->hostAndPort());
        defaults.setString(MailingListSettings::listIDKey, kAboutListID);
        defaults.setString(MailingListSettings::apiKeyKey, kAboutKey);
        // The remembered sign-in and address decide which prompt comes first, so both are removed,
        // the address from the app group's store as well.
        defaults.removeObject("hasCompletedAuthentication");
        defaults.removeObject("userEmail");
        if (auto group = platform::Defaults::suite(kAppGroupIdentifier)) group->removeObject("userEmail");
        root = std::make_unique<ParentController>();
        root->aboutHooks()->httpClient = client_;
    }
    void TearDown() override {
        // A held add would keep the client's queue busy and drainAll() waiting, so the gate opens
        // first. The root goes before the draining, and late results then find no screen to show
        // an alert on.
        script_->hold(false);
        root.reset();
        drainAll();
        auto& defaults = platform::Defaults::standard();
        for (const char* key : {MailingListSettings::hostKey, MailingListSettings::listIDKey, MailingListSettings::apiKeyKey,
                                "hasCompletedAuthentication", "userEmail"})
            defaults.removeObject(key);
        if (auto group = platform::Defaults::suite(kAppGroupIdentifier)) group->removeObject("userEmail");
    }

    ParentAboutHooks& hooks() { return *root->aboutHooks(); }
    // Needs at least one open alert. The reference points into the presenter's list, and tapping a
    // button takes the alert off that list.
    const platform::Alert& newest() const { return alerts->alerts().back(); }

    /// Waits until the client's queue has run everything queued so far.
    void drain() {
        std::promise<void> done;
        platform::HttpRequest sentinel;
        // Not a valid address, so it fails without needing a server once its turn comes. Its
        // completion marks the point where the work queued before it is done.
        sentinel.url = "not a URL";
        client_->send(sentinel, [&done](platform::HttpResult) { done.set_value(); });
        // The callback refers to the local promise. Returning after a timeout would leave it a
        // dangling reference, so the process ends here.
        if (done.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::abort();
    }
    void drainAll() {
        // One pass is not enough, because a finished request can queue the next. A sign-up makes
        // four in a row, and five passes cover them.
        for (int i = 0; i < 5; ++i) drain();
        // Work run here may post more work, so this repeats until a pass has run nothing.
        while (platform::MainQueue::runPending() > 0) {
        }
    }
    // The server having received a request does not mean that its answer has been handled. Waiting
    // for the count and then draining covers both halves.
    void settle(std::size_t requests) {
        EXPECT_TRUE(server_->waitForRequests(requests));
        drainAll();
    }
    static std::vector<std::string> methods() {
        std::vector<std::string> found;
        for (const auto& request : server_->requests()) found.push_back(request.method + " " + request.target);
        return found;
    }

    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::shared_ptr<AboutServerScript> script_;
    std::shared_ptr<platform::HttpClient> client_;
    std::unique_ptr<ParentController> root;
    static kxtest::HttpsTestServer* server_;
};

kxtest::HttpsTestServer* AboutSignUp::server_ = nullptr;

// The size check leaves this helper but not the calling test, and it keeps the loop from reading
// past the last button.
void expectButtons(const platform::Alert& alert, const std::vector<std::pair<std::string, platform::AlertActionStyle>>& wanted) {
    ASSERT_EQ(alert.actions.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(alert.actions[i].title, wanted[i].first);
        EXPECT_EQ(alert.actions[i].style, wanted[i].second);
    }
}

using Style = platform::AlertActionStyle;

// The first alert offers only Yes and No; the entry field comes with the second. The count stays
// at 1 after the tap because the tapped alert leaves the list as the new one arrives. No request
// goes out before an address is submitted.
TEST_F(AboutSignUp, StoredAddressAsksToChangeItYesOpensTheChangeEntry) {
    ASSERT_TRUE(storeUserEmailInAppGroup("old@bar.com"));
    hooks().startMailingListSignUp();
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(newest().title, "Thanks!");
    EXPECT_EQ(newest().message, "Your current email is old@bar.com \nDo you want to change it?");
    EXPECT_FALSE(newest().textField.has_value());
    expectButtons(newest(), {{"Yes", Style::Default}, {"No", Style::Cancel}});

    ASSERT_TRUE(alerts->tap("Yes"));
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(newest().title, "Change Email");
    EXPECT_EQ(newest().message, "Enter your new email address");
    ASSERT_TRUE(newest().textField.has_value());
    EXPECT_EQ(newest().textField->placeholder, "New email address");
    expectButtons(newest(), {{"Submit", Style::Default}, {"Cancel", Style::Cancel}});
    EXPECT_TRUE(alerts->tap("Cancel"));
    EXPECT_TRUE(server_->requests().empty());
}

// With no address stored, the entry prompt comes straight away. The sign-in flag changes its
// wording from "best" to "new" and drops the console line.
TEST_F(AboutSignUp, FirstPromptDependsOnTheSignIn) {
    kxtest::ConsoleLines console;
    hooks().startMailingListSignUp();
    EXPECT_NE(console.text().find("User needs to sign in\n"), std::string::npos);
    EXPECT_EQ(newest().title, "Your Email");
    EXPECT_EQ(newest().message, "Enter your best email address");
    EXPECT_EQ(newest().textField->placeholder, "New email address");
    expectButtons(newest(), {{"Submit", Style::Default}, {"Cancel", Style::Cancel}});
    alerts->tap("Cancel");

    platform::Defaults::standard().setBool("hasCompletedAuthentication", true);
    console.clear();
    hooks().startMailingListSignUp();
    EXPECT_EQ(console.text().find("User needs to sign in"), std::string::npos);
    EXPECT_EQ(newest().title, "Your Email");
    EXPECT_EQ(newest().message, "Enter your new email address");
}

TEST_F(AboutSignUp, EmptyEntryShowsTheErrorAndSendsNothing) {
    hooks().startMailingListSignUp();
    ASSERT_TRUE(alerts->tap("Submit", ""));
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(newest().title, "Error");
    EXPECT_EQ(newest().message, "Please enter a valid email address");
    expectButtons(newest(), {{"OK", Style::Default}});
    EXPECT_TRUE(alerts->tap("OK"));
    // Gives a request sent by mistake the time to arrive; without it, an empty request list would
    // prove little.
    drainAll();
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AboutSignUp, AnAddAnsweredOkCongratulatesOnceOnTheMainQueue) {
    hooks().startMailingListSignUp();
    ASSERT_TRUE(alerts->tap("Submit", "foo@bar.com"));
    settle(4);
    // One submit leads to four requests in a fixed order: unsubscribe, look-up, add, tag. The
    // look-up and the tag name the member by the hash of the address, while the add goes to the
    // list itself.
    EXPECT_EQ(methods(), (std::vector<std::string>{
                             "PATCH /3.0/lists/list1/members/ad921d60486366258809553a3db49a4a",
                             std::string("GET /3.0/lists/list1/members/") + kAboutFooHash,
                             "POST /3.0/lists/list1/members",
                             std::string("POST /3.0/lists/list1/members/") + kAboutFooHash + "/tags",
                         }));
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(newest().title, "Congratulations! \U0001F389");
    EXPECT_EQ(newest().message, "Stay tuned for exclusive emails from Tonewright: New apps, Free sounds, and more. "
                                "You're part of the team now!");
    expectButtons(newest(), {{"Ok", Style::Default}});
    EXPECT_TRUE(alerts->tap("Ok"));
    EXPECT_EQ(readUserEmailFromAppGroup(), std::optional<std::string>("foo@bar.com"));
}

// The add is the third request and is held while the root is destroyed. Once released, the chain
// still goes on to its fourth request, the tag, so it does not depend on the root. Only the alert
// is dropped.
TEST_F(AboutSignUp, RootGoneBeforeTheAddIsAnsweredShowsNothing) {
    script_->hold(true);
    hooks().startMailingListSignUp();
    ASSERT_TRUE(alerts->tap("Submit", "foo@bar.com"));
    ASSERT_TRUE(server_->waitForRequests(3)); // unsubscribe, look-up, add (held)
    root.reset();
    script_->hold(false);
    settle(4);
    EXPECT_TRUE(alerts->alerts().empty());
}

TEST_F(AboutSignUp, WithoutHostListOrKeyNothingIsSentAndOneLineIsPrinted) {
    kxtest::ConsoleLines console;
    for (const char* key : {MailingListSettings::hostKey, MailingListSettings::listIDKey, MailingListSettings::apiKeyKey}) {
        SCOPED_TRACE(key);
        const auto kept = platform::Defaults::standard().stringForKey(key);
        platform::Defaults::standard().removeObject(key);
        hooks().startMailingListSignUp();
        // Starting the sign-up prints a line of its own about signing in. Clearing after it makes
        // the count below cover the submit alone.
        console.clear();
        ASSERT_TRUE(alerts->tap("Submit", "foo@bar.com"));
        drainAll();
        const std::string out = console.text();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_TRUE(alerts->alerts().empty());
        // Put back so that the next round lacks one setting and not two. SetUp() stored all three,
        // so the optional holds a value.
        platform::Defaults::standard().setString(key, *kept);
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AboutSignUp, HostileAddressesAndAHugeAnswerCrashNothingAndEveryAlertCloses) {
    script_->lookUp = {200, std::string(5 << 20, '{')};
    const std::string hostile[] = {
        std::string(10000, 'a') + "@bar.com",
        "a@b.com\r\nX-Injected: 1",
        "\"quoted\"@bar.com",
        std::string("nul\0@bar.com", 12),
        "\u202eevil@bar.com",
    };
    std::size_t expected = 0;
    for (const std::string& address : hostile) {
        // An address kept from an earlier round would bring up the question about changing it,
        // which has no Submit button.
        if (auto group = platform::Defaults::suite(kAppGroupIdentifier)) group->removeObject("userEmail");
        hooks().startMailingListSignUp();
        ASSERT_TRUE(alerts->tap("Submit", address));
        expected += 3; // unsubscribe, look-up (answered with 5 MB that is no JSON), add
        settle(expected);
        // A tag request may have arrived beyond the three waited for, so the next round counts on
        // from the real total. If four were recorded, round two waits for 4 + 3 = 7.
        expected = server_->requests().size();
        while (!alerts->alerts().empty()) EXPECT_TRUE(alerts->tap(alerts->alerts().back().actions.front().title));
    }
    for (const auto& request : server_->requests()) EXPECT_EQ(request.target.find('\n'), std::string::npos);
}

// ---- the sign-in pop-up

class AboutSignIn : public AboutSignUp {
protected:
    void SetUp() override {
        AboutSignUp::SetUp();
        root->resize(800, 600);
        root->show();
        ASSERT_TRUE(root->performSegue(AboutController::kSignInSegue));
        popUp = dynamic_cast<AppleSignInController*>(root->presentedScreen());
        ASSERT_NE(popUp, nullptr);
    }
    // The pop-up is closed while the root still exists, because the base class then destroys the
    // root. The check covers a root that is already gone.
    void TearDown() override {
        if (root) root->dismissPopover();
        AboutSignUp::TearDown();
    }

    std::shared_ptr<platform::RecordingSignInProvider> provider = std::make_shared<platform::RecordingSignInProvider>();
    // Installed when the fixture is constructed, and so before SetUp() opens the pop-up.
    platform::ScopedService<platform::SignInProviders, platform::SignInProvider> providerScope{provider};
    AppleSignInController* popUp = nullptr;
};

TEST_F(AboutSignIn, AnAddressIsStoredLookedUpByItsHashAndThePopUpCloses) {
    EXPECT_EQ(popUp->moreView->borderWidth, 3);
    EXPECT_EQ(popUp->moreView->cornerRadius, 16);
    EXPECT_EQ(popUp->runImage->animation(), AnimatedImage::named("foxWalk_", 12, 1.1));

    QTest::mouseClick(popUp->signInButton, Qt::LeftButton);
    ASSERT_EQ(provider->requests, 1);
    const kxtest::ConsoleLines console;
    // The provider keeps the request's callback, and calling it delivers the answer. The pop-up
    // closes during this call, so popUp must not be used afterwards.
    provider->pending(platform::SignInCredential{"001234.abcdef", "Foo Bar", " Foo@Bar.com"});
    const std::string out = console.text();
    EXPECT_EQ(root->presentedScreen(), nullptr);
    EXPECT_EQ(readUserEmailFromAppGroup(), std::optional<std::string>(" Foo@Bar.com"));
    EXPECT_EQ(platform::Defaults::standard().stringForKey("userEmail"), std::optional<std::string>(" Foo@Bar.com"));
    EXPECT_TRUE(platform::Defaults::standard().boolForKey("hasCompletedAuthentication"));
    // Personal data stays out of the console: no identifier, the address redacted.
    EXPECT_EQ(out.find("001234.abcdef"), std::string::npos);
    EXPECT_EQ(out.find("Foo@Bar.com"), std::string::npos);
    // The first character is kept and here it is the leading space. It follows the space after the
    // colon, which is why two spaces stand before the ellipsis.
    EXPECT_NE(out.find("User email:  \u2026@Bar.com\n"), std::string::npos) << out;

    settle(3); // look-up, add, tag
    ASSERT_GE(server_->requests().size(), 1u);
    EXPECT_EQ(server_->requests()[0].method, "GET");
    EXPECT_EQ(server_->requests()[0].target, std::string("/3.0/lists/list1/members/") + kAboutFooHash);
}

TEST_F(AboutSignIn, WithoutAnAddressOnlyTheFlagIsSetAndThePopUpCloses) {
    popUp->handleSignInWithAppleTapped();
    provider->pending(platform::SignInCredential{"id", std::nullopt, std::nullopt});
    EXPECT_EQ(root->presentedScreen(), nullptr);
    EXPECT_TRUE(platform::Defaults::standard().boolForKey("hasCompletedAuthentication"));
    EXPECT_FALSE(readUserEmailFromAppGroup().has_value());
    EXPECT_FALSE(platform::Defaults::standard().stringForKey("userEmail").has_value());
    drainAll();
    EXPECT_TRUE(server_->requests().empty());
}

// The whole console text is compared, so nothing else may be printed. The flag stays unset, and
// the open pop-up lets the user try again.
TEST_F(AboutSignIn, AFailureIsPrintedAndLeavesItOpen) {
    popUp->handleSignInWithAppleTapped();
    const kxtest::ConsoleLines console;
    provider->pending(platform::SignInError{"The sign-in was cancelled."});
    EXPECT_EQ(console.text(), "Sign In with Apple failed: The sign-in was cancelled.\n");
    EXPECT_EQ(root->presentedScreen(), popUp);
    EXPECT_FALSE(platform::Defaults::standard().boolForKey("hasCompletedAuthentication"));
}

// Qt hands a mouse press that a widget ignores on to its parent, so a click on the box or its
// header could reach the background's handler. Such clicks must not close the pop-up; the point
// (4, 4) lies outside the box and does.
TEST_F(AboutSignIn, AClickOnTheBackgroundClosesInsideTheBoxNot) {
    QTest::mouseClick(popUp->moreView, Qt::LeftButton, {}, QPoint(20, popUp->moreView->height() - 10));
    QTest::mouseClick(popUp->headerText, Qt::LeftButton);
    EXPECT_EQ(root->presentedScreen(), popUp);
    QTest::mouseClick(popUp, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(root->presentedScreen(), nullptr);
}

// The first character is kept whole even when it takes two bytes in UTF-8, as the accented e does.
// Without an @ there is no domain to keep, so "nodomain" becomes n and an ellipsis. Line breaks
// turn into question marks on both sides of the @, which keeps the result on one line.
TEST(AboutRedaction, KeepsTheFirstCharacterAndTheDomainOnly) {
    EXPECT_EQ(redactedEmail("foo@bar.com"), "f\u2026@bar.com");
    EXPECT_EQ(redactedEmail("\u00e9lise@b.fr"), "\u00e9\u2026@b.fr");
    EXPECT_EQ(redactedEmail("nodomain"), "n\u2026");
    EXPECT_EQ(redactedEmail("\nx@a\nb"), "?\u2026@a?b");
    EXPECT_EQ(redactedEmail(""), "");
}

// ---- the app's "aboutme" link

class AboutMeLink : public ::testing::Test {
protected:
    // The root was given the environment's conductor, so it has to go before the environment.
    void TearDown() override {
        root.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::unique_ptr<ParentController> root;
};

// Follows the link from the URL handler through the root's hooks to the about panel, which the
// root brings to the top before the page is laid over it. The handler gets a function that returns
// the hooks, not the root itself.
TEST_F(AboutMeLink, ShowsThePageOverTheAboutPanelUntilThePanelAppearsAgain) {
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    root = std::make_unique<ParentController>();
    root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
    root->setConductor(env->conductor);
    root->loadViewIfNeeded();
    root->beginAppearance();
    root->show();
    root->endAppearance();
    root->dismissPopover();
    env->pump();

    AppURLHandler handler([hooks = root->aboutHooks()] { return hooks; }, "https://example.org/");
    EXPECT_TRUE(handler.openURL("myappzindle://aboutme"));
    env->pump();
    auto* about = dynamic_cast<AboutController*>(root->panel(ChildView::aboutView));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(root->topChildView(), ChildView::aboutView);
    EXPECT_TRUE(about->isVisible());
    ASSERT_NE(about->aboutMeController(), nullptr);
    EXPECT_TRUE(about->aboutMeController()->isVisible());
    EXPECT_EQ(about->aboutMeController()->geometry(), about->rect());

    // Leaving for the main panel and coming back is a new appearance of the same panel object,
    // which drops the page while the about pointer stays valid.
    root->switchToPanel(ChildView::mainView, true);
    root->switchToPanel(ChildView::aboutView, true);
    EXPECT_EQ(about->aboutMeController(), nullptr);

    // MIDI learn from the about panel: the learn screen over the top container, opened from here.
    about->MIDILearnTapped();
    EXPECT_EQ(root->topChildView(), ChildView::midiLearnView);
    EXPECT_TRUE(root->isMIDILearnPanelVisible());
    ASSERT_NE(root->midiLearnController(), nullptr);
    // Shows that the flag the panel passes to its delegate arrives at the learn screen by way of
    // the root.
    EXPECT_TRUE(root->midiLearnController()->fromAboutPage);
}

} // namespace about_sign_up_test
