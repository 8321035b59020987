/*
 * Turns the names the screens use into Qt fonts through one small table, with the sans family as
 * fallback. uiFont is the common path: it makes sure the built-in display face is registered,
 * looks up the family and sets the size.
 */
#include "Platform/UI/Fonts.hpp"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "Platform/UI/DotMatrixFont.hpp"

namespace platform {

namespace {

constexpr const char* kSans = "DejaVu Sans";

constexpr std::array<std::pair<std::string_view, const char*>, 3> kFonts{{
    {"AvenirNext-Regular", kSans},
    {"AvenirNextCondensed-Regular", "DejaVu Sans Condensed"},
    {"lcd-hd44780u-a02", dotmatrix::kFamily},
}};

/// Adds the project's own display face to the application's fonts once there is an application.
void registerOwnFaces() {
    static std::atomic<bool> registered{false};
    static std::mutex lock;
    // Without a QGuiApplication the flag stays unset, so a later call tries again. Once
    // registered, this check avoids the lock.
    if (registered.load(std::memory_order_acquire) || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    const std::lock_guard<std::mutex> guard(lock);
    // Another thread may have registered the face while this one waited for the lock.
    if (registered.load(std::memory_order_relaxed)) return;
    QFontDatabase::addApplicationFontFromData(dotmatrix::fontData());
    registered.store(true, std::memory_order_release);
}

} // namespace

bool isKnownUIFont(std::string_view name) {
    for (const auto& [known, family] : kFonts) {
        if (known == name) return true;
    }
    return false;
}

std::string uiFontFamily(std::string_view name) {
    for (const auto& [known, family] : kFonts) {
        if (known == name) return family;
    }
    return kSans;
}

// Registration comes first so that the display family can be found when Qt resolves the font.
// Sizes round to whole pixels, 13.5 to 14, and stop at 4096.
QFont uiFont(std::string_view name, double pointSize) {
    registerOwnFaces();
    QFont font(QString::fromStdString(uiFontFamily(name)));
    // Sizes are logical pixels, as the screens give them; NaN or below one pixel gives one.
    font.setPixelSize(pointSize >= 1 ? static_cast<int>(std::min(pointSize, 4096.0) + 0.5) : 1);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont systemFont(double pointSize, bool bold) {
    QFont font = uiFont("", pointSize);
    font.setBold(bold);
    return font;
}

} // namespace platform
