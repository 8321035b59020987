/*
 * Translates Qt's quit signal and window events into the platform's notices and application state.
 * install connects the quit signal and attaches an event filter to the window; from then on the
 * filter works by itself, comparing the window's minimised state with the one it last saw. suspend
 * and resume change the state directly and do not touch that memory.
 */
#include "Platform/UI/AppLifecycle.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace platform {

namespace {

// A child of the window it watches, so it is destroyed along with it.
class WindowWatcher : public QObject {
public:
    explicit WindowWatcher(QWidget* window) : QObject(window), minimized_(window->isMinimized()) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent()) return false;
        if (event->type() == QEvent::Resize) {
            NotificationCenter::defaultCenter()->post(kDeviceOrientationDidChangeNotification);
        } else if (event->type() == QEvent::WindowStateChange) {
            const bool minimized = static_cast<QWidget*>(watched)->isMinimized();
            // State changes that leave the minimised flag as it was, such as maximising, match
            // neither branch. Going down, the state is Background before the notice is posted;
            // coming back, the notice is posted before the state becomes Active, so observers can
            // tell the two apart.
            if (minimized && !minimized_) {
                AppState::setApplicationState(ApplicationState::Background);
                NotificationCenter::defaultCenter()->post(kApplicationDidEnterBackgroundNotification);
            } else if (!minimized && minimized_) {
                NotificationCenter::defaultCenter()->post(kApplicationWillEnterForegroundNotification);
                AppState::setApplicationState(ApplicationState::Active);
            }
            minimized_ = minimized;
        }
        return false;
    }

private:
    bool minimized_;
};

} // namespace

void AppLifecycle::install(QWidget* mainWindow) {
    static bool quitWatched = false;
    if (QCoreApplication* application = QCoreApplication::instance(); application != nullptr && !quitWatched) {
        quitWatched = true;
        QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                         [] { NotificationCenter::defaultCenter()->post(kApplicationWillTerminateNotification); });
    }
    // Each call adds another watcher, so pass a window once or its notices are posted twice.
    if (mainWindow != nullptr) new WindowWatcher(mainWindow);
}

void AppLifecycle::suspend() {
    AppState::resignActive();
    AppState::setApplicationState(ApplicationState::Background);
}

void AppLifecycle::resume() { AppState::becomeActive(); }

} // namespace platform
