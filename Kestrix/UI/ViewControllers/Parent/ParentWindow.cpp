#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"

#include <QGraphicsProxyWidget>
#include <QResizeEvent>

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
    proxy_ = scene_.addWidget(root_);
    proxy_->setPos(0, 0);
    resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
}

QPoint ParentWindow::mapFromRoot(QPointF point) const {
    return mapFromScene(proxy_->mapToScene(point));
}

void ParentWindow::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    const QSize size = viewport()->size();
    scale_ = std::max(1.0, double(size.height())) / ParentController::kDesignHeight;
    const int width = std::max(1, int(std::lround(size.width() / scale_)));
    root_->resize(width, ParentController::kDesignHeight);
    scene_.setSceneRect(0, 0, width, ParentController::kDesignHeight);
    setTransform(QTransform::fromScale(scale_, scale_));
}
