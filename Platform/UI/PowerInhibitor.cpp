/*
 * Holds the desktop's screensaver inhibit over the session bus by means of the cookie the service
 * hands back. inhibit stores that cookie, release trades it in, and the destructor calls release,
 * so cookie_ is the whole state. Both methods look up the bus and the interface afresh.
 */
#include "Platform/UI/PowerInhibitor.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
/// A missing service must not stall the screen.
constexpr int kTimeoutMs = 2000;

} // namespace

DBusPowerInhibitor::~DBusPowerInhibitor() { release(); }

bool DBusPowerInhibitor::inhibit(const std::string& reason) {
    if (cookie_) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface service(kService, kPath, kInterface, bus);
    if (!service.isValid()) return false;
    service.setTimeout(kTimeoutMs);
    const QString application =
        QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Kestrix") : QCoreApplication::applicationName();
    const QDBusReply<std::uint32_t> reply =
        service.call(QStringLiteral("Inhibit"), application, QString::fromStdString(reason));
    // On a failed reply cookie_ stays empty, so a later call asks again.
    if (!reply.isValid()) return false;
    cookie_ = reply.value();
    return true;
}

void DBusPowerInhibitor::release() {
    if (!cookie_) return;
    const std::uint32_t cookie = *cookie_;
    // Cleared before the bus is checked, so the object counts as not holding even when the service
    // can't be reached.
    cookie_.reset();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusInterface service(kService, kPath, kInterface, bus);
    if (!service.isValid()) return;
    service.setTimeout(kTimeoutMs);
    service.call(QDBus::NoBlock, QStringLiteral("UnInhibit"), cookie);
}

} // namespace platform
