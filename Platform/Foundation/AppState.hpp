#pragma once
// The application's state, as the app shell reports it; restart handlers consult it.
// A headless process (tests, the plug-in host) is active unless told otherwise.
//
// The shell reports the transitions through resignActive() and becomeActive(), which set the
// state and post kApplicationWillResignActiveNotification / kApplicationDidBecomeActiveNotification
// on the process-wide centre (no sender, no user info) on the calling thread. On a desktop, losing
// window focus is not resign-active: the shell calls resignActive() only on an explicit suspend
// (the user asks the app to go quiet in the background), and becomeActive() when it resumes.

namespace platform {

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";

class AppState {
public:
    static ApplicationState applicationState();
    static void setApplicationState(ApplicationState state);

    /// Posts the will-resign-active notice, then sets the state to Inactive.
    static void resignActive();
    /// Sets the state to Active, then posts the did-become-active notice.
    static void becomeActive();
};

} // namespace platform
