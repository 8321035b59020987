#pragma once
// The desktop app's life, as the platform drives it: launching (the root screen made as the
// window when there is none, the analytics stand-in started), becoming active (once, at launch:
// on the desktop a focus change is neither resign- nor become-active), resigning (nothing),
// termination (the root's quit path, or the temporary folder emptied without a root) and the
// app's own links (AppURLHandler over the root screen found through `window` each time).
//
// Analytics: there is no analytics or crash-report service. `AnalyticsLog` stands in for the
// client: starting it checks the application secret's form and writes one local log line naming
// the services; nothing is sent anywhere and the secret is never written out.
//
// Threads: main thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QWidget>

class AnalyticsLog {
public:
    /// The application secret, a build setting (KESTRIX_ANALYTICS_SECRET).
    static std::string_view applicationSecret();
    /// True for 36 characters in the 8-4-4-4-12 hexadecimal form.
    static bool isWellFormedSecret(std::string_view secret);

    /// Logs that the client started with `services`; a malformed secret is refused (and logged).
    static bool start(std::string_view secret, const std::vector<std::string>& services);
    /// Whether `start` has taken a secret in this process.
    static bool isStarted();
};

class ParentController;

class AppDelegate {
public:
    /// The app's window; the root screen when it is one.
    QPointer<QWidget> window;

    /// Makes the root screen as the window when there is none, then starts the analytics stand-in.
    /// Always true.
    bool didFinishLaunching();
    /// The transport clock rebuilt and started unless background audio kept it running.
    void applicationDidBecomeActive();
    void applicationWillResignActive() {}
    /// The root's quit path (settings stored once, engine stopped, temporary folder emptied), or
    /// only the temporary folder emptied without a root.
    void applicationWillTerminate();
    /// Whether the link was taken (see AppURLHandler).
    bool openURL(std::string_view url);

    /// `window` as the root screen; null when it is none.
    ParentController* rootController() const;
};
