#include "Platform/UI/AppLifecycle.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace platform {

namespace {

class ResizeWatcher : public QObject {
public:
    explicit ResizeWatcher(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parent()) {
            NotificationCenter::defaultCenter()->post(kDeviceOrientationDidChangeNotification);
        }
        return false;
    }
};

} // namespace

void AppLifecycle::install(QWidget* mainWindow) {
    static bool quitWatched = false;
    if (QCoreApplication* application = QCoreApplication::instance(); application != nullptr && !quitWatched) {
        quitWatched = true;
        QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                         [] { NotificationCenter::defaultCenter()->post(kApplicationWillTerminateNotification); });
    }
    if (mainWindow != nullptr) new ResizeWatcher(mainWindow);
}

void AppLifecycle::suspend() {
    AppState::resignActive();
    AppState::setApplicationState(ApplicationState::Background);
}

void AppLifecycle::resume() { AppState::becomeActive(); }

} // namespace platform
