/*
 * Draws one cycle of a sample table as a curve, scaled so that its largest sample nearly fills the
 * height. The constructor finds that peak once, and each paint passes the view's size to wavePath,
 * which divides by it.
 */
#include "Tonewright/UI/TWTableView.hpp"

#include <QPainter>

#include <cmath>

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/UI/TWStylist.hpp"

TWTableView::TWTableView(std::shared_ptr<const TWTable> table, const QRect& frame, QWidget* parent)
    : QWidget(parent), table_(std::move(table)) {
    setGeometry(frame);
    if (!table_ || table_->count() == 0) return;
    double largest = 0;
    for (const float sample : *table_) {
        // Infinities and NaN are left out, as a single one would spoil the scale for the whole
        // curve.
        if (std::isfinite(sample)) largest = std::max(largest, std::abs(static_cast<double>(sample)));
    }
    absmax_ = largest;
}

QPainterPath TWTableView::wavePath(QSizeF size) const {
    if (!table_ || table_->count() == 0 || !(absmax_ > 0)) return {};
    const double w = size.width();
    const double h = size.height();
    const auto y = [&](float sample) {
        // A sample that isn't finite is drawn on the centre line. The factor 0.9 leaves a margin:
        // at h = 100 the positive peak lies at y = 5 and an equal negative one at 95.
        const double t = std::isfinite(sample) ? sample / absmax_ : 0.0;
        return h / 2 * (1 - 0.9 * t);
    };
    const std::int64_t n = table_->count();
    QPainterPath path(QPointF(0, y((*table_)[0])));
    // Divides by n, not n - 1, because the first sample is repeated at the right edge to close the
    // cycle: four samples over 100 points lie at 0, 25, 50 and 75, and the repeat at 100.
    for (std::int64_t i = 1; i < n; ++i) path.lineTo(w * static_cast<double>(i) / static_cast<double>(n), y((*table_)[i]));
    path.lineTo(w, y((*table_)[0]));
    return path;
}

void TWTableView::paintEvent(QPaintEvent*) {
    const double w = width();
    const double h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, w, h), TWStylist::sharedInstance().nextColor());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 8));
    // The pen is centred on the view's edge, so only the inner 4 of its 8 points show.
    painter.drawRect(QRectF(0, 0, w, h));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
    painter.setPen(QPen(Qt::black, 2));
    painter.drawPath(wavePath(QSizeF(w, h)));
}
