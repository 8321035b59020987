/*
 * Checks how a change of the shared AudioSession's route reaches observers of the route-change
 * notification. setCurrentRoute() only queues the notice; it is delivered when the test drains the
 * main queue, which the fixture binds to the test's own thread. The fixture's observer then
 * records sender, thread and reason, and the tests compare these with the routes they set. Each
 * test must therefore call runPending() before it reads the records.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"

using platform::AudioSession;
using platform::SessionPort;
using platform::SessionRoute;

namespace {

class SessionRouteChange : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::bindToCurrentThread();
        AudioSession::sharedInstance().reset();
        // Delivers whatever reset() may have queued before the observer exists, so the records
        // start empty.
        platform::MainQueue::runPending();
        token = platform::NotificationCenter::defaultCenter()->addObserver(
            platform::kSessionRouteChangeNotification, nullptr, [this](const platform::Notification& notification) {
                senders.push_back(notification.sender);
                onMainThread.push_back(platform::MainQueue::isMainThread());
                // A notice without a reason is recorded as nullopt rather than failing here. The
                // reason travels as a std::uint64_t, and any_cast throws for any other stored
                // type.
                const auto found = notification.userInfo.find(platform::kSessionRouteChangeReasonKey);
                reasons.push_back(found == notification.userInfo.end()
                                      ? std::nullopt
                                      : std::optional(std::any_cast<std::uint64_t>(found->second)));
            });
    }
    void TearDown() override {
        // The observer goes first because its lambda holds this; the notices drained below then no
        // longer reach the fixture.
        platform::NotificationCenter::defaultCenter()->removeObserver(token);
        AudioSession::sharedInstance().reset();
        platform::MainQueue::runPending();
    }

    platform::ObserverToken token;
    // The three vectors grow together, one entry per notice, so the same index in each refers to
    // the same notice.
    std::vector<const void*> senders;
    std::vector<bool> onMainThread;
    std::vector<std::optional<std::uint64_t>> reasons;
};

const SessionRoute kSpeaker{{}, {{SessionPort::BuiltInSpeaker, "Speaker", "speaker"}}};
const SessionRoute kHeadphones{{}, {{SessionPort::Headphones, "Headphones", "wired"}}};

} // namespace

TEST_F(SessionRouteChange, ANewRouteIsPostedFromTheMainQueueOnce) {
    auto& session = AudioSession::sharedInstance();
    session.setCurrentRoute(kSpeaker);
    EXPECT_TRUE(senders.empty()); // never inside the caller
    platform::MainQueue::runPending();
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], &session);
    EXPECT_TRUE(onMainThread[0]);

    session.setCurrentRoute(kSpeaker); // unchanged: nothing
    session.setCurrentRoute(kHeadphones);
    platform::MainQueue::runPending();
    // One notice for the speaker and one for the headphones; the repeated speaker route adds none.
    EXPECT_EQ(senders.size(), 2u);
    EXPECT_EQ(session.currentRoute(), kHeadphones);
}

// The reason a back end leaves out is worked out from the ports: an arrival wins over a departure.
TEST_F(SessionRouteChange, TheNoticeCarriesTheReasonGivenOrWorkedOutFromThePorts) {
    using platform::RouteChangeReason;
    auto& session = AudioSession::sharedInstance();
    const SessionPort line{SessionPort::LineIn, "in_1", "dev:in_1"};
    const SessionRoute speakerAndLine{{line}, kSpeaker.outputs};
    const SessionRoute headphonesAndLine{{line}, kHeadphones.outputs};
    // Each row is judged against the route of the row before it, so the order matters. In the
    // fourth, {speaker} becomes {line, headphones}: one port leaves and two arrive, and the
    // arrival decides, giving 1.
    const struct {
        SessionRoute route;
        std::optional<RouteChangeReason> given;
        std::uint64_t expected;
    } steps[] = {
        {kSpeaker, std::nullopt, 1},                                         // from no ports
        {speakerAndLine, std::nullopt, 1},                                    // an input added
        {kSpeaker, std::nullopt, 2},                                          // the input removed
        {headphonesAndLine, std::nullopt, 1},                                 // one gone, two new
        {SessionRoute{}, std::nullopt, 2},                                    // every port gone
        {kHeadphones, RouteChangeReason::CategoryChange, 3},                  // given: kept
        {kSpeaker, RouteChangeReason::OldDeviceUnavailable, 2},               // given over the ports
        {SessionRoute{{}, {kSpeaker.outputs[0], kHeadphones.outputs[0]}}, std::nullopt, 1}, // one more
    };
    for (const auto& step : steps) {
        session.setCurrentRoute(step.route, step.given);
        platform::MainQueue::runPending();
    }
    // A reason does not force a notice: the route equals the last row's, so the count must stay at
    // the table's eight.
    session.setCurrentRoute(steps[std::size(steps) - 1].route, RouteChangeReason::NewDeviceAvailable); // unchanged
    platform::MainQueue::runPending();
    ASSERT_EQ(reasons.size(), std::size(steps));
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reasons[i], std::optional(steps[i].expected));
        EXPECT_EQ(senders[i], &session);
    }
}
