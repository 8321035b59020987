#pragma once
// The application's life on the desktop: termination, suspend and resume (platform::AppState),
// and the main window's resize, which the screens hear as a change of orientation.

#include <functional>

class QWidget;

namespace platform {

inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";

class AppLifecycle {
public:
    AppLifecycle() = delete;

    /// Posts the will-terminate notice on the process-wide centre when the Qt application is
    /// about to quit (once, however often called), the orientation notice whenever `mainWindow`
    /// changes size, and the background / foreground notices when it is minimised and shown again
    /// (the state follows: Background, then Active). Focus changes post nothing.
    static void install(QWidget* mainWindow);
    /// The user asked the app to go quiet in the background, and to come back.
    static void suspend();
    static void resume();
};

} // namespace platform
