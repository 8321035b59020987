#include <gtest/gtest.h>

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
        platform::MainQueue::runPending();
        token = platform::NotificationCenter::defaultCenter()->addObserver(
            platform::kSessionRouteChangeNotification, nullptr, [this](const platform::Notification& notification) {
                senders.push_back(notification.sender);
                onMainThread.push_back(platform::MainQueue::isMainThread());
            });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter()->removeObserver(token);
        AudioSession::sharedInstance().reset();
        platform::MainQueue::runPending();
    }

    platform::ObserverToken token;
    std::vector<const void*> senders;
    std::vector<bool> onMainThread;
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
    EXPECT_EQ(senders.size(), 2u);
    EXPECT_EQ(session.currentRoute(), kHeadphones);
}
