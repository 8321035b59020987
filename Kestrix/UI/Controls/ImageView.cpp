/*
 * Draws one picture scaled to cover the widget, at its own alpha times the opacity that
 * viewopacity reports. The setters only store state and ask for a repaint.
 */
#include "Kestrix/UI/Controls/ImageView.hpp"

#include "Kestrix/UI/Controls/ViewOpacity.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

ImageView::ImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void ImageView::setImage(const QImage& image) {
    // Copies of a QImage share a cache key until one is modified, so setting the same frame again
    // costs no repaint.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    update();
}

void ImageView::setAlpha(double alpha) {
    alpha_ = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(alpha_ * viewopacity::painted(*this));
    // Aspect fill: the picture covers the bounds, centred; the overflow is cut off.
    const QSizeF picture = QSizeF(image_.size()) / image_.devicePixelRatio();
    // The larger ratio wins: a 100×50 picture in a 60×60 view scales by 1.2 to 120×60.
    const double scale = std::max(width() / picture.width(), height() / picture.height());
    const QSizeF drawn = picture * scale;
    painter.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), image_);
}
