/*
 * Holds the style state of the loader bars and the painting helpers that go with it. The colour
 * functions turn an optional colour into a concrete one, which a caller then hands to the stroke
 * and text helpers. The helpers keep no state of their own, and those that change the painter's
 * settings save and restore them, so they can be called in any order.
 */
#include "Tonewright/UI/TWLoaderDrawing.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Platform/UI/Fonts.hpp"
#include "Tonewright/UI/TWStylist.hpp"

TWLoaderBar::TWLoaderBar(const QRect& frame, QWidget* parent) : platform::TouchView(parent) { setGeometry(frame); }

void TWLoaderBar::setBgColor(std::optional<QColor> color) {
    bgColor_ = color;
    update();
}

void TWLoaderBar::setTextColor(std::optional<QColor> color) {
    textColor_ = color;
    update();
}

void TWLoaderBar::setBorderColor(std::optional<QColor> color) {
    borderColor_ = color;
    update();
}

void TWLoaderBar::setBorderWidth(double width) {
    // A refused width leaves the old one in place and asks for no repaint.
    if (!std::isfinite(width) || width < 0) return;
    borderWidth_ = width;
    update();
}

namespace twloader {

QColor background(const std::optional<QColor>& set) { return twThemedColor(set, 0.8, 0.7); }

QColor text(const std::optional<QColor>& set) { return twThemedColor(set, 0.3, 1.0); }

QColor border(const std::optional<QColor>& set) {
    if (set) return *set;
    // Starts from the theme's text colour, not from a text colour set on the bar, so changing the
    // latter does not alter a default border.
    QColor color = text(std::nullopt);
    color.setAlphaF(0.8f);
    return color;
}

QFont barFont() {
    QFont font = platform::uiFont("System", 24);
    font.setBold(true);
    return font;
}

namespace {

// The point `distance` along the way from one point to the other: from (0, 0) toward (10, 0) by
// 1.5 gives (1.5, 0). Coinciding points return `from`, which avoids dividing by zero.
QPointF toward(QPointF from, QPointF to, double distance) {
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    return length > 0 ? from + d * (distance / length) : from;
}

} // namespace

void strokeTriangle(QPainter& painter, QPointF a, QPointF b, QPointF c, const QColor& color, double width,
                    bool fill) {
    constexpr double kRound = 1.5;
    const QPointF corners[3] = {a, b, c};
    QPainterPath path;
    path.moveTo(toward(a, b, kRound));
    // Visits b, c and then a again through the modulo, so the last curve ends at the point where
    // the path began, 1.5 from a toward b.
    for (int i = 1; i <= 3; ++i) {
        const QPointF corner = corners[i % 3];
        const QPointF previous = corners[i - 1];
        const QPointF next = corners[(i + 1) % 3];
        path.lineTo(toward(corner, previous, kRound));
        // With both control points on the corner, the curve bends close to it without reaching it.
        path.cubicTo(corner, corner, toward(corner, next, kRound));
    }
    path.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill) painter.fillPath(path, color);
    painter.strokePath(path, QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

void strokeArrow(QPainter& painter, const QRectF& box, bool down, const QColor& color, double width) {
    // Widget y grows downward, so a down arrow has its base at the top of the box.
    const double base = down ? box.top() : box.bottom();
    const double tip = down ? box.bottom() : box.top();
    strokeTriangle(painter, {box.left(), base}, {box.right(), base}, {box.center().x(), tip}, color, width, false);
}

void drawCentredText(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment horizontal,
                     const QColor& color) {
    const QFont font = barFont();
    const int flags = int(horizontal) | Qt::TextWordWrap;
    // Measured with the same font, width and flags as the drawing below, in a box tall enough not
    // to limit the wrapping. Text 28 high in a box 60 high then starts 16 below its top; taller
    // text sticks out equally above and below.
    const double height =
        QFontMetricsF(font).boundingRect(QRectF(0, 0, box.width(), 1e6), flags, text).height();
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(box.x(), box.y() + (box.height() - height) / 2, box.width(), height), flags, text);
    painter.restore();
}

void strokeFrame(QPainter& painter, const QRectF& bounds, const QColor& color, double width) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on the outline, so insetting by half its width keeps the whole stroke
    // inside the bounds: 1.5 on each side for a width of 3.
    painter.drawRoundedRect(bounds.adjusted(width / 2, width / 2, -width / 2, -width / 2), 3, 3);
    painter.restore();
}

} // namespace twloader
