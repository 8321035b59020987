/*
 * Draws a knob with its name, indicator, ring of markers and value bubble, and turns touches into
 * positions. The normalised value sets one angle that turns both a polygonal body and the
 * indicator. Drawing also stores the knob's centre, and touchesMoved measures the angle of a touch
 * about it, so touches depend on the latest drawing. The resulting position goes to applyDrag in
 * the base class, which updates the value, calls back and records the touch where the bubble
 * appears.
 */
#include "Tonewright/UI/TWRotaryKnob.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Platform/UI/Fonts.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

constexpr double pi = std::numbers::pi;

/// The text's bounding box laid out centred at `width`, height unbounded.
QRectF measure(const QFont& font, double width, const QString& text) {
    return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                                            text);
}

} // namespace

TWRotaryKnob::TWRotaryKnob(const QString& property, double value, tw::ClosedRange<double> range, double taper,
                           const QString& format, std::optional<QColor> color, const QRect& frame, Callback callback,
                           QWidget* parent)
    : TWPropertyControl(property, value, range, taper, format, frame, std::move(callback), parent),
      knobColor(TWStylist::sharedInstance().nextColor()) {
    // The stylist's nextColor() has already been called by now, even when the caller's colour
    // replaces its result.
    if (color) knobColor = *color;
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

QColor TWRotaryKnob::indicatorColorForTheme() const { return twThemedColor(indicatorColor, 0.3, 1); }
QColor TWRotaryKnob::knobBorderColorForTheme() const { return twThemedColor(knobBorderColor, 0.2, 1); }
QColor TWRotaryKnob::textColorForTheme() const { return twThemedColor(textColor, 0.3, 1); }

// Corners lie on the ellipse inscribed in `square`, the first at `startAngle`. Angles run
// clockwise on screen because y grows downward: four sides from angle 0 put corners at right,
// bottom, left and top. Fewer than three sides give the plain rectangle.
QPainterPath TWRotaryKnob::polygonPath(std::int64_t sides, const QRectF& square, double curvature, double startAngle) {
    QPainterPath path;
    if (sides < 3) {
        path.addRect(square);
        return path;
    }
    const double k = std::isfinite(curvature) ? std::clamp(curvature, -1.0, 1.0) : 0;
    // Scales the distance of the curve's control points: curvature 1 puts them at 1.5 radii, so
    // the sides bulge, and -1 at 0.5 radii, so they bend inward.
    const double f = 1 + 0.5 * k;
    const double n = double(sides);
    const QPointF mid = square.center();
    const double rx = square.width() / 2;
    const double ry = square.height() / 2;
    path.moveTo(mid.x() + std::cos(startAngle) * rx, mid.y() + std::sin(startAngle) * ry);
    for (std::int64_t i = 0; i <= sides; ++i) {
        const double a = 2 * pi * double(i) / n + startAngle;
        const QPointF corner(mid.x() + std::cos(a) * rx, mid.y() + std::sin(a) * ry);
        if (k != 0) {
            // Half a step back from the corner, midway between it and the previous one: for four
            // sides and i = 1 that is 45 degrees, between 0 and 90.
            const double b = 2 * pi * (double(i) - 0.5) / n + startAngle;
            path.quadTo(QPointF(mid.x() + std::cos(b) * f * rx, mid.y() + std::sin(b) * f * ry), corner);
        } else {
            path.lineTo(corner);
        }
    }
    path.closeSubpath();
    return path;
}

// Takes degrees measured from straight down, positive on the left side. 75 gives 0, -180 (straight
// up) gives 0.5 and -75 gives 1. The result is not limited here: 45 gives about -0.14, and
// bringing the value into the range is left to setValue.
double TWRotaryKnob::positionForAngle(double degrees) {
    return degrees < 0 ? (degrees + 180) * 0.5 / 105 + 0.5 : (degrees - 75) / 110 * 0.5;
}

void TWRotaryKnob::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!painter.isActive()) {
        TWLog("No current graphics context");
        return;
    }
    draw(painter);
}

void TWRotaryKnob::draw(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double W = width();
    const double H = height();
    const QString text = valueText();
    const QColor labelColor = textColorForTheme();

    // Name along the bottom edge.
    QFont font = platform::uiFont("System", fontSize());
    font.setBold(true);
    painter.save();
    painter.setClipRect(rect());
    painter.setFont(font);
    painter.setPen(labelColor);
    // Measured first so that a wrapped name grows upward from the bottom edge.
    const QRectF measured = measure(font, W, property());
    painter.drawText(QRectF(0, H - measured.height(), W, measured.height()),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, property());
    painter.restore();

    // Leaves 30 on each side for the markers. A 160 by 180 view gives D = 100, r = 50 and the
    // centre at (80, 80); marker centres lie 68 from it.
    const double D = std::min(W, H) - 60;
    const double r = D / 2;
    const double c = r + 30;
    const QRectF square(30, 30, D, D);
    knobCenter_ = QPointF(c, c);
    const double position = std::isfinite(val()) ? val() : 0;
    // Position 0 gives 135 degrees (lower left), 0.5 gives 270 (top) and 1 gives 405 (lower
    // right), a sweep of 270 degrees.
    const double theta = (1.5 * position + 0.75) * pi;

    QPainterPath body;
    if (knobStyle.kind == TWRotaryKnobStyle::Kind::round) {
        body.addRoundedRect(square, r, r);
    } else {
        // Starting at `theta` keeps one corner under the indicator as the knob turns.
        body = polygonPath(knobStyle.numberOfSides, square, knobStyle.curvature, theta);
    }
    painter.setPen(QPen(knobBorderColorForTheme(), knobBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(body);
    // Filling after the stroke covers the inner half of the border when the knob colour is opaque.
    painter.fillPath(body, knobColor);

    painter.setPen(QPen(indicatorColorForTheme(), knobBorderWidth / 2));
    painter.drawLine(QPointF(c + std::cos(theta) * D / 5, c + std::sin(theta) * D / 5),
                     QPointF(c + std::cos(theta) * r, c + std::sin(theta) * r));

    // At least two markers, since the spacing below divides by `markers - 1`.
    const std::int64_t markers = std::max<std::int64_t>(2, numberOfIndicatorPoints);
    QColor dim = knobColor;
    dim.setAlphaF(0.2f);
    painter.setPen(Qt::NoPen);
    for (std::int64_t i = 0; i < markers; ++i) {
        const double t = double(i) / double(markers - 1);
        const double phi = (1.5 * t + 0.75) * pi;
        const QPointF centre(c + std::cos(phi) * (r + 18), c + std::sin(phi) * (r + 18));
        // With five markers at 0, 0.25, 0.5, 0.75 and 1, position 0.6 lights the first three.
        // Position 0 lights none, though the first marker's `t` equals it.
        painter.setBrush(position > 0 && t <= position ? knobColor : dim);
        painter.drawRoundedRect(QRectF(centre.x() - 3, centre.y() - 3, 6, 6), 3, 3);
    }

    if (!isDragging()) return;
    QFont bubbleFont = platform::uiFont("System", bubbleFontSize);
    bubbleFont.setBold(true);
    painter.setFont(bubbleFont);
    const QRectF textSize = measure(bubbleFont, W, text);
    const double tw = textSize.width();
    const double th = textSize.height();
    const double w = tw + 10;
    const double h = th + 2;
    const double b = valueBubbleBorderWidth;
    // Centred on the touch, then pushed back inside the view: with W = 160, w = 60 and b = 1, a
    // touch at x = 20 gives -11 and becomes 1, and one at 150 gives 119 and becomes 99.
    double x = lastTouch().x() - w / 2 - b;
    if (x < 0) {
        x = b;
    } else if (W < x + w) {
        x = W - w - b;
    }
    // Raised three bubble heights above the touch so the finger does not cover it, but never above
    // the top edge.
    const double y = std::max(0.0, lastTouch().y() - 3 * h - b);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(x, y, w, h), 2, 2);
    painter.fillPath(bubble, knobColor);
    painter.strokePath(bubble, QPen(knobBorderColorForTheme(), b));
    painter.save();
    painter.setClipRect(rect());
    painter.setPen(bubbleTextColor.value_or(labelColor));
    painter.drawText(QRectF((w - tw) / 2 + x, y + 1, tw, th), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     text);
    painter.restore();
}

void TWRotaryKnob::touchesMoved(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    const QPointF location = touches.front().location;
    if (!std::isfinite(location.x()) || !std::isfinite(location.y())) return;
    if (location.x() == lastTouch().x()) return;
    // Swapping the arguments and negating x puts 0 straight down, 90 at the left and -90 at the
    // right, the form positionForAngle expects. A touch level with the centre on the right gives
    // about 0.93.
    const double phi =
        std::atan2(-(location.x() - knobCenter_.x()), location.y() - knobCenter_.y()) * 180 / pi;
    applyDrag(positionForAngle(phi), location);
}
