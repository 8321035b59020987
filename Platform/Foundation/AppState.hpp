#pragma once
// The application's state, as the app shell reports it; restart handlers consult it.
// A headless process (tests, the plug-in host) is active unless told otherwise.

namespace platform {

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

class AppState {
public:
    static ApplicationState applicationState();
    static void setApplicationState(ApplicationState state);
};

} // namespace platform
