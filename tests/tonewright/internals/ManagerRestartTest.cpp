/*
 * Checks when the manager restarts an engine that has stopped without a call to TWManager::stop().
 * Each test begins with an engine on a FakeDevice that was started once and then stopped directly,
 * so shouldBeRunning is still set and device->starts is 1. The tests post route or configuration
 * changes to the default notification center and read the outcome from the engine's state, the
 * device's start count, the captured log and the posts a PostCounter hears. Changes posted on the
 * test's thread are handled before the post returns; those from other threads wait for
 * MainQueue::runPending().
 */
#include <gtest/gtest.h>

#include <any>
#include <thread>

#include "ManagerTestSupport.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

using kxtest::FakeDevice;
using kxtest::ManagerTest;

using kxtest::PostCounter;

namespace {

// The manager's engine on a device the test drives, started through the manager and then
// stopped under it, as the platform does on a route or configuration change.
class Restart : public ManagerTest {
protected:
    // Replaces the fixture's offline engine with one on a device. The direct engine->stop() leaves
    // the manager's observations and shouldBeRunning in place, which TWManager::stop() would
    // clear. The log is emptied last, so tests count only what their own changes write.
    void SetUp() override {
        ManagerTest::SetUp();
        device = std::make_shared<FakeDevice>(44100, 256, 2, 0);
        auto engine = platform::AudioEngine::make();
        engine->setDevice(device);
        TWManager::setEngine(engine);
        TWManager::start();
        platform::MainQueue::runPending();
        engine->stop();
        capture.clear();
    }

    static void postRouteChange(platform::UserInfo info = {}) {
        platform::NotificationCenter::defaultCenter()->post(platform::kSessionRouteChangeNotification, nullptr,
                                                            std::move(info));
    }
    // The sender decides whether the manager reacts: only its own engine counts, while route
    // changes are posted with a null sender.
    static void postConfigurationChange(const void* sender, platform::UserInfo info = {}) {
        platform::NotificationCenter::defaultCenter()->post(platform::kEngineConfigurationChangeNotification, sender,
                                                            std::move(info));
    }

    std::shared_ptr<FakeDevice> device;
};

} // namespace

TEST_F(Restart, ChangesRestartAStoppedEngineThatShouldRun) {
    for (const bool route : {true, false}) {
        SCOPED_TRACE(route ? "route" : "configuration");
        // Needed for the second pass, since the route change of the first has just restarted the
        // engine.
        engine()->stop();
        if (route) postRouteChange();
        else postConfigurationChange(engine().get());
        EXPECT_TRUE(engine()->isRunning());
    }
    // One start from SetUp plus one restart for each kind of change: 1 + 2 = 3.
    EXPECT_EQ(device->starts, 3);
}

TEST_F(Restart, RestartsArePostedWithThePlatformsUserInfoWhileEnabled) {
    struct Case {
        bool route;
        bool enabled;
    };
    for (const Case& c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << (c.route ? "route" : "configuration") << " enabled " << c.enabled);
        TWSettings::setNotificationsEnabled(c.enabled);
        engine()->stop();
        // Has to observe before the change is posted. It goes out of scope with the pass, so each
        // case counts from zero.
        PostCounter posted(c.route ? TWEngineRestartedAfterRouteChange() : TWEngineRestartedAfterConfigurationChange());
        const platform::UserInfo info{{"AVAudioSessionRouteChangeReasonKey", std::any(2)}};
        if (c.route) postRouteChange(info);
        else postConfigurationChange(engine().get(), info);

        EXPECT_TRUE(engine()->isRunning());
        // Stops the test on a mismatch, as without a post there is no user info to read below.
        ASSERT_EQ(posted.count, c.enabled ? 1 : 0);
        if (c.enabled) {
            ASSERT_EQ(posted.last.userInfo.size(), 1u);
            EXPECT_EQ(std::any_cast<int>(posted.last.userInfo.at("AVAudioSessionRouteChangeReasonKey")), 2);
        }
    }
    EXPECT_EQ(TWEngineRestartedAfterRouteChange(), "io.kestrix.enginerestartedafterroutechange");
    EXPECT_EQ(TWEngineRestartedAfterConfigurationChange(), "io.kestrix.enginerestartedafterconfigurationchange");
}

TEST_F(Restart, IgnoredChangesDoNothingSilently) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool route;
        const void* sender; // configuration changes: null means the manager's engine
    };
    const auto otherEngine = platform::AudioEngine::make();
    const Case cases[] = {
        {"route handling off", [] { TWSettings::setEnableRouteChangeHandling(false); }, true, nullptr},
        {"not meant to run", [] { TWManager::setShouldBeRunning(false); }, true, nullptr},
        {"category handling off", [] { TWSettings::setEnableCategoryChangeHandling(false); }, false, nullptr},
        {"not meant to run", [] { TWManager::setShouldBeRunning(false); }, false, nullptr},
        {"another engine", [] {}, false, otherEngine.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        if (c.route) postRouteChange();
        else postConfigurationChange(c.sender ? c.sender : engine().get());
        EXPECT_FALSE(engine()->isRunning());
        EXPECT_TRUE(capture.messages().empty());
        // Undoes whichever switch arrange() turned off, so that each case is ignored for its own
        // reason alone.
        TWSettings::setEnableRouteChangeHandling(true);
        TWSettings::setEnableCategoryChangeHandling(true);
        TWManager::setShouldBeRunning(true);
    }
    // In the table a null sender stands for the manager's engine, so a change that really has no
    // sender is posted here.
    postConfigurationChange(nullptr);
    EXPECT_FALSE(engine()->isRunning());
    EXPECT_EQ(device->starts, 1);
}

TEST_F(Restart, ARunningEngineIsLeftAlone) {
    // This is the device's second start, so a count of 2 at the end means the change added none.
    engine()->start();
    TWSettings::setNotificationsEnabled(true);
    PostCounter posted(TWEngineRestartedAfterRouteChange());
    postRouteChange();
    EXPECT_EQ(posted.count, 0);
    EXPECT_EQ(device->starts, 2);
}

TEST_F(Restart, BackgroundAppWithoutBackgroundAudioIsNotRestarted) {
    platform::AppState::setApplicationState(platform::ApplicationState::Background);
    postRouteChange();
    postConfigurationChange(engine().get());
    EXPECT_FALSE(engine()->isRunning());
    EXPECT_EQ(logCount("engine not restarted after route change since app was not active and does not support "
                       "background audio"),
              1u);
    EXPECT_EQ(logCount("engine not restarted after configuration change since app was not active and does not "
                       "support background audio"),
              1u);
}

TEST_F(Restart, RefusedRestartIsLoggedAndReturnedFrom) {
    device->refuseStart = true;
    TWSettings::setNotificationsEnabled(true);
    PostCounter route(TWEngineRestartedAfterRouteChange());
    PostCounter configuration(TWEngineRestartedAfterConfigurationChange());

    // The refusal is logged and does not reach the poster. shouldBeRunning stays true, which is
    // what lets a later change try again.
    EXPECT_NO_THROW(postRouteChange());
    EXPECT_NO_THROW(postConfigurationChange(engine().get()));

    EXPECT_FALSE(engine()->isRunning());
    EXPECT_TRUE(TWManager::shouldBeRunning());
    EXPECT_EQ(logCount("error restarting engine after route change"), 1u);
    EXPECT_EQ(logCount("error restarting engine after configuration change"), 1u);
    EXPECT_EQ(route.count + configuration.count, 0);

    // The next change tries again.
    device->refuseStart = false;
    postRouteChange();
    EXPECT_TRUE(engine()->isRunning());
}

TEST_F(Restart, ChangesFromOtherThreadsRestartLaterOnTheMainQueue) {
    // join() returns once the post is over, so an engine that is still stopped shows that the
    // restart was queued and not run on the posting thread.
    std::thread([] { postRouteChange(); }).join();
    EXPECT_FALSE(engine()->isRunning());

    EXPECT_GE(platform::MainQueue::runPending(), 1u);
    EXPECT_TRUE(engine()->isRunning());

    engine()->stop();
    // Fetched on the test's thread, so the other thread only posts.
    const void* sender = engine().get();
    std::thread([sender] { postConfigurationChange(sender); }).join();
    EXPECT_FALSE(engine()->isRunning());
    platform::MainQueue::runPending();
    EXPECT_TRUE(engine()->isRunning());
}

TEST_F(Restart, ShutdownLeavesTheHandlersHarmless) {
    // After shutdown engine() yields a new engine, so the running check covers that one, while the
    // device's unchanged count covers the old one.
    TWManager::shutdown();
    postRouteChange();
    postConfigurationChange(engine().get());
    EXPECT_FALSE(engine()->isRunning());
    EXPECT_EQ(device->starts, 1);
}

TEST_F(Restart, SessionRouteChangesReachTheHandler) {
    // The session announces this change itself, and the restart shows only after the main queue
    // has run.
    platform::AudioSession::sharedInstance().setCurrentRoute(
        {.inputs = {}, .outputs = {{platform::SessionPort::Headphones, "Phones", "h"}}});
    EXPECT_FALSE(engine()->isRunning());
    platform::MainQueue::runPending();
    EXPECT_TRUE(engine()->isRunning());
}
