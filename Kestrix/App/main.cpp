// The desktop app: the root screen in a 1024 × 768 window on the default audio device. Closing
// the window, Ctrl+Q, SIGINT and SIGTERM quit cleanly: the settings are stored once and the
// engine is stopped before the process exits with 0.

#include <QApplication>
#include <QFont>
#include <QKeySequence>
#include <QShortcut>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrix");
    QApplication::setFont(QFont(QString::fromStdString(platform::uiFontFamily("AvenirNext-Regular"))));
    platform::MainLoop::install();
    routeQuitSignals(app);

    auto* root = new ParentController();
    root->setAttribute(Qt::WA_DeleteOnClose, false);
    root->setWindowTitle("Kestrix");
    root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
    platform::DeviceInfo::setMainWindow(root);
    platform::AppLifecycle::install(root);
    auto* quitShortcut = new QShortcut(QKeySequence::Quit, root);
    QObject::connect(quitShortcut, &QShortcut::activated, &app, &QApplication::quit);
    QObject::connect(&app, &QApplication::aboutToQuit, root, [root] { root->prepareForQuit(); });

    root->loadViewIfNeeded();
    root->beginAppearance();
    root->show();
    root->endAppearance();

    const int status = QApplication::exec();
    root->prepareForQuit();
    delete root;
    return status;
}
