/*
 * Draws named pictures on demand and keeps the results. registerImage stores a painter with its
 * logical size; image looks the name up, returns a cached picture for that name and pixel ratio,
 * or runs the painter and caches what it drew. Names that cannot be drawn get a checkerboard,
 * which is not cached. All of it lives in one Store shared by the whole process.
 */
#include "Platform/UI/AssetStore.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSize>

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "Platform/Foundation/Log.hpp"

namespace platform {

namespace {

struct Registration {
    QSize size;
    AssetStore::Painter painter;
};

struct Store {
    std::map<std::string, Registration> registrations;
    std::map<std::pair<std::string, double>, QImage> cache;
    std::set<std::string> reportedMissing;
    // True while clearCache is queued to run at the application's end, so that it is queued once
    // rather than for every picture drawn.
    bool clearedWithTheApplication = false;
};

Store& store() {
    static Store instance;
    return instance;
}

// A picture drawn through a painter keeps Qt's paint engine, which must go before the application
// object's clean-up does (after it, at the program's exit, freeing it corrupts the heap): the cache
// is emptied when the application object goes.
void clearCache() {
    Store& s = store();
    s.cache.clear();
    s.clearedWithTheApplication = false;
}

QImage placeholder(double ratio) {
    const int side = 32;
    QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    // Sixteen squares of 8 logical pixels cover the whole image, so it needs no fill beforehand.
    // At ratio 2 the image has 64 pixels a side and still measures 32.
    for (int y = 0; y < side; y += 8) {
        for (int x = 0; x < side; x += 8) {
            painter.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 == 0 ? QColor(255, 0, 255) : QColor(Qt::black));
        }
    }
    return image;
}

} // namespace

void AssetStore::registerImage(const std::string& name, QSize size, Painter painter) {
    Store& s = store();
    s.registrations[name] = Registration{size, std::move(painter)};
    // Drops the old picture at every ratio, so the next request uses the new painter.
    std::erase_if(s.cache, [&](const auto& entry) { return entry.first.first == name; });
}

bool AssetStore::contains(const std::string& name) { return store().registrations.count(name) != 0; }

QImage AssetStore::image(const std::string& name, double devicePixelRatio) {
    // NaN and ratios outside 1…8 count as 1, which also bounds the memory a picture takes.
    const double ratio = devicePixelRatio >= 1 && devicePixelRatio <= 8 ? devicePixelRatio : 1.0;
    Store& s = store();
    const auto registered = s.registrations.find(name);
    // A registration with an empty size is treated as missing here, although contains reports it.
    if (registered == s.registrations.end() || registered->second.size.isEmpty()) {
        if (s.reportedMissing.insert(name).second) {
            static const Log log(TW_DOMAIN_PREFIX, "UI");
            log.write(LogType::Error, "No image named \"" + name + "\"; showing a placeholder");
        }
        return placeholder(ratio);
    }
    const auto key = std::make_pair(name, ratio);
    const auto cached = s.cache.find(key);
    if (cached != s.cache.end()) return cached->second;
    // A 20 by 10 picture at ratio 2 gets 40 by 20 pixels. With the ratio set on the image, the
    // painter still draws in the 20 by 10 logical units it is given.
    QImage image(registered->second.size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        registered->second.painter(painter, registered->second.size);
    }
    s.cache.emplace(key, image);
    if (!s.clearedWithTheApplication) {
        qAddPostRoutine(clearCache);
        s.clearedWithTheApplication = true;
    }
    return image;
}

// The flag for the queued clean-up stays as it is, because that routine remains queued. Names
// already reported as missing will be logged again.
void AssetStore::reset() {
    Store& s = store();
    s.registrations.clear();
    s.cache.clear();
    s.reportedMissing.clear();
}

} // namespace platform
