// The desktop app: the root screen in a 1024 × 768 window (smaller where the screen is) on the
// default audio device. Closing the window, Ctrl+Q, SIGINT and SIGTERM quit cleanly: the settings
// are stored once and the engine is stopped before the process exits with 0.
//
// `kestrix [<link>]`: one instance runs per user. A later start hands its link to the running one
// over the runtime folder's socket and exits 0 (1 when that instance refuses it); without a link
// it only says so. The first start opens its own link once the window shows.

#include <QApplication>
#include <QFont>
#include <QKeySequence>
#include <QShortcut>
#include <QSocketNotifier>
#include <QString>

#include <csignal>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "Kestrix/Presets/AppInfo.hpp"
#include "Kestrix/UI/ViewControllers/Parent/AppDelegate.hpp"
#include "Kestrix/UI/ViewControllers/Parent/AppInstanceLink.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Platform/UI/AppLifecycle.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/MainLoop.hpp"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber) {
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

/// SIGINT and SIGTERM reach the event loop through a pipe and quit the application there.
void routeQuitSignals(QApplication& app) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

/// The first argument that is not an option (Qt's own are taken out by then).
std::string linkArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith('-')) return arguments[i].toStdString();
    return {};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrix");
    QApplication::setApplicationVersion(QString::fromLatin1(kestrix::releaseVersion()));
    kestrix::installAppInfo();
    QApplication::setFont(QFont(QString::fromStdString(platform::uiFontFamily("AvenirNext-Regular"))));
    platform::MainLoop::install();
    const std::string link = linkArgument(QApplication::arguments());

    AppDelegate delegate;
    std::unique_ptr<AppInstanceLink> instance;
    if (const auto folder = AppInstanceLink::runtimeFolder(); !folder.empty()) {
        AppInstanceLink::Claim claim = AppInstanceLink::Claim::failed;
        instance = AppInstanceLink::listen(
            folder, [&delegate](const std::string& url) { delegate.openURL(url); }, claim);
        if (claim == AppInstanceLink::Claim::otherInstance) {
            if (link.empty()) {
                std::fputs("Kestrix is already running.\n", stderr);
                return 0;
            }
            if (AppInstanceLink::handOver(folder, link)) return 0;
            std::fputs("The running Kestrix did not take the link.\n", stderr);
            return 1;
        }
    }
    routeQuitSignals(app);

    delegate.didFinishLaunching();
    auto* root = delegate.rootController();
    // The window draws the root's 1024 × 768 layout scaled to its height, as large as the
    // screen's free area allows.
    auto* window = new ParentWindow(root);
    window->setWindowTitle("Kestrix");
    window->fitToScreen();
    platform::DeviceInfo::setMainWindow(root);
    platform::AppLifecycle::install(window);
    auto* quitShortcut = new QShortcut(QKeySequence::Quit, window);
    QObject::connect(quitShortcut, &QShortcut::activated, &app, &QApplication::quit);
    QObject::connect(&app, &QApplication::aboutToQuit, root, [&delegate] { delegate.applicationWillTerminate(); });

    root->loadViewIfNeeded();
    root->beginAppearance();
    window->show();
    root->endAppearance();
    delegate.applicationDidBecomeActive();
    if (!link.empty()) delegate.openURL(link);

    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    instance.reset();
    delete window; // and the root with it
    return status;
}
