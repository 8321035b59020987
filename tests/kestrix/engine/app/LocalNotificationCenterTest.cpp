/*
 * Checks the app's notification centre and its real-time queue against observers that record what
 * reaches them. The fixture makes the test thread the main thread and empties the queue around
 * each test. A test registers observers that append to its own vectors, then posts either straight
 * to the centre, which calls them on the posting thread, or through the real-time queue, which
 * holds entries until they are delivered. The centre under test is one shared object, so observers
 * have to be removed after each test and its drop count is read as a difference.
 */
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RenderGuard.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace local_notification_center_test {

using platform::Notification;
using platform::NotificationCenter;
using platform::ObserverToken;

// What an observer saw of one notification, and on which thread. The app's objects are uid texts.
struct Received {
    std::string name;
    // The address as the observer saw it. A real-time post hands over a copy of the text, so after
    // the callback this is compared but not read through.
    const void* object = nullptr;
    platform::UserInfo userInfo;
    std::thread::id thread;
    // Copied during the callback, while the sender can still be read. It is empty both for a null
    // sender and for an empty text; only the object field tells the two apart.
    std::string objectText;
};

// The sender arrives untyped, so the cast holds only while whatever is posted to an observer using
// this is null or a std::string. Posting another kind of object to such an observer would be
// undefined behaviour.
std::string objectTextOf(const Notification& notification)
{
    return notification.sender != nullptr ? *static_cast<const std::string*>(notification.sender) : std::string();
}

// The test thread is the main thread; the shared centre's real-time queue starts and ends empty.
class LocalNotificationCenterTest : public ::testing::Test {
protected:
    // Runs before the test registers anything, so blocks and entries left over from earlier are
    // used up here and do not show in the new test's vectors.
    void SetUp() override
    {
        platform::MainQueue::bindToCurrentThread();
        platform::MainQueue::setWakeHandler({});
        platform::MainQueue::runPending();
        local.deliverRealtimePosts();
    }
    void TearDown() override
    {
        // Observers go first: their lambdas refer to vectors local to the test body, which no
        // longer exist by now. Delivering the remaining entries before this loop would write into
        // dead objects.
        for (const auto& token : tokens) {
            local.center->removeObserver(token);
        }
        local.deliverRealtimePosts();
        // A block may queue another one while it runs, so this repeats until a pass finds nothing
        // to run.
        while (platform::MainQueue::runPending() > 0) {
        }
    }

    // The vector is held by reference and has to live until the last post of the test. The null
    // sender argument means no filtering by sender, so posts with any uid or none are recorded.
    void observe(const std::string& name, std::vector<Received>& into)
    {
        tokens.push_back(local.center->addObserver(name, nullptr, [&into](const Notification& notification) {
            into.push_back({notification.name, notification.sender, notification.userInfo, std::this_thread::get_id(),
                            objectTextOf(notification)});
        }));
    }

    // Posts from a thread of its own that is marked as rendering.
    template <typename Posts>
    void postFromRenderThread(Posts posts)
    {
        // Capturing by reference is fine here because the thread is joined before this function
        // returns.
        std::thread render([&] {
            const kxtest::RenderThread rendering;
            posts();
        });
        // The join also makes everything the posts wrote visible to the test thread. That is why
        // tests can fill plain ints and bools in the lambda and read them afterwards without
        // atomics.
        render.join();
    }

    // The same object in every test, so counters such as the dropped posts carry on from one test
    // to the next.
    LocalNotificationCenter& local = LocalNotificationCenter::shared();
    // Tokens of observers on the app's centre only. An observer put on the process-wide centre
    // must be removed by the test itself.
    std::vector<ObserverToken> tokens;
};

TEST_F(LocalNotificationCenterTest, NamesAndUserInfoKeysAreTheFixedTexts)
{
    // Each constant is paired with its literal text, so changing a text fails here even though
    // code using the constant would still compile.
    const std::pair<const char*, const char*> cases[] = {
        {AppNotification::keyPressedViaMIDI, "KeyPressedViaMIDI"},
        {AppNotification::keyReleasedViaMIDI, "KeyReleasedViaMIDI"},
        {AppNotification::allNotesOff, "AllNotesOff"},
        {AppNotification::updateDisplay, "UpdateDisplay"},
        {AppNotification::modWheelViaMIDI, "ModWheelViaMIDI"},
        {AppNotification::pitchBendViaMIDI, "PitchBendViaMIDI"},
        {AppNotification::presetLoaded, "PresetLoaded"},
        {AppNotification::midiKnobTouched, "MIDIKnobTouched"},
        {AppNotification::sequencerStopped, "SequencerStopped"},
        {AppNotification::sequencerBeatOn, "SequencerBeatOn"},
        {AppNotification::transportStarted, "TransportStarted"},
        {AppNotification::transportStopped, "TransportStopped"},
        {AppNotification::sequencerReboot, "SequencerReboot"},
        {AppNotification::lfoValueChanged, "LFOValueChanged"},
        {AppNotification::lfoConfigurationChanged, "LFOConfigurationChanged"},
        {AppNotification::recordingNoteStarted, "RecordingNoteStarted"},
        {AppNotification::audioInterruptionBegan, "AudioInterruptionBegan"},
        {AppNotification::audioInterruptionEnded, "AudioInterruptionEnded"},
        {AppNotification::audioRouteChange, "AudioRouteChange"},
        {AppUserInfoKey::key, "key"},
        {AppUserInfoKey::modwheel, "modwheel"},
        {AppUserInfoKey::pitchBend, "pitchBend"},
        {AppUserInfoKey::normalized, "normalized"},
        {AppUserInfoKey::param, "param"},
        {AppUserInfoKey::preset, "preset"},
        {AppUserInfoKey::displayText, "displayText"},
        {AppUserInfoKey::beatPosition, "beatPosition"},
    };
    for (const auto& [constant, text] : cases) {
        // Compares characters; a plain equality check on two char pointers would compare
        // addresses.
        EXPECT_STREQ(constant, text);
    }
}

TEST_F(LocalNotificationCenterTest, TheCentreIsPrivateAndOrdinaryPostsRunOnThePostingThread)
{
    EXPECT_EQ(&LocalNotificationCenter::shared(), &local);
    ASSERT_NE(local.center, nullptr);
    EXPECT_NE(local.center, NotificationCenter::defaultCenter());

    std::vector<Received> app;
    observe(AppNotification::presetLoaded, app);
    std::vector<Received> processWide;
    // Registered on the other centre, so it is not in the fixture's token list and is removed at
    // the end of the test.
    auto defaultToken = NotificationCenter::defaultCenter()->addObserver(
        AppNotification::presetLoaded, nullptr, [&](const Notification& n) { processWide.push_back({n.name, n.sender, {}, {}}); });

    NotificationCenter::defaultCenter()->post(AppNotification::presetLoaded);
    EXPECT_TRUE(app.empty()) << "a post on the process-wide centre reached an app observer";
    ASSERT_EQ(processWide.size(), 1u);

    // Synchronous on the posting thread, before the post returns.
    const std::string uid = "instrument";
    std::thread poster([&] { local.center->post(AppNotification::presetLoaded, &uid); });
    // Read before the join, because a joined std::thread returns the id that stands for no thread.
    const auto posterId = poster.get_id();
    poster.join();
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0].thread, posterId);
    // An ordinary post passes the sender's own address through, unlike a real-time post, which
    // delivers a copy.
    EXPECT_EQ(app[0].object, &uid);
    // Still one: the entry comes from the post made on the process-wide centre above.
    EXPECT_EQ(processWide.size(), 1u) << "an app post reached the process-wide centre";
    NotificationCenter::defaultCenter()->removeObserver(defaultToken);
}

// Observes every name on the process-wide centre while it lives.
class ProcessWideObserver {
public:
    // The vector must outlive this object, since the lambda keeps a reference to it. Declaring the
    // vector first ensures that, as locals are destroyed in reverse order.
    explicit ProcessWideObserver(std::vector<std::string>& names)
        : token_(NotificationCenter::defaultCenter()->addObserver(
              "", nullptr, [&names](const Notification& n) { names.push_back(n.name); }))
    {
    }
    ~ProcessWideObserver() { NotificationCenter::defaultCenter()->removeObserver(token_); }
    // A copy would hold the same token and remove the observer a second time.
    ProcessWideObserver(const ProcessWideObserver&) = delete;
    ProcessWideObserver& operator=(const ProcessWideObserver&) = delete;

private:
    ObserverToken token_;
};

// No name crosses between the two centres, in either direction, for ordinary and real-time posts.
TEST_F(LocalNotificationCenterTest, TheProcessWideCentreAndTheAppsCentreShareNoPosts)
{
    std::vector<Received> app;
    observe("", app);
    std::vector<std::string> processWide;
    const ProcessWideObserver processWideObserver(processWide);

    const std::string uid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    // Twenty names: the nineteen notification constants and one parameter key, which also serves
    // as a notification name.
    const std::string names[] = {
        AppNotification::keyPressedViaMIDI,   AppNotification::keyReleasedViaMIDI,
        AppNotification::allNotesOff,         AppNotification::updateDisplay,
        AppNotification::modWheelViaMIDI,     AppNotification::pitchBendViaMIDI,
        AppNotification::presetLoaded,        AppNotification::midiKnobTouched,
        AppNotification::sequencerStopped,    AppNotification::sequencerBeatOn,
        AppNotification::transportStarted,    AppNotification::transportStopped,
        AppNotification::sequencerReboot,     AppNotification::lfoValueChanged,
        AppNotification::lfoConfigurationChanged, AppNotification::recordingNoteStarted,
        AppNotification::audioInterruptionBegan,  AppNotification::audioInterruptionEnded,
        AppNotification::audioRouteChange,    std::string(BaseParameter(BaseParameter::cutoff).key()),
    };
    for (const auto& name : names) {
        NotificationCenter::defaultCenter()->post(name, &uid);
    }
    EXPECT_TRUE(app.empty()) << "a post on the process-wide centre reached an app observer";
    EXPECT_EQ(processWide.size(), std::size(names));

    processWide.clear();
    postFromRenderThread([&] {
        for (const auto& name : names) {
            EXPECT_TRUE(local.postRealtime({name, &uid, {}, {}, {}, {}}));
        }
    });
    EXPECT_EQ(local.deliverRealtimePosts(), std::size(names));
    for (const auto& name : names) {
        local.center->post(name, &uid);
    }
    // Twenty real-time entries and twenty ordinary posts make forty.
    EXPECT_EQ(app.size(), 2 * std::size(names));
    EXPECT_TRUE(processWide.empty()) << "an app post reached the process-wide centre";
}

TEST_F(LocalNotificationCenterTest, RealtimePostsArriveInOrderOnTheMainQueueWithTheirUserInfo)
{
    // Set up before the delivery starts, so that its interval runs on virtual time and passes when
    // the clock is advanced, without any waiting.
    const platform::VirtualTimeScope virtualTime;
    std::vector<Received> received;
    observe("", received);
    const std::string uid = "instrument-1";
    // Delivery goes on for as long as this handle lives; resetting it further down stops it.
    auto delivery = local.startRealtimeDelivery();

    postFromRenderThread([&] {
        // The fields are positional: name, object, key, beat position, normalized value,
        // parameter. Here only the beat position 3 is filled in.
        EXPECT_TRUE(local.postRealtime({AppNotification::sequencerBeatOn, &uid, {}, 3, {}, {}}));
        EXPECT_TRUE(local.postRealtime({AppNotification::recordingNoteStarted, &uid, {}, {}, {}, {}}));
        EXPECT_TRUE(local.postRealtime({AppNotification::lfoValueChanged, &uid, {}, {}, 0.25f, BaseParameter::cutoff}));
        EXPECT_TRUE(local.postRealtime({AppNotification::keyPressedViaMIDI, nullptr, std::uint8_t{127}, {}, {}, {}}));
        EXPECT_TRUE(local.postRealtime({AppNotification::sequencerStopped, &uid, {}, {}, {}, {}}));
    });
    EXPECT_TRUE(received.empty()) << "delivered before the main queue ran";

    // One interval is enough for all five entries, which arrive during this call on the test
    // thread.
    platform::Clock::advance(LocalNotificationCenter::realtimeDeliveryInterval);
    ASSERT_EQ(received.size(), 5u);
    const char* const names[] = {"SequencerBeatOn", "RecordingNoteStarted", "LFOValueChanged", "KeyPressedViaMIDI",
                                 "SequencerStopped"};
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].name, names[i]);
        EXPECT_EQ(received[i].thread, std::this_thread::get_id());
    }
    // Not compared with the address of uid, because what arrives is a copy with the same text.
    EXPECT_NE(received[0].object, nullptr);
    EXPECT_EQ(received[0].objectText, uid);
    EXPECT_EQ(received[3].object, nullptr);
    // Only fields that were filled become user info entries: the beat post has one, the LFO post
    // has two, and the two posts without values have none.
    ASSERT_EQ(received[0].userInfo.size(), 1u);
    // any_cast throws unless the stored type matches exactly, so these lines check the type of
    // each value as well as the value.
    EXPECT_EQ(std::any_cast<int>(received[0].userInfo.at("beatPosition")), 3);
    EXPECT_TRUE(received[1].userInfo.empty());
    EXPECT_TRUE(received[4].userInfo.empty());
    ASSERT_EQ(received[2].userInfo.size(), 2u);
    EXPECT_EQ(std::any_cast<float>(received[2].userInfo.at("normalized")), 0.25f);
    EXPECT_EQ(std::any_cast<BaseParameter>(received[2].userInfo.at("param")), BaseParameter::cutoff);
    ASSERT_EQ(received[3].userInfo.size(), 1u);
    EXPECT_EQ(std::any_cast<std::uint8_t>(received[3].userInfo.at("key")), 127);

    // Once the delivery is gone, entries wait for an explicit delivery.
    delivery.reset();
    postFromRenderThread([&] { local.postRealtime({AppNotification::sequencerStopped, &uid, {}, {}, {}, {}}); });
    platform::Clock::advance(1.0);
    EXPECT_EQ(received.size(), 5u);
    EXPECT_EQ(local.deliverRealtimePosts(), 1u);
    EXPECT_EQ(received.size(), 6u);
}

// The uid text is copied when posted: an instrument gone before the delivery leaves its uid
// readable, and two instruments posting the same name are told apart by the text alone.
TEST_F(LocalNotificationCenterTest, RealtimeObjectsAreCopiesOfTheInstrumentsUid)
{
    // Held by pointer so it can be destroyed between the post and the delivery.
    auto gone = std::make_unique<std::string>("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    const std::string bound = "9B2C1A70-5E1D-4F3A-8C2B-7D0E6F4A1B9C";
    const std::string empty;
    const std::string longest(LocalNotificationCenter::maxRealtimeObjectLength, 'u');
    const std::string tooLong(LocalNotificationCenter::maxRealtimeObjectLength + 1, 'u');

    std::vector<Received> received;
    observe(AppNotification::lfoValueChanged, received);
    std::vector<float> boundReceived; // a receiver bound to one instrument, comparing texts
    // All instruments post under one name, so a receiver interested in one of them compares the
    // text and must allow for a null sender.
    tokens.push_back(local.center->addObserver(AppNotification::lfoValueChanged, nullptr, [&](const Notification& n) {
        if (n.sender != nullptr && *static_cast<const std::string*>(n.sender) == bound) {
            boundReceived.push_back(std::any_cast<float>(n.userInfo.at("normalized")));
        }
    }));

    const std::uint64_t droppedBefore = local.droppedRealtimePosts();
    postFromRenderThread([&] {
        const auto post = [&](const std::string* object, float value) {
            return local.postRealtime({AppNotification::lfoValueChanged, object, {}, {}, value, BaseParameter::cutoff});
        };
        EXPECT_TRUE(post(gone.get(), 0.1f));
        EXPECT_TRUE(post(&bound, 0.2f));
        EXPECT_TRUE(post(&empty, 0.3f));
        EXPECT_TRUE(post(&longest, 0.4f));
        // One character over the limit is refused and counted as dropped; the text is not cut
        // short to fit.
        EXPECT_FALSE(post(&tooLong, 0.5f));
        EXPECT_TRUE(post(nullptr, 0.6f));
    });
    gone.reset();
    EXPECT_EQ(local.droppedRealtimePosts() - droppedBefore, 1u);

    // Six posts less the refused one.
    EXPECT_EQ(local.deliverRealtimePosts(), 5u);
    struct Expected {
        bool hasObject;
        std::string text;
        float normalized;
    };
    // In posting order, with 0.5 absent. The third and fifth entries have the same text but differ
    // in whether there is an object at all.
    const Expected expected[] = {{true, "3F2504E0-4F89-11D3-9A0C-0305E82C3301", 0.1f},
                                 {true, bound, 0.2f},
                                 {true, "", 0.3f},
                                 {true, longest, 0.4f},
                                 {false, "", 0.6f}};
    ASSERT_EQ(received.size(), std::size(expected));
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].object != nullptr, expected[i].hasObject) << i;
        EXPECT_EQ(received[i].objectText, expected[i].text) << i;
        EXPECT_EQ(std::any_cast<float>(received[i].userInfo.at("normalized")), expected[i].normalized) << i;
    }
    EXPECT_EQ(boundReceived, std::vector<float>{0.2f});
}

TEST_F(LocalNotificationCenterTest, UnusableDeliveryIntervalsFallBackToTheDefault)
{
    const platform::VirtualTimeScope virtualTime;
    std::vector<Received> received;
    observe(AppNotification::sequencerStopped, received);
    const double intervals[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), -1.0, 0.0, -0.0};
    std::size_t expected = 0;
    for (const double interval : intervals) {
        // Destroyed at the end of each pass, so only one delivery runs at a time and each interval
        // is tried on its own.
        const auto delivery = local.startRealtimeDelivery(interval);
        local.postRealtime({AppNotification::sequencerStopped, nullptr, {}, {}, {}, {}});
        platform::Clock::advance(LocalNotificationCenter::realtimeDeliveryInterval);
        // The count grows by exactly one per pass: an entry that never came, or came twice, would
        // both show.
        EXPECT_EQ(received.size(), ++expected) << "interval " << interval;
    }
}

TEST_F(LocalNotificationCenterTest, AFullQueueOrAnOverlongNameDropsAndCounts)
{
    std::vector<Received> received;
    observe(AppNotification::sequencerBeatOn, received);
    constexpr int capacity = static_cast<int>(LocalNotificationCenter::realtimeCapacity);
    constexpr int extra = 5;
    const std::uint64_t droppedBefore = local.droppedRealtimePosts();
    const std::string longest(LocalNotificationCenter::maxRealtimeNameLength, 'n');
    const std::string tooLong(LocalNotificationCenter::maxRealtimeNameLength + 1, 'n');

    int accepted = 0;
    // Starts as true so that the false expected below can only come from the call.
    bool overlongAccepted = true;
    postFromRenderThread([&] {
        for (int i = 0; i < capacity + extra; ++i) {
            // The beat position numbers the posts, which lets the delivered order be checked
            // below.
            accepted += local.postRealtime({AppNotification::sequencerBeatOn, nullptr, {}, i, {}, {}}) ? 1 : 0;
        }
        overlongAccepted = local.postRealtime({tooLong, nullptr, {}, {}, {}, {}});
    });
    EXPECT_EQ(accepted, capacity);
    EXPECT_FALSE(overlongAccepted);
    // Five posts beyond the capacity and the one with the overlong name make six.
    EXPECT_EQ(local.droppedRealtimePosts() - droppedBefore, static_cast<std::uint64_t>(extra + 1));

    EXPECT_EQ(local.deliverRealtimePosts(), LocalNotificationCenter::realtimeCapacity);
    ASSERT_EQ(received.size(), LocalNotificationCenter::realtimeCapacity);
    for (int i = 0; i < capacity; ++i) {
        // Positions 0 to capacity − 1 arrive, so a full queue keeps its oldest entries and turns
        // new ones away.
        ASSERT_EQ(std::any_cast<int>(received[static_cast<std::size_t>(i)].userInfo.at("beatPosition")), i);
    }

    // Room again; a name of the longest length passes whole, and so does an empty entry.
    std::vector<Received> longNamed;
    observe(longest, longNamed);
    std::vector<Received> all;
    observe("", all);
    postFromRenderThread([&] {
        EXPECT_TRUE(local.postRealtime({longest, nullptr, {}, {}, {}, {}}));
        EXPECT_TRUE(local.postRealtime(RealtimeNotification{}));
    });
    EXPECT_EQ(local.deliverRealtimePosts(), 2u);
    ASSERT_EQ(longNamed.size(), 1u);
    EXPECT_EQ(longNamed[0].name, longest);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name, "");
    EXPECT_TRUE(all[1].userInfo.empty());
}

TEST_F(LocalNotificationCenterTest, ObserversThatPostAgainCannotKeepADeliveryRunning)
{
    int deliveries = 0;
    // Each delivered entry queues one more, so a delivery that ran until the queue was empty would
    // never return.
    tokens.push_back(local.center->addObserver(AppNotification::lfoValueChanged, nullptr, [&](const Notification&) {
        ++deliveries;
        local.postRealtime({AppNotification::lfoValueChanged, nullptr, {}, {}, 0.5f, BaseParameter::layerMix});
    }));
    local.postRealtime({AppNotification::lfoValueChanged, nullptr, {}, {}, 0.5f, BaseParameter::layerMix});

    // The delivery stops after as many entries as the queue can hold. One entry to begin with,
    // plus one per delivery, less those delivered, leaves exactly one waiting.
    EXPECT_EQ(local.deliverRealtimePosts(), LocalNotificationCenter::realtimeCapacity);
    EXPECT_EQ(deliveries, static_cast<int>(LocalNotificationCenter::realtimeCapacity));
    // With the observer gone the last entry is not posted again, and the next delivery empties the
    // queue.
    local.center->removeObserver(tokens.back());
    EXPECT_EQ(local.deliverRealtimePosts(), 1u);
}

} // namespace local_notification_center_test
