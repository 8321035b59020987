#pragma once
// The gallery: every screen, pop-over and control picture a test executable registers is rendered
// by one test ("Gallery.RendersEveryPicture", in the shared UI main) to
// $KX_SCREENSHOT_DIR/<name>.png at 1× and <name>@2x.png at 2×, so a person can look at the app
// without running it. A picture that paints nothing or comes out at the wrong size fails.
//
//   KX_GALLERY_PICTURE(flatKnobHalf, "flat-knob-0.5", QSize(65, 66),
//                      [](QPainter& p) { FlatKnobStyleKit::drawFlatKnob(p, …); });
//   KX_GALLERY_WIDGET(versionLabel, "version-label", QSize(200, 40),
//                     [] { return std::make_unique<VersionLabel>(); });
//
// The id names the registration's static; ids are unique within a test folder.

#include <QColor>
#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QWidget;

namespace kxtest::gallery {

using Paint = std::function<void(QPainter&)>;
using MakeWidget = std::function<std::unique_ptr<QWidget>()>;

/// The panels' dark grey, behind every picture unless an entry names another.
inline const QColor defaultBackground{0x26, 0x26, 0x28};

struct Entry {
    std::string name;
    QSize size;           // logical pixels
    Paint paint;          // a picture, or
    MakeWidget makeWidget; // a widget shown at `size`
    QColor background = defaultBackground;
};

bool addPicture(std::string name, QSize size, Paint paint, QColor background = defaultBackground);
bool addWidget(std::string name, QSize size, MakeWidget make, QColor background = defaultBackground);
const std::vector<Entry>& entries();

/// The entry drawn at `devicePixelRatio` over its background; a widget entry whose widget does
/// not take the entry's size yields a null image.
QImage render(const Entry& entry, double devicePixelRatio);

/// A widget entry's widget and its drawing, as `render` makes them (no widget for a picture).
struct Rendered {
    std::unique_ptr<QWidget> widget;
    QImage image;
};
Rendered renderWidget(const Entry& entry, double devicePixelRatio);

} // namespace kxtest::gallery

#define KX_GALLERY_PICTURE(id, name, size, ...) \
    [[maybe_unused]] static const bool kxGalleryPicture_##id = ::kxtest::gallery::addPicture(name, size, __VA_ARGS__)
#define KX_GALLERY_WIDGET(id, name, size, ...) \
    [[maybe_unused]] static const bool kxGalleryWidget_##id = ::kxtest::gallery::addWidget(name, size, __VA_ARGS__)
