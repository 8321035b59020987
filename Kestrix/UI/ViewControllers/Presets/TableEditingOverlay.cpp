/*
 * Paints delete and move controls over a list's rows while editing and turns mouse presses on them
 * into `commitDelete` and `moveRow` calls. It is a child of the list's viewport, so the row
 * rectangles the list reports can be used directly for painting and hit tests. A drag lives in
 * `dragged_` and `dropRow_`, set by a press on a grip, updated by moves and cleared by the
 * release. The overlay changes no rows itself; the callbacks' owner does, and a model reset or
 * layout change repaints it.
 */
#include "Kestrix/UI/ViewControllers/Presets/TableEditingOverlay.hpp"

#include <QAbstractItemModel>
#include <QEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

TableEditingOverlay::TableEditingOverlay(QListView& table) : QWidget(table.viewport()), table_(table) {
    setGeometry(table.viewport()->rect());
    // Qt does not resize a child along with its parent, so the overlay watches the viewport's
    // resize events and copies its rectangle.
    table.viewport()->installEventFilter(this);
    QObject::connect(table.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
    // The connections go to the model the table has at this moment, so the table needs its model
    // before the overlay is made.
    if (QAbstractItemModel* model = table.model()) {
        QObject::connect(model, &QAbstractItemModel::modelReset, this, [this] { update(); });
        QObject::connect(model, &QAbstractItemModel::layoutChanged, this, [this] { update(); });
    }
    hide();
}

void TableEditingOverlay::setEditing(bool editing) {
    editing_ = editing;
    // Switching the mode in either direction drops a drag in progress, so no stale row number
    // survives into the next session.
    dragged_.reset();
    dropRow_.reset();
    setGeometry(table_.viewport()->rect());
    setVisible(editing);
    raise();
    update();
}

int TableEditingOverlay::rowCount() const { return table_.model() != nullptr ? table_.model()->rowCount() : 0; }

// Needs a model and an existing row; callers make sure of both through `rowCount`, which is 0
// without a model.
QRect TableEditingOverlay::rowRect(int row) const { return table_.visualRect(table_.model()->index(row, 0)); }

std::optional<int> TableEditingOverlay::rowAt(QPoint point) const {
    const int count = rowCount();
    if (count == 0) return std::nullopt;
    // Just the height decides the row: the lookup uses x = 1, so a drag that strays sideways still
    // finds its target.
    const QModelIndex index = table_.indexAt(QPoint(1, point.y()));
    if (index.isValid()) return index.row();
    return point.y() < rowRect(0).top() ? 0 : count - 1;
}

bool TableEditingOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_.viewport() && event->type() == QEvent::Resize) setGeometry(table_.viewport()->rect());
    return QWidget::eventFilter(watched, event);
}

void TableEditingOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int count = rowCount();
    for (int row = 0; row < count; ++row) {
        const QRect r = rowRect(row);
        if (!r.intersects(rect())) continue;
        const int cy = r.center().y();
        // The controls' strip covers the row's own buttons at its right end.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(36, 38, 43));
        // For a row whose right edge is 299 the strip starts at 239, the delete circle is centred
        // at 254 and the grip at 284.
        p.drawRoundedRect(QRectF(r.right() - 2 * kControlWidth, r.top() + 2, 2 * kControlWidth, r.height() - 4), 5, 5);
        if (canEditRow(row)) {
            const double dx = r.right() - 1.5 * kControlWidth;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 59, 48));
            p.drawEllipse(QPointF(dx, cy), 9, 9);
            p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(dx - 4.5, cy), QPointF(dx + 4.5, cy));
        }
        p.setPen(QPen(QColor(200, 204, 210), 2, Qt::SolidLine, Qt::RoundCap));
        const double gx = r.right() - kControlWidth / 2.0;
        for (int line = -1; line <= 1; ++line) p.drawLine(QPointF(gx - 8, cy + line * 5), QPointF(gx + 8, cy + line * 5));
    }
    if (dragged_ && dropRow_) {
        const QRect r = rowRect(*dropRow_);
        p.setPen(QPen(QColor(0.5034312 * 255, 0.6150647 * 255, 0.7451103 * 255), 3));
        // Moving down, the row lands after the target, so the line is drawn under it; moving up,
        // it lands before, so the line is above.
        const int y = *dropRow_ > *dragged_ ? r.bottom() : r.top();
        p.drawLine(r.left() + 4, y, r.right() - 4, y);
    }
}

void TableEditingOverlay::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const auto row = rowAt(at);
    // `rowAt` answers with the last row for points below the list. This test rejects such presses,
    // which would otherwise delete or grab that row.
    if (!row || !rowRect(*row).contains(QPoint(rowRect(*row).left() + 1, at.y()))) return;
    const QRect r = rowRect(*row);
    // With a right edge of 299, x from 240 to 269 is the delete zone and anything from 270 on is
    // the grip.
    if (at.x() > r.right() - 2 * kControlWidth && at.x() <= r.right() - kControlWidth) {
        if (canEditRow(*row)) commitDelete(*row);
        update();
    } else if (at.x() > r.right() - kControlWidth) {
        dragged_ = row;
        dropRow_ = row;
        update();
    }
}

void TableEditingOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (!dragged_) return;
    dropRow_ = rowAt(event->position().toPoint());
    update();
}

void TableEditingOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragged_) return;
    const int source = *dragged_;
    const auto destination = rowAt(event->position().toPoint());
    // The drag state is cleared before `moveRow` runs, because the callback may change the model
    // and cause a repaint that should show no drop line.
    dragged_.reset();
    dropRow_.reset();
    if (destination && *destination != source) moveRow(source, *destination);
    update();
}
