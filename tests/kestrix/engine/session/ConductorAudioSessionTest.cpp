// The conductor's audio session life cycle: the playback category, sleep and wake on the app-state
// notices, engine and clock restarts on route changes, and the interruption handler.

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace conductor_audio_session_test {

using platform::SessionCall;

// The session is one process-wide object, so a category, a refusal or a recorded call left by one
// test is still there for the next until it is reset or cleared.
platform::AudioSession& session() { return platform::AudioSession::sharedInstance(); }
bool engineRunning() { return TWManager::engine()->isRunning(); }

/// The session calls recorded since the last clear, as short text: "category:<category>/<options>",
/// "active:<0|1>/<options>".
std::vector<std::string> sessionCalls() {
    std::vector<std::string> calls;
    // Calls of other kinds are skipped, so an empty result means no category or activation call,
    // not that the session was left untouched. An activation without options becomes "active:1/0".
    for (const auto& call : session().calls()) {
        if (call.call == SessionCall::SetCategory)
            calls.push_back("category:" + call.category + "/" + std::to_string(call.options));
        else if (call.call == SessionCall::SetActive)
            calls.push_back(std::string("active:") + (call.flag ? "1" : "0") + "/" + std::to_string(call.options));
    }
    return calls;
}

const std::string kPlayback = platform::SessionCategory::Playback;

// Joins the parts in argument order, so an expected list can be written as phases such as engine
// stop, then engine start. An empty part adds nothing.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One conductor environment serves the whole suite, and SetUp brings it back to a known state:
// engine running, app active, no sleep, no sequencer, empty records. Tests that loop over a table
// call SetUp again for each row, so it has to work without a TearDown in between.
class ConductorAudioSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The transport clock a route change starts opens the null device, never a JACK client.
        device = new kxtest::ScopedEnvironment("KX_AUDIO_DEVICE", "null");
        // Read before the conductor sets its category below, since that call turns the setting on
        // and the old value has to come back at the end.
        savedPlaybackWhileMuted = TWSettings::playbackWhileMuted();
        env = new kxtest::ConductorEnvironment();
        // Runs before the measurement because it switches playback while muted on, and the
        // engine's start sets a session category. Measured earlier, engineStart could hold a
        // category that the starts inside the tests no longer use.
        conductor().setPlaybackAudioSessionCategory();
        // The session calls of the engine's own stop and start, measured here: the conductor's
        // calls are expected as these plus its own.
        TWManager::start();
        // The engine is running here, so the stop measured next is a real one; the start after it
        // is then measured from a stopped engine.
        session().clearCalls();
        TWManager::stop();
        engineStop = sessionCalls();
        // Without this second clear, engineStart would begin with the calls of the stop.
        session().clearCalls();
        TWManager::start();
        engineStart = sessionCalls();
        // Twice: the second registration replaces the first, so each notice is handled once.
        conductor().addAudioSessionObservers();
        // If both registrations stayed active, the route test would count two announcements per
        // notice where it expects one.
        conductor().addAudioSessionObservers();
    }
    // Undoes the set-up in reverse: the setting goes back while the environment exists, then the
    // environment goes, and the device variable is lifted last so that it covers the environment's
    // whole life.
    static void TearDownTestSuite() {
        TWSettings::setPlaybackWhileMuted(savedPlaybackWhileMuted); // while the private folders hold
        delete env;
        env = nullptr;
        delete device;
        device = nullptr;
    }

    // The reset comes first because it also lifts refusals: a refusal left by the row before would
    // make the engine's start below fail.
    void SetUp() override {
        session().reset();
        platform::AppState::setApplicationState(platform::ApplicationState::Active);
        conductor().backgroundAudioEnabled = false;
        conductor().isSleeping = false;
        conductor().sequencerAU.store(nullptr);
        TWManager::start();
        // Delivers what is still queued on the main queue before the two records are emptied;
        // cleared first, a late notice would count against the test.
        kxtest::ConductorEnvironment::pump();
        session().clearCalls();
        env->notifications.clear();
    }
    // Leaves no sequencer, refusal or inactive app state behind, and pumps last so that queued
    // notices arrive now and not in the next test.
    void TearDown() override {
        conductor().sequencerAU.store(nullptr);
        session().clearRefusals();
        platform::AppState::setApplicationState(platform::ApplicationState::Active);
        kxtest::ConductorEnvironment::pump();
    }

    // Valid only between SetUpTestSuite and TearDownTestSuite, as it dereferences env.
    static Conductor& conductor() { return *env->conductor; }
    static kxtest::NotificationRecorder& notifications() { return env->notifications; }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    static inline kxtest::ScopedEnvironment* device = nullptr;
    static inline bool savedPlaybackWhileMuted = false;
    // What one stop and one start of the engine record on the session, measured once and used as
    // building blocks of the expected lists.
    static inline std::vector<std::string> engineStop, engineStart;
};

} // namespace conductor_audio_session_test

namespace conductor_audio_session_test {

TEST_F(ConductorAudioSession, PlaybackCategoryIsSetAndTheFrameworkPlaysWhileMutedEvenWhenTheSessionRefuses) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "accepted");
        // The reset puts the category back to SoloAmbient, which is why the refused round is
        // expected to end there.
        session().reset();
        // Switched off first, so that finding it on afterwards proves the conductor's call did it,
        // even when the session refused.
        TWSettings::setPlaybackWhileMuted(false);
        if (refused) session().refuse(SessionCall::SetCategory, kxtest::kRefusal);
        EXPECT_NO_THROW(conductor().setPlaybackAudioSessionCategory());
        // A refused call is recorded too, so both rounds expect the same single entry.
        EXPECT_EQ(sessionCalls(), std::vector<std::string>{"category:" + kPlayback + "/0"});
        EXPECT_EQ(session().category(), refused ? platform::SessionCategory::SoloAmbient : kPlayback);
        EXPECT_TRUE(TWSettings::playbackWhileMuted());
    }
    // What the switch chooses: the framework's own category set-up picks playback from now on.
    session().reset();
    EXPECT_EQ(TWSettings::computedSessionCategory(), TWSettings::SessionCategory::playback);
}

// Driven by the shell's notices on the process-wide centre, as the app delivers them.
TEST_F(ConductorAudioSession, ResignActiveSleepsOnlyWithoutBackgroundAudioAndBecomeActiveWakesOnlyAfterASleep) {
    // Each row gives the calls and state after resigning, then the calls after becoming active.
    // Only the first row sleeps: the engine's stop calls come first, then "active:0/0".
    const struct {
        const char* name;
        bool backgroundAudio;
        bool resign; // else only become-active, without a sleep before it
        std::vector<std::string> resignCalls;
        bool runningAsleep;
        bool sleeping;
        std::vector<std::string> becomeCalls;
    } cases[] = {
        // Wake: the engine's start, the framework's playback set-up (category, then activation), activation.
        {"background audio off", false, true, joined({engineStop, {"active:0/0"}}), false, true,
         joined({engineStart, {"category:" + kPlayback + "/0", "active:1/0"}, {"active:1/0"}})},
        {"background audio on", true, true, {}, true, false, {}},
        {"become-active without a sleep", false, false, {}, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp once per test, so each further row has to ask for its fresh
        // state itself.
        SetUp();
        conductor().backgroundAudioEnabled = c.backgroundAudio;
        if (c.resign) platform::AppState::resignActive();
        EXPECT_EQ(sessionCalls(), c.resignCalls);
        EXPECT_EQ(engineRunning(), c.runningAsleep);
        EXPECT_EQ(conductor().isSleeping, c.sleeping);

        if (!c.resign) TWManager::stop(); // a stopped engine shows that nothing starts it
        // Drops the calls of the sleep, or of the stop just above, so that becomeCalls is compared
        // with the wake alone.
        session().clearCalls();
        // Taken after the optional stop: true for the background audio row, false for the row
        // without a sleep. Becoming active has to leave either value as it is.
        const bool runningBefore = engineRunning();
        platform::AppState::becomeActive();
        EXPECT_EQ(sessionCalls(), c.becomeCalls);
        EXPECT_EQ(engineRunning(), c.sleeping ? true : runningBefore);
        EXPECT_FALSE(conductor().isSleeping);
        if (c.sleeping) {
            EXPECT_TRUE(session().isActive());
        }
        // Sleeping and waking post no app notification.
        EXPECT_TRUE(notifications().all().empty());
    }
}

TEST_F(ConductorAudioSession, SleepAndWakeSwallowEngineAndSessionFailures) {
    session().refuse(SessionCall::SetActive, kxtest::kRefusal);
    session().refuse(SessionCall::SetCategory, kxtest::kRefusal);
    EXPECT_NO_THROW(conductor().sleepIfNeeded());
    // The flag goes up although the deactivation was refused; wakeIfNeeded relies on it to know
    // there is a sleep to end.
    EXPECT_TRUE(conductor().isSleeping);
    EXPECT_FALSE(engineRunning()); // the engine stopped before the session refused
    EXPECT_NO_THROW(conductor().wakeIfNeeded());
    // A failed wake still ends the sleep. With the flag down, a further become-active notice
    // starts nothing, as the row without a sleep in the test above shows.
    EXPECT_FALSE(conductor().isSleeping);
    EXPECT_FALSE(engineRunning()); // its start gave up at the refused category: the state is left so
}

// Reasons 1 and 2 arrive through the session's own notice (from the main queue); the others are
// posted as a platform would.
TEST_F(ConductorAudioSession, ADeviceArrivalOrDepartureRestartsTheEngineAndTheClockAndEveryReasonIsAnnounced) {
    const platform::SessionRoute speaker{{}, {{platform::SessionPort::BuiltInSpeaker, "Speaker", "speaker"}}};
    const platform::SessionRoute headphones{{}, {{platform::SessionPort::Headphones, "Headphones", "wired"}}};
    // Reasons 1 and 2 restart the engine, and 1 does so even with the sleep flag up; 3 and 99
    // restart nothing but are still announced.
    const struct {
        std::uint64_t reason;
        bool asleep;
        bool restarts;
    } cases[] = {{1, false, true}, {2, false, true}, {1, true, true}, {3, false, false}, {99, false, false}};
    // Flips after each use, so the three session notices go to headphones, speaker and headphones,
    // each a different route from the one before.
    bool toHeadphones = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reason) + (c.asleep ? " asleep" : ""));
        SetUp();
        // Only the flag is set, without a real sleep, so the engine is still running; the last
        // check of the loop shows that a restart leaves the flag alone.
        conductor().isSleeping = c.asleep;
        if (c.reason <= 2) {
            session().setCurrentRoute(toHeadphones ? headphones : speaker,
                                      static_cast<platform::RouteChangeReason>(c.reason));
            toHeadphones = !toHeadphones;
        } else {
            // The reason travels as a 64-bit unsigned value, the type the handler looks for; the
            // next test shows a string being turned down.
            platform::NotificationCenter::defaultCenter()->post(platform::kSessionRouteChangeNotification, &session(),
                                                                {{platform::kSessionRouteChangeReasonKey, c.reason}});
        }
        // The session's notice waits on the main queue, so without this the checks would run
        // before the handler.
        kxtest::ConductorEnvironment::pump();

        // The engine stops and starts before the clock's start makes its own session calls.
        const auto calls = sessionCalls();
        const auto restart = joined({engineStop, engineStart});
        if (c.restarts) {
            // Has to stop the test on failure: the next line steps restart.size() entries into
            // calls and would run past the end of a shorter list.
            ASSERT_GE(calls.size(), restart.size());
            // Compares the beginning only, because the clock's start may add calls of its own
            // after the restart.
            EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + std::ssize(restart)), restart);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_TRUE(engineRunning());
        EXPECT_EQ(conductor().sequencerAU.load() != nullptr, c.restarts);
        // Once: the clock's own device leaves the session's route alone, so no second notice follows.
        EXPECT_EQ(notifications().count(AppNotification::sequencerReboot), c.restarts ? 1u : 0u);
        const auto announced = notifications().named(AppNotification::audioRouteChange);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0].sender, &conductor());
        // The announcement does not pass the reason on to its listeners.
        EXPECT_TRUE(announced[0].userInfo.empty());
        EXPECT_EQ(conductor().isSleeping, c.asleep);
    }
}

TEST_F(ConductorAudioSession, ARouteNoticeWithoutAReasonAndTheEngineConfigurationNoticeOnlyPrint) {
    kxtest::ConsoleLines console;
    // The value 1 restarts the engine in the test above, so reading it from the wrong key or the
    // wrong notice would show up as session calls.
    const std::uint64_t kFarReason = 1;
    const struct {
        const char* name;
        platform::Notification notice;
        std::string expectedStart;
    } cases[] = {
        {"no user info", {platform::kSessionRouteChangeNotification, &session(), {}},
         "deboog: Got a ROUTE CHANGE but non-standard info "},
        {"reason of another type", {platform::kSessionRouteChangeNotification, &session(),
                                    {{platform::kSessionRouteChangeReasonKey, std::string("1")}}},
         "deboog: Got a ROUTE CHANGE but non-standard info "},
        {"reason under another key", {platform::kSessionRouteChangeNotification, &session(),
                                      {{"reason", kFarReason}}},
         "deboog: Got a ROUTE CHANGE but non-standard info "},
        {"engine configuration change", {platform::kEngineConfigurationChangeNotification, nullptr,
                                         {{platform::kSessionRouteChangeReasonKey, kFarReason}}},
         "deboog: Got a AVAudioEngineConfigurationChange - add a reset() here?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        console.clear();
        // Handed over directly and not posted, so the handler has run when the call returns.
        conductor().handleRouteChange(c.notice);
        const std::string printed = console.text();
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // check; the rest of the line is left open.
        EXPECT_EQ(printed.rfind(c.expectedStart, 0), 0u) << printed;
        if (c.notice.name == platform::kSessionRouteChangeNotification) {
            EXPECT_NE(printed.find(platform::kSessionRouteChangeNotification), std::string::npos) << printed;
        }
        // The first line break has to be the last character. For empty text both sides would be
        // npos, and it is the start check above that rules this out.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed; // one line
        EXPECT_TRUE(sessionCalls().empty());
        EXPECT_TRUE(engineRunning());
        EXPECT_EQ(conductor().sequencerAU.load(), nullptr);
        // Pumped before the check so that a queued announcement would be seen; these notices do
        // not even post audioRouteChange.
        kxtest::ConductorEnvironment::pump();
        EXPECT_TRUE(notifications().all().empty());
    }
}

TEST_F(ConductorAudioSession, InterruptionsStopAndStartTheEngineWhenHandedOverAndAreNotObserved) {
    kxtest::ConsoleLines console;
    // Nothing subscribes the handler: a platform interruption notice changes nothing.
    platform::NotificationCenter::defaultCenter()->post(
        "AVAudioSessionInterruptionNotification", &session(),
        {{platform::kSessionInterruptionTypeKey, static_cast<std::uint64_t>(platform::InterruptionType::Began)}});
    kxtest::ConductorEnvironment::pump();
    EXPECT_TRUE(engineRunning());
    EXPECT_TRUE(notifications().all().empty());

    // Type 1 is the beginning of an interruption and 0 its end. A null posted means that no
    // announcement is expected.
    const struct {
        const char* name;
        platform::UserInfo userInfo;
        bool refuseActivation;
        std::string line;
        const char* posted;
        bool running;
    } cases[] = {
        {"began", {{platform::kSessionInterruptionTypeKey, std::uint64_t{1}}}, false, "deboog: interrup began\n",
         AppNotification::audioInterruptionBegan, false},
        {"ended", {{platform::kSessionInterruptionTypeKey, std::uint64_t{0}}}, false, "deboog: interrup ended\n",
         AppNotification::audioInterruptionEnded, true},
        {"ended, engine start refused", {{platform::kSessionInterruptionTypeKey, std::uint64_t{0}}}, true,
         "deboog: interrup ended\n", AppNotification::audioInterruptionEnded, false},
        {"another type", {{platform::kSessionInterruptionTypeKey, std::uint64_t{7}}}, false, "deboog: type : 7\n",
         nullptr, true},
        {"no type", {{"other", 2}}, false, "deboog: Got an interruption but non-standard info [other: 2]\n", nullptr,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Chosen by the row's name, so both rows starting with "ended" begin from a stopped
        // engine; renaming a row can change its set-up.
        const bool endedCase = std::string(c.name).rfind("ended", 0) == 0;
        if (endedCase) TWManager::stop(); // the state an interruption leaves
        // Set after SetUp, whose reset would lift it again and whose engine start needs the
        // activation.
        if (c.refuseActivation) session().refuse(SessionCall::SetActive, kxtest::kRefusal);
        console.clear();
        EXPECT_NO_THROW(conductor().handleInterruption({"AVAudioSessionInterruptionNotification", &session(), c.userInfo}));
        EXPECT_EQ(console.text(), c.line);
        // With the activation refused the engine stays stopped, yet the end of the interruption is
        // still announced below.
        EXPECT_EQ(engineRunning(), c.running);
        // Read without a pump: the handler's announcement is already recorded when the handler
        // returns.
        const auto posts = notifications().all();
        if (c.posted == nullptr) {
            EXPECT_TRUE(posts.empty());
        } else {
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0].name, c.posted);
            EXPECT_EQ(posts[0].sender, &conductor());
            EXPECT_TRUE(posts[0].object.empty());
        }
    }
}

} // namespace conductor_audio_session_test
