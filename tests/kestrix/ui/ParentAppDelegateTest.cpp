// The desktop app's delegate over a real root screen: launching, becoming active once, minimise
// and focus, termination, and links arriving directly or from a second start.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/AppDelegate.hpp"
#include "Kestrix/UI/ViewControllers/Parent/AppInstanceLink.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/AppLifecycle.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace parent_app_delegate_test {

// Keeps the message of each log entry it is given, so a test can read afterwards what was logged
// while the sink was registered. Writing and copying take the same mutex, so a line logged from
// another thread cannot disturb a copy being made.
class AnalyticsLines : public platform::LogSink {
public:
    void write(const platform::LogEntry& entry) override {
        const std::lock_guard lock(mutex_);
        lines.push_back(entry.message);
    }
    // Hands out a copy made under the lock and leaves the stored lines in place, so a second call
    // returns the same lines again plus whatever came since.
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex_);
        return lines;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines;
};

/// Counts the posts of one name on the process-wide centre.
class PostCounter {
public:
    // The callback captures this, so the counter has to stay at its address while it is
    // registered. The destructor takes the observer off before count goes away.
    explicit PostCounter(const char* name)
        : token_(platform::NotificationCenter::defaultCenter()->addObserver(
              name, nullptr, [this](const platform::Notification&) { ++count; })) {}
    ~PostCounter() { platform::NotificationCenter::defaultCenter()->removeObserver(token_); }
    int count = 0;

private:
    platform::ObserverToken token_;
};

// Owns the conductor environment, the recording services and the delegate under test. The root
// screen belongs to nobody but the delegate's window pointer, so TearDown has to free it.
class AppDelegateTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The root goes first because it still uses the environment's conductor. A test may have
        // deleted the window itself; the pointer is then null, and deleting null does nothing.
        delete delegate.window.data();
        env.reset();
        platform::DeviceInfo::clearInjection();
        // The application state is shared by the whole process. A test that stops while the window
        // is minimised would otherwise hand Background on to the next one.
        platform::AppState::setApplicationState(platform::ApplicationState::Active);
        platform::MainLoop::install();
    }

    /// Launched and shown as the app does it, on the environment's conductor.
    ParentController& launched() {
        // Injected before the root is built, so anything it asks about the device while being made
        // or loaded already sees a 1024 by 768 tablet.
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        auto* root = new ParentController();
        root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        root->setConductor(env->conductor);
        // Set before didFinishLaunching, which makes a root of its own when there is no window.
        // The root has no parent widget, so this pointer is the only way TearDown can reach it.
        delegate.window = root;
        EXPECT_TRUE(delegate.didFinishLaunching());
        EXPECT_EQ(delegate.rootController(), root) << "an existing window is kept";
        root->loadViewIfNeeded();
        root->beginAppearance();
        root->endAppearance();
        // Runs what the launch and the appearance left on the main queue, so the caller starts
        // from a settled screen.
        env->pump();
        return *root;
    }

    // Declared before env, because members are built in this order and the conductor environment
    // must already find the null device chosen. They are destroyed in reverse, so the variable
    // also outlasts the environment.
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    // Shared between the fixture and the service slot, so a test can read which addresses were
    // opened without a browser starting.
    std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
    platform::ScopedService<platform::UrlOpeners, platform::UrlOpener> openerScope{opener};
    AppDelegate delegate;
};

TEST(AppDelegateAnalytics, TheStandInChecksTheSecretAndNeverWritesIt) {
    struct SecretCase {
        std::string secret;
        bool wellFormed;
    };
    // Either letter case passes. The others each break one thing: no hyphens, 35 characters, 37
    // characters, a letter beyond f, an underscore where a hyphen belongs, and nothing at all.
    const std::vector<SecretCase> cases = {
        {"0f1e2d3c-4b5a-6978-8a9b-acbdcedf0123", true},
        {"0F1E2D3C-4B5A-6978-8A9B-ACBDCEDF0123", true},
        {"0f1e2d3c4b5a69788a9bacbdcedf0123", false},
        {"0f1e2d3c-4b5a-6978-8a9b-acbdcedf012", false},
        {"0f1e2d3c-4b5a-6978-8a9b-acbdcedf01234", false},
        {"0f1e2d3c-4b5a-6978-8a9b-acbdcedf012g", false},
        {"0f1e2d3c-4b5a-6978-8a9b_acbdcedf0123", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AnalyticsLog::isWellFormedSecret(c.secret), c.wellFormed) << c.secret;
    EXPECT_TRUE(AnalyticsLog::isWellFormedSecret(AnalyticsLog::applicationSecret())) << "the build's setting";

    auto lines = std::make_shared<AnalyticsLines>();
    platform::Log::addSink(lines);
    EXPECT_FALSE(AnalyticsLog::start("not-a-secret", {"analytics"}));
    EXPECT_TRUE(AnalyticsLog::start("0f1e2d3c-4b5a-6978-8a9b-acbdcedf0123", {"analytics", "crashes"}));
    platform::Log::removeSink(lines);
    const auto written = lines->taken();
    // One line for the refused start and one for the accepted start, in that order, so written[1]
    // belongs to the second. This is an ASSERT because the checks below index the vector.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[1].find("analytics crashes"), std::string::npos) << written[1];
    EXPECT_NE(written[1].find("nothing is sent"), std::string::npos) << written[1];
    for (const auto& line : written) {
        // Looks for the first group alone, so a line that gave only the beginning of the secret
        // would be caught as well.
        EXPECT_EQ(line.find("0f1e2d3c"), std::string::npos) << "the secret stays out of the log";
        EXPECT_EQ(line.find("not-a-secret"), std::string::npos);
    }
    EXPECT_TRUE(AnalyticsLog::isStarted());
}

// The delegate makes the root here and window points at it, so TearDown frees it like one a test
// made itself.
TEST_F(AppDelegateTest, LaunchingWithoutAWindowMakesTheRootScreen) {
    EXPECT_TRUE(delegate.didFinishLaunching());
    ASSERT_NE(delegate.rootController(), nullptr);
    EXPECT_EQ(delegate.window.data(), delegate.rootController());
}

TEST_F(AppDelegateTest, BecomingActiveRebuildsTheClockUnlessBackgroundAudioKeepsIt) {
    ParentController& root = launched();
    Conductor& conductor = *root.conductor();
    delegate.applicationDidBecomeActive();
    // Held weakly on purpose. A shared pointer here would keep the old clock alive, and expired()
    // could no longer show that the conductor let go of it.
    const std::weak_ptr<SequencerAU> first = conductor.sequencerAU.load();
    ASSERT_FALSE(first.expired()) << "the clock starts at launch";
    delegate.applicationDidBecomeActive();
    const std::weak_ptr<SequencerAU> second = conductor.sequencerAU.load();
    EXPECT_TRUE(first.expired()) << "rebuilt each time, the old clock gone";
    ASSERT_FALSE(second.expired());
    EXPECT_TRUE(second.lock()->isRunning());

    conductor.backgroundAudioEnabled = true;
    delegate.applicationDidBecomeActive();
    EXPECT_EQ(conductor.sequencerAU.load(), second.lock()) << "kept running in the background, left alone";
    conductor.backgroundAudioEnabled = false;

    // The start-up's own step at 2.0 s leaves exactly one clock.
    env->advance(2.1);
    // This shared pointer would keep second alive if both were the same clock. That second is
    // expired below therefore proves the step at 2.0 s made a new one.
    const auto atTwo = conductor.sequencerAU.load();
    ASSERT_NE(atTwo, nullptr);
    EXPECT_TRUE(atTwo->isRunning());
    EXPECT_TRUE(second.expired()) << "the replaced clock is gone";

    AppDelegate without;
    without.applicationDidBecomeActive(); // no window: nothing
    SUCCEED();
}

TEST_F(AppDelegateTest, FocusChangesRebuildNoClockMinimiseAndShowPostBackgroundAndForeground) {
    ParentController& root = launched();
    // Attached before the window is shown, so that the window-state changes further down reach the
    // lifecycle and come out as notifications.
    platform::AppLifecycle::install(&root);
    root.show();
    delegate.applicationDidBecomeActive();
    env->advance(2.1);
    // Taken only after 2.1 s, because the start-up step at 2.0 s replaces the clock. A pointer
    // taken earlier would differ at the end for a reason that has nothing to do with focus.
    const auto clock = root.conductor()->sequencerAU.load();
    ASSERT_NE(clock, nullptr);

    // The counters start after launch and activation, so posts made by those do not count.
    PostCounter resign(platform::kApplicationWillResignActiveNotification);
    PostCounter active(platform::kApplicationDidBecomeActiveNotification);
    PostCounter background(platform::kApplicationDidEnterBackgroundNotification);
    PostCounter foreground(platform::kApplicationWillEnterForegroundNotification);
    // Each round plays a window losing and regaining focus. The events are sent straight to the
    // root, so the result does not depend on a window manager, and the second in between lets
    // delayed work run.
    for (int i = 0; i < 3; ++i) {
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(&root, &deactivate);
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(&root, &out);
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&root, &activate);
        QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(&root, &in);
        env->advance(1.0);
    }
    EXPECT_EQ(root.conductor()->sequencerAU.load(), clock) << "focus rebuilds no clock";
    EXPECT_TRUE(clock->isRunning());
    // No count can be negative, so a sum of zero means that each of the four is zero.
    EXPECT_EQ(resign.count + active.count + background.count + foreground.count, 0);

    root.setWindowState(Qt::WindowMinimized);
    // Checked with no pump in between: the notification and the new state must both be there when
    // setWindowState returns.
    EXPECT_EQ(background.count, 1);
    EXPECT_EQ(platform::AppState::applicationState(), platform::ApplicationState::Background);
    root.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(foreground.count, 1);
    EXPECT_EQ(platform::AppState::applicationState(), platform::ApplicationState::Active);
    EXPECT_EQ(resign.count + active.count, 0) << "minimising is not resigning";
    // Runs anything the state changes queued before the clock is compared, so a rebuild put off by
    // one turn would show too.
    env->pump();
    EXPECT_EQ(root.conductor()->sequencerAU.load(), clock);
}

TEST_F(AppDelegateTest, TerminationStoresTheSettingsAndEmptiesTheTemporaryFolder) {
    const auto take = platform::Paths::temporary() / "take.wav";
    // The output stream below creates the file but not its folder.
    std::filesystem::create_directories(take.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // termination runs.
    std::ofstream(take) << "RIFF";
    AppDelegate rootless;
    rootless.applicationWillTerminate();
    EXPECT_FALSE(std::filesystem::exists(take)) << "emptied without a root";

    launched();
    const auto file = platform::Paths::appGroupContainer() / "settings.json";
    // Launching may already have stored the settings. With the file removed, finding it afterwards
    // proves that termination wrote it.
    std::filesystem::remove(file);
    std::ofstream(take) << "RIFF";
    delegate.applicationWillTerminate();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(take));
}

TEST_F(AppDelegateTest, LinksReachTheRootScreenOnTheNextTurnAndAGoneWindowIsHarmless) {
    // The result tells whether the link was taken, not whether anything opened. Without a root
    // even an unknown host gives true, while the same link gives false further down, once a root
    // exists.
    EXPECT_TRUE(delegate.openURL("myappzindle://item?id=42")) << "no root: taken and ignored";
    EXPECT_TRUE(delegate.openURL("myappzindle://elsewhere")) << "an unknown host is refused only with a root";
    env->pump();

    ParentController& root = launched();
    ASSERT_EQ(root.topChildView(), ChildView::mainView);
    EXPECT_TRUE(delegate.openURL("myappzindle://item?id=42"));
    EXPECT_EQ(root.topChildView(), ChildView::mainView) << "not before the next turn";
    env->pump();
    EXPECT_EQ(root.topChildView(), ChildView::aboutView);

    // Back to the main panel, so that a link which wrongly opened the about panel would be seen.
    root.switchToPanel(ChildView::mainView, true);
    EXPECT_FALSE(delegate.openURL("myappzindle://elsewhere"));
    EXPECT_FALSE(delegate.openURL("otherscheme://aboutme"));
    // The scheme and host are known, so the link is taken although its id is no number. The top
    // panel still being the main one after the pump shows that nothing came of it.
    EXPECT_TRUE(delegate.openURL("myappzindle://item?id=abc"));
    env->pump();
    EXPECT_EQ(root.topChildView(), ChildView::mainView);

    EXPECT_TRUE(delegate.openURL("myappzindle://aboutme"));
    env->pump();
    EXPECT_EQ(root.topChildView(), ChildView::aboutView);
    // panel() returns a base type, so the cast both reaches the about-me page and checks which
    // controller sits there. It gives null for any other type.
    const auto* about = dynamic_cast<AboutController*>(root.panel(ChildView::aboutView));
    ASSERT_NE(about, nullptr);
    EXPECT_NE(about->aboutMeController(), nullptr) << "the about-me page over the about panel";

    root.switchToPanel(ChildView::mainView, true);
    EXPECT_TRUE(delegate.openURL("myappzindle://aboutme"));
    // The action is already queued here and must cope with the root being gone. The reference root
    // dangles from this line on and must not be used again.
    delete delegate.window.data(); // the window goes before the action runs
    env->pump();
    EXPECT_EQ(delegate.rootController(), nullptr);
}

TEST_F(AppDelegateTest, ASecondStartsLinkReachesTheRunningRootScreen) {
    // The process id keeps test runs going on at the same time in separate folders. Clearing the
    // folder first removes what an earlier process with the same id may have left.
    const auto folder = std::filesystem::path(::testing::TempDir()) / ("kx-delegate-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ParentController& root = launched();
    // Starts as failed, so a listen that never set the claim would not pass the check for
    // listening.
    AppInstanceLink::Claim claim = AppInstanceLink::Claim::failed;
    auto link = AppInstanceLink::listen(
        folder, [this](const std::string& url) { delegate.openURL(url); }, claim);
    ASSERT_EQ(claim, AppInstanceLink::Claim::listening);

    // The same process plays the second start: it hands the link over through the folder, and the
    // listener above passes it to the delegate.
    EXPECT_TRUE(AppInstanceLink::handOver(folder, "myappzindle://moreapps"));
    // Taken once the link waits on the main queue; the action runs a turn after its delivery.
    env->pump();
    EXPECT_EQ(root.topChildView(), ChildView::aboutView);
    // Comparing the whole list also proves that exactly one address was opened.
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://kestrix.io/"});
    // The callback captures the fixture and the link works in this folder, so the link ends before
    // the folder is removed.
    link.reset();
    std::filesystem::remove_all(folder);
}

} // namespace parent_app_delegate_test
