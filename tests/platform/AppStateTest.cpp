/*
 * Checks that resigning and becoming active each post one notification on the default centre, in
 * that order and without sender or user info, by recording from inside the observers the
 * application state that holds during each post.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace app_state_test {

// Each notice with the state its observer saw.
struct Seen {
    std::string name;
    const void* sender;
    bool hadUserInfo;
    platform::ApplicationState stateDuringPost;
};

} // namespace app_state_test

TEST(AppStateNotices, ResignAndBecomeActivePostOnTheProcessCentreAroundTheStateChange) {
    using platform::AppState;
    using platform::ApplicationState;
    // Declared ahead of the observers because their callbacks append to it by reference.
    std::vector<app_state_test::Seen> seen;
    const auto center = platform::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name) {
        return center->addObserver(name, nullptr, [&seen](const platform::Notification& notification) {
            seen.push_back({notification.name, notification.sender, !notification.userInfo.empty(),
                            AppState::applicationState()});
        });
    };
    const auto resign = observe(platform::kApplicationWillResignActiveNotification);
    const auto become = observe(platform::kApplicationDidBecomeActiveNotification);

    // Starting from Active makes both orders visible: an observer seeing Active during the resign
    // shows the post came before the change, and one seeing Active during the activation shows it
    // came after.
    AppState::setApplicationState(ApplicationState::Active);
    AppState::resignActive();
    EXPECT_EQ(AppState::applicationState(), ApplicationState::Inactive);
    AppState::becomeActive();
    EXPECT_EQ(AppState::applicationState(), ApplicationState::Active);
    // The centre is shared by the process, so the observers must go before the vector they write
    // to does.
    center->removeObserver(resign);
    center->removeObserver(become);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, platform::kApplicationWillResignActiveNotification);
    EXPECT_EQ(seen[0].stateDuringPost, ApplicationState::Active); // "will": not yet inactive
    EXPECT_EQ(seen[1].name, platform::kApplicationDidBecomeActiveNotification);
    EXPECT_EQ(seen[1].stateDuringPost, ApplicationState::Active); // "did": already active
    for (const auto& notice : seen) {
        EXPECT_EQ(notice.sender, nullptr);
        EXPECT_FALSE(notice.hadUserInfo);
    }
}
