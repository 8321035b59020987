#include "tests/support/ui/Gallery.hpp"

#include <QPainter>
#include <QWidget>

namespace kxtest::gallery {

namespace {

std::vector<Entry>& registry() {
    static std::vector<Entry> list;
    return list;
}

} // namespace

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
    QImage image(entry.size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(entry.background);
    if (entry.paint) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        entry.paint(painter);
        return image;
    }
    std::unique_ptr<QWidget> widget = entry.makeWidget();
    widget->resize(entry.size);
    widget->ensurePolished();
    if (widget->size() != entry.size) return {};
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace kxtest::gallery
