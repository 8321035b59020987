#pragma once
// Images by name. The app's images are drawn by code: each name has a painter registered at
// start-up, and its picture is cached at the size it asks for. An unknown name yields a visible
// placeholder (a magenta and black checkerboard) and one log line per name.

#include <functional>
#include <string>

class QImage;
class QPainter;
class QSize;

namespace platform {

class AssetStore {
public:
    using Painter = std::function<void(QPainter&, const QSize&)>;

    AssetStore() = delete;

    /// Registers (or replaces) the picture `name`, drawn at `size` logical pixels.
    static void registerImage(const std::string& name, QSize size, Painter painter);
    static bool contains(const std::string& name);
    /// The picture at `devicePixelRatio`; the placeholder for an unknown name.
    static QImage image(const std::string& name, double devicePixelRatio = 1.0);
    /// Forgets every registration and cached picture (tests).
    static void reset();
};

} // namespace platform
