/*
 * Hosts a widget tree in a graphics scene and scales the view so that the tree keeps a fixed
 * layout height at whatever size the window has. The constructor embeds the root, the fitting
 * methods pick a starting size and position, and a resize recomputes scale_, the root's width, the
 * scene rectangle and the view transform together. mapFromRoot relies on that transform, so a
 * mapped point holds only until the next resize.
 */
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"

#include <QGraphicsProxyWidget>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"

ParentWindow::ParentWindow(ParentController* root) : root_(root) {
    setScene(&scene_);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setBackgroundBrush(QColor(24, 24, 24));
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // The views exist before the proxy shows the root: children made later would stay hidden.
    root_->loadViewIfNeeded();
    // The scene owns the proxy and the proxy owns the root, so the root is destroyed along with
    // scene_.
    proxy_ = scene_.addWidget(root_);
    proxy_->setPos(0, 0);
    resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
}

QPoint ParentWindow::mapFromRoot(QPointF point) const {
    // With a viewport 960 high the scale is 1.25, and root point (100, 40) maps to (125, 50).
    return mapFromScene(proxy_->mapToScene(point));
}

QSize ParentWindow::initialSize(QSize available) {
    const QSize design(ParentController::kDesignWidth, ParentController::kDesignHeight);
    if (!available.isValid() || available.isEmpty()) return design;
    QSize room(available.width() - kFrameAllowanceWidth, available.height() - kFrameAllowanceHeight);
    // A screen smaller than the frame's allowance: the content takes what there is.
    if (room.width() <= 0 || room.height() <= 0) room = available;
    if (room.width() >= design.width() && room.height() >= design.height()) return design;
    // Whole pixels, rounded down: the side that binds is kept, the other follows at 4:3.
    const qint64 w = room.width();
    const qint64 h = room.height();
    // Cross-multiplying compares the two ratios without fractions. A free area of 1280 × 720
    // leaves room for 1264 × 672; the height binds, and the result is 896 × 672.
    if (w * design.height() <= h * design.width())
        return QSize(int(w), std::max(1, int(w * design.height() / design.width())));
    return QSize(std::max(1, int(h * design.width() / design.height())), int(h));
}

void ParentWindow::fitInto(const QRect& available) {
    const QSize size = initialSize(available.size());
    resize(size);
    if (available.isValid() && !available.isEmpty()) {
        const QPoint corner = available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                                           (available.height() - size.height()) / 2);
        move(std::max(corner.x(), available.left()), std::max(corner.y(), available.top()));
    }
}

void ParentWindow::fitToScreen() {
    const QScreen* shownOn = screen();
    if (shownOn == nullptr) {
        resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        return;
    }
    fitInto(shownOn->availableGeometry());
}

void ParentWindow::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    const QSize size = viewport()->size();
    // The floor of one pixel keeps the scale above zero, since the next line divides by it. A 1600
    // × 900 viewport gives 1.171875 and a root width of 1365.
    scale_ = std::max(1.0, double(size.height())) / ParentController::kDesignHeight;
    const int width = std::max(1, int(std::lround(size.width() / scale_)));
    root_->resize(width, ParentController::kDesignHeight);
    scene_.setSceneRect(0, 0, width, ParentController::kDesignHeight);
    setTransform(QTransform::fromScale(scale_, scale_));
}
