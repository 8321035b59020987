/*
 * Turns four envelope values into x and y positions, paints the envelope from them, and turns
 * drags back into changed values. paintEvent also rebuilds the three touch zones, so touchesBegan
 * tests a touch against the zones of the last paint and finds none before the first. The zone
 * chosen there decides which values touchesMoved changes; it then reports them through `callback`
 * and asks for a repaint, which moves the zones along with the drawing.
 */
#include "Tonewright/UI/TWADSRView.hpp"

#include <QPainter>

#include <algorithm>

#include "Tonewright/UI/TWStylist.hpp"

namespace {

constexpr double kLeftMargin = 30;
constexpr double kTopMargin = 10;

/// 0 for anything not above 0 (NaN included).
double nonNegative(double value) { return value > 0 ? value : 0; }

} // namespace

TWADSRView::TWADSRView(Callback callback, QWidget* parent)
    : platform::TouchView(parent), callback(std::move(callback)), bgColor(TWStylist::sharedInstance().bgColor()) {
    setGeometry(0, 0, 440, 150);
    setAutoFillBackground(false);
}

// With the defaults at 440 × 150, u is 286, so attack ends at 30 + 28.6 = 58.6, decay at 87.2,
// sustain at 316 and release at 344.6, with the sustain line at y = 10 + 140 × 0.5 = 80. Attack
// and decay together stop at 0.75 u, which keeps a quarter of u for the sustain part. Release has
// no such limit and may run past the right edge.
TWADSRView::Geometry TWADSRView::geometry(QSizeF size) const {
    const double u = 0.65 * size.width();
    const double limit = 0.75 * u;
    const double xA = kLeftMargin + std::min(u * attackDuration, limit);
    // The outer max keeps decay from ending before attack when code has stored a negative decay.
    const double xD = std::max(xA, kLeftMargin + std::min(u * (attackDuration + decayDuration), limit));
    const double xS = kLeftMargin + u;
    const double xR = xS + u * releaseDuration;
    const double yS = kTopMargin + (size.height() - kTopMargin) * (1 - sustainLevel);
    return {u, xA, xD, xS, xR, yS};
}

void TWADSRView::paintEvent(QPaintEvent*) {
    const double w = width();
    const double h = height();
    const Geometry g = geometry(QSizeF(w, h));
    const double xA = g.attackEnd, xD = g.decayEnd, xS = g.sustainEnd, xR = g.releaseEnd, yS = g.sustainY;
    const double top = kTopMargin, left = kLeftMargin;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    attackTouchAreaPath_ = QPainterPath();
    attackTouchAreaPath_.addRect(QRectF(0, top, xA, h - top));
    decaySustainTouchAreaPath_ = QPainterPath();
    decaySustainTouchAreaPath_.addRect(QRectF(xA, top, xS - xA, h - top));
    // The bottom edge reaches the full width, so this zone keeps an area to grab even when the
    // release time is 0 and xR equals xS.
    releaseTouchAreaPath_ = QPainterPath(QPointF(xS, h));
    releaseTouchAreaPath_.lineTo(w, h);
    releaseTouchAreaPath_.lineTo(std::min(xR, w), top);
    releaseTouchAreaPath_.lineTo(xS, top);
    releaseTouchAreaPath_.closeSubpath();
    for (const QPainterPath* zone : {&attackTouchAreaPath_, &decaySustainTouchAreaPath_, &releaseTouchAreaPath_})
        painter.fillPath(*zone, bgColor);

    QPainterPath release(QPointF(xS, h));
    release.lineTo(xR, h);
    release.cubicTo(QPointF(xS, h), QPointF(xS, yS), QPointF(xS, yS));
    release.lineTo(xS, h);
    painter.fillPath(release, releaseColor);

    painter.fillRect(QRectF(xD, yS, xS - xD, h - yS), sustainColor);

    QPainterPath decay(QPointF(xA, h));
    decay.lineTo(xD, h);
    decay.lineTo(xD, yS);
    decay.cubicTo(QPointF(xA, yS), QPointF(xA, top), QPointF(xA, top));
    decay.lineTo(xA, h);
    painter.fillPath(decay, decayColor);

    QPainterPath attack(QPointF(left, h));
    attack.lineTo(xA, h);
    attack.lineTo(xA, top);
    attack.cubicTo(QPointF(left, top), QPointF(left, h), QPointF(left, h));
    painter.fillPath(attack, attackColor);

    // Runs the same three curves as the fills above in the opposite direction, control points
    // included. Change a curve in both places, or the line leaves the edge of its region.
    QPainterPath outline(QPointF(left, h));
    outline.cubicTo(QPointF(left, h), QPointF(left, top), QPointF(xA, top));
    outline.cubicTo(QPointF(xA, top), QPointF(xA, yS), QPointF(xD, yS));
    outline.lineTo(xS, yS);
    outline.cubicTo(QPointF(xS, yS), QPointF(xS, h), QPointF(xR, h));
    painter.strokePath(outline, QPen(curveColor, curveStrokeWidth));
}

void TWADSRView::touchesBegan(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    const QPointF p = touches.front().location;
    if (decaySustainTouchAreaPath_.contains(p)) currentDragArea_ = DragArea::decaySustain;
    if (attackTouchAreaPath_.contains(p)) currentDragArea_ = DragArea::attack;
    if (releaseTouchAreaPath_.contains(p)) currentDragArea_ = DragArea::release;
    lastPoint_ = p;
    update();
}

void TWADSRView::touchesMoved(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    const QPointF p = touches.front().location;
    const double dx = p.x() - lastPoint_.x();
    const double dy = p.y() - lastPoint_.y();
    switch (currentDragArea_) {
    case DragArea::decaySustain:
        // Screen y grows downwards, so an upward drag has a negative dy and raises the level: 100
        // pixels up add 0.1.
        sustainLevel -= dy / 1000;
        decayDuration += dx / 1000;
        break;
    case DragArea::attack:
        attackDuration += dx / 1000;
        attackDuration -= dy / 1000;
        break;
    case DragArea::release:
        releaseDuration += dx / 1000;
        releaseDuration -= dy / 1000;
        break;
    case DragArea::none: break;
    }
    // Limits are applied before the callback, so it receives durations of at least 0 and a level
    // within 0 to 1.
    attackDuration = nonNegative(attackDuration);
    decayDuration = nonNegative(decayDuration);
    releaseDuration = nonNegative(releaseDuration);
    sustainLevel = std::min(nonNegative(sustainLevel), 1.0);
    if (callback) callback(attackDuration, decayDuration, sustainLevel, releaseDuration);
    // Moves on even when a value was held at its limit, so reversing the drag acts at once.
    lastPoint_ = p;
    update();
}
