/*
 * Collects the gallery's entries and draws them into images. The registration macros add entries
 * during static initialisation; `render` later paints a picture entry directly and hands a widget
 * entry to renderWidget. Which of the two functions an entry holds decides its path.
 */
#include "tests/support/ui/Gallery.hpp"

#include <QPainter>
#include <QWidget>

namespace kxtest::gallery {

namespace {

// A function-local static is built on first use, so registrations in other source files work
// whatever order their statics are initialised in.
std::vector<Entry>& registry() {
    static std::vector<Entry> list;
    return list;
}

} // namespace

// The result is there to initialise the macro's static.
bool addPicture(std::string name, QSize size, Paint paint, QColor background) {
    registry().push_back(Entry{std::move(name), size, std::move(paint), {}, background});
    return true;
}

bool addWidget(std::string name, QSize size, MakeWidget make, QColor background) {
    registry().push_back(Entry{std::move(name), size, {}, std::move(make), background});
    return true;
}

const std::vector<Entry>& entries() { return registry(); }

QImage render(const Entry& entry, double devicePixelRatio) {
    if (entry.paint) {
        // A 65x66 entry at 2 gets 130x132 pixels; the ratio set next lets the painter keep using
        // logical coordinates.
        QImage image(entry.size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio);
        image.fill(entry.background);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        entry.paint(painter);
        return image;
    }
    return renderWidget(entry, devicePixelRatio).image;
}

Rendered renderWidget(const Entry& entry, double devicePixelRatio) {
    Rendered rendered;
    if (!entry.makeWidget) return rendered;
    rendered.widget = entry.makeWidget();
    QWidget& widget = *rendered.widget;
    widget.resize(entry.size);
    widget.ensurePolished();
    // A widget's minimum or maximum size can override resize; the widget is then returned with a
    // null image.
    if (widget.size() != entry.size) return rendered;
    rendered.image = QImage(entry.size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    rendered.image.setDevicePixelRatio(devicePixelRatio);
    rendered.image.fill(entry.background);
    // Without DrawWindowBackground, the entry's background stays visible behind the widget.
    widget.render(&rendered.image, QPoint(), QRegion(), QWidget::DrawChildren);
    return rendered;
}

} // namespace kxtest::gallery
