#include "Platform/UI/MainLoop.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "Platform/Foundation/DispatchQueue.hpp"

namespace platform {

void MainLoop::install() {
    MainQueue::bindToCurrentThread();
    MainQueue::setWakeHandler([] {
        // Called on the posting thread; the pump runs on the application's thread.
        if (QCoreApplication* application = QCoreApplication::instance()) {
            // A wake still queued once the main queue went to another thread does nothing.
            QMetaObject::invokeMethod(
                application, [] { if (MainQueue::isMainThread()) MainQueue::runPending(); }, Qt::QueuedConnection);
        }
    });
}

} // namespace platform
