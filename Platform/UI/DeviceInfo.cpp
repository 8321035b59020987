/*
 * Answers idiom and size queries from two function-local statics: an injected override, which wins
 * as a whole while it is set, and a guarded pointer to the main window. The size is read afresh on
 * each call, so it follows resizing.
 */
#include "Platform/UI/DeviceInfo.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace platform {

namespace {

struct Injected {
    InterfaceIdiom idiom;
    double width;
    double height;
};

std::optional<Injected>& injected() {
    static std::optional<Injected> value;
    return value;
}

QPointer<QWidget>& mainWindow() {
    static QPointer<QWidget> window;
    return window;
}

// QPointer turns null when the window is destroyed, so the size then falls back to the primary
// screen, and without one to 1024 × 768.
QSizeF currentSize() {
    if (!mainWindow().isNull()) return mainWindow()->size();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableSize();
    return QSizeF(1024, 768);
}

} // namespace

InterfaceIdiom DeviceInfo::idiom() { return injected() ? injected()->idiom : InterfaceIdiom::Pad; }

double DeviceInfo::screenWidth() { return injected() ? injected()->width : currentSize().width(); }

double DeviceInfo::screenHeight() { return injected() ? injected()->height : currentSize().height(); }

void DeviceInfo::setMainWindow(QWidget* window) { mainWindow() = window; }

void DeviceInfo::inject(InterfaceIdiom idiom, double width, double height) { injected() = Injected{idiom, width, height}; }

void DeviceInfo::clearInjection() { injected().reset(); }

} // namespace platform
