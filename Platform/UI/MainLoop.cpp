#include "Platform/UI/MainLoop.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <cstdint>

#include "Platform/Foundation/DispatchQueue.hpp"

namespace platform {

namespace {

// Posting threads wake the loop through an eventfd the application's thread watches, so they never
// call into Qt (whose event lists belong to that thread). Made once, kept for the process.
int wakeFd() {
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void pumpIfMain() {
    // A wake still pending once the main queue went to another thread does nothing.
    if (MainQueue::isMainThread()) MainQueue::runPending();
}

// Watches the eventfd on the thread that installed the loop; a child of the application, so it
// ends with it.
bool watchOnThisThread(QCoreApplication* application, int fd) {
    static QPointer<QSocketNotifier> notifier;
    if (notifier && notifier->thread() == QThread::currentThread()) return true;
    if (application->thread() != QThread::currentThread()) return false;
    if (notifier) notifier->deleteLater();
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, application);
    QObject::connect(notifier.data(), &QSocketNotifier::activated, [fd] {
        std::uint64_t wakes = 0;
        (void)!::read(fd, &wakes, sizeof wakes);
        pumpIfMain();
    });
    return true;
}

} // namespace

void MainLoop::install() {
    MainQueue::bindToCurrentThread();
    QCoreApplication* application = QCoreApplication::instance();
    const int fd = wakeFd();
    if (application != nullptr && fd >= 0 && watchOnThisThread(application, fd)) {
        MainQueue::setWakeHandler([fd] {
            const std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        });
        return;
    }
    MainQueue::setWakeHandler([] {
        // Called on the posting thread; the pump runs on the application's thread.
        if (QCoreApplication* current = QCoreApplication::instance())
            QMetaObject::invokeMethod(current, pumpIfMain, Qt::QueuedConnection);
    });
}

} // namespace platform
