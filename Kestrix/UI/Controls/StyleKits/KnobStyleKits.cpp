/*
 * Paints two rotary knobs, a vertical slider and a touch handle from fixed design coordinates.
 * Each drawing function first builds a stylekit::Canvas, which maps those coordinates onto the
 * frame and restores the painter when it goes out of scope. The canvas's shadowScale is then
 * handed to each shadow call, because blur and offset are worked out in device pixels and do not
 * follow the painter's scale by themselves. Layers are painted from back to front, so the order of
 * the calls is part of the picture.
 */
#include "Kestrix/UI/Controls/StyleKits/KnobStyleKits.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

using stylekit::oval;
using stylekit::rectangle;
using stylekit::rgb;
using stylekit::roundedRect;

// Shared by both knobs, as the fill of the indicator and as the base of its glow.
const QColor kKnobIndicator = rgb(0.855, 0.914, 0.918);

} // namespace

// A knobValue of 0 gives 240°, pointing to the lower left; 0.5 gives 360°, straight up; 1 gives
// 480°, the same as 120°, to the lower right. Values outside 0 to 1 turn the indicator past those
// ends.
void FlatKnobStyleKit::drawFlatKnob(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double knobValue) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const double s = canvas.shadowScale();
    const QColor face = rgb(0.169, 0.169, 0.169);
    QColor glowColor = kKnobIndicator;
    glowColor.setAlphaF(kKnobIndicator.alphaF() * 0.5f);
    const stylekit::Shadow indicatorGlow{glowColor, {0, 0}, 8};
    const stylekit::Shadow groupGlow{kKnobIndicator, {0, 0}, 11};

    painter.save();
    // Moves the whole knob down one unit, which puts its centre at (64, 65) on the canvas.
    painter.translate(0, 1);
    painter.fillPath(oval(QRectF(13, 13, 102, 102)), face);
    // The group's glow is cast by what the callback leaves in the layer, so it spreads from the
    // indicator together with the indicator's own glow. The disc is painted before and casts none.
    stylekit::withShadow(painter, groupGlow, s, QRectF(0, 0, canvasWidth, canvasHeight), [&](QPainter& layer) {
        layer.save();
        layer.translate(64, 64);
        layer.rotate(240 + 240 * knobValue);
        // The rectangle is placed around the origin, so the translation must come before the
        // rotation for it to turn about the knob's centre. Its tip lies 53.11 units out, 2.11
        // beyond the edge of the disc of radius 51.
        stylekit::fillWithShadow(layer, rectangle(QRectF(-3.42, -53.11, 6.95, 35.8)), kKnobIndicator, indicatorGlow, s);
        layer.restore();
    });
    painter.restore();
}

// Builds the knob from a black disc, a gradient rim, a raised cap and the indicator, each smaller
// than or lying on the one before.
void KnobStyleKit2::drawFMKnob(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double knobValue) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const double s = canvas.shadowScale();
    const QColor c1 = rgb(0.18, 0.18, 0.192), c2 = rgb(0.498, 0.498, 0.51), c3 = rgb(0.141, 0.141, 0.161);
    QColor innerColor = c2;
    innerColor.setAlphaF(c2.alphaF() * 0.41f);
    const stylekit::Shadow drop{rgb(0, 0, 0, 0.46), {2, 8}, 5};
    const stylekit::Shadow inner{innerColor, {0, 10}, 5};
    const stylekit::Shadow indicatorGlow{kKnobIndicator, {0, 0}, 8};

    painter.fillPath(oval(QRectF(4, 4, 120, 120)), Qt::black);
    // The axis runs upwards, so stop 0 is the bottom edge and stop 1 the top. Its ends match the
    // oval's extent, 13 to 115, because fillGradient paints nothing beyond them.
    QLinearGradient rim(QPointF(64, 115), QPointF(64, 13));
    rim.setColorAt(0, c3);
    rim.setColorAt(0.51, c1);
    rim.setColorAt(1, c2);
    stylekit::fillGradient(painter, oval(QRectF(13, 13, 102, 102)), rim);
    const QPainterPath cap = oval(QRectF(19, 19, 90, 90));
    QLinearGradient capGradient(QPointF(64, 109), QPointF(64, 19));
    capGradient.setColorAt(0, c1);
    capGradient.setColorAt(0.23, stylekit::mixed(c1, c3, 0.5));
    capGradient.setColorAt(0.41, c3);
    capGradient.setColorAt(0.73, stylekit::mixed(c3, c2, 0.5));
    capGradient.setColorAt(1, c2);
    stylekit::withShadow(painter, drop, s, cap.boundingRect(),
                         [&](QPainter& layer) { stylekit::fillGradient(layer, cap, capGradient); });
    // Comes after the cap is filled, as it shades what is already there. The offset of 10
    // downwards puts the tint along the top edge.
    stylekit::innerShadow(painter, cap, inner, s);
    painter.save();
    painter.translate(64, 64);
    painter.rotate(240 + 240 * knobValue);
    // Reaches from 10 to 45 units from the centre, so the tip just meets the rim of the cap.
    stylekit::fillWithShadow(painter, rectangle(QRectF(-3, -45, 6, 35)), kKnobIndicator, indicatorGlow, s);
    painter.restore();
}

void SliderStyleKit::drawVerticalSlider(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double sliderY,
                                        double minY, double maxY) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const double s = canvas.shadowScale();
    const QColor tick = rgb(0.804, 0.8, 0.792, 0.3);
    const QColor line = rgb(141 / 255.0, 158 / 255.0, 154 / 255.0);
    const QColor g0 = rgb(0.235, 0.235, 0.252), g1 = rgb(0.282, 0.282, 0.303), g2 = rgb(0.243, 0.243, 0.263),
                 g3 = rgb(0.388, 0.388, 0.409);
    const QColor veil = rgb(0, 0, 0, 0.042);
    const QColor track = rgb(0.133, 0.133, 0.133);
    const stylekit::Shadow inner{rgb(0, 0, 0, 0.98), {-1, -1}, 2};
    const stylekit::Shadow lineGlow{line, {0, 0}, 6};
    const stylekit::Shadow drop{rgb(0, 0, 0, 0.31), {0, 3}, 3};

    for (const double y : {45.0, 28.0, 11.0, 78.0, 61.0, 111.0, 95.0, 145.0, 128.0}) {
        painter.fillRect(QRectF(2, y, 38, 2), tick);
    }
    painter.fillPath(roundedRect(QRectF(18, 5, 6, 150), 2), track);
    // NaN falls to maxY, as a comparison with NaN fails both tests.
    const double knobY = (minY <= sliderY && sliderY <= maxY) ? sliderY : (sliderY < minY ? minY : maxY);
    painter.save();
    // The body spans -13.5 to 14.5 around this origin, so its top edge sits exactly at knobY. With
    // a range of 0 to 130, a sliderY of 140 becomes 130 and the body covers 130 to 158.
    painter.translate(21, knobY + 13.5);
    const QPainterPath body = roundedRect(QRectF(-20, -13.5, 40, 28), 4);
    QLinearGradient gradient(QPointF(0, 14.5), QPointF(0, -13.5));
    gradient.setColorAt(0.1, g0);
    gradient.setColorAt(0.1, stylekit::mixed(g0, g1, 0.5));
    gradient.setColorAt(0.19, g1);
    gradient.setColorAt(0.61, g2);
    gradient.setColorAt(1, g3);
    stylekit::withShadow(painter, drop, s, body.boundingRect(), [&](QPainter& layer) { stylekit::fillGradient(layer, body, gradient); });
    stylekit::fillWithShadow(painter, rectangle(QRectF(-16, -1.5, 32, 3)), line, lineGlow, s);
    // A nearly transparent black over the body and its line, darkening both by about 4%. Its
    // shadow is cast from that faint coverage and is fainter still.
    stylekit::fillWithShadow(painter, body, veil, drop, s);
    stylekit::innerShadow(painter, body, inner, s);
    painter.restore();
}

// Must use the same canvas size and resizing as drawTouchPoint, and the ring must change in both
// places together. For a frame of 80 × 114 at the origin the scale is 2, giving (0, 16, 76, 56).
QRectF TouchPointStyleKit::handleBounds(const QRectF& frame, ResizingBehavior resizing) {
    const QRectF resized = applyResizing(resizing, QRectF(0, 0, canvasWidth, canvasHeight), frame);
    const double sx = resized.width() / canvasWidth, sy = resized.height() / canvasHeight;
    // The ring (2, 10, 34, 24) and half its 4-unit stroke on every side.
    const QRectF ring(0, 8, 38, 28);
    return QRectF(resized.left() + ring.left() * sx, resized.top() + ring.top() * sy, ring.width() * sx,
                  ring.height() * sy);
}

void TouchPointStyleKit::drawTouchPoint(QPainter& painter, const QRectF& frame, ResizingBehavior resizing) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const double s = canvas.shadowScale();
    const QColor dark = rgb(0.235, 0.239, 0.259);
    const QColor darkHalf = rgb(0.235, 0.239, 0.259, 0.5);
    QColor groupColor = dark;
    groupColor.setAlphaF(dark.alphaF() * 0.2f);
    const stylekit::Shadow glow{dark, {0, 0}, 12};
    const stylekit::Shadow groupGlow{groupColor, {0, 0}, 8};
    stylekit::withShadow(painter, groupGlow, s, QRectF(0, 0, canvasWidth, canvasHeight), [&](QPainter& layer) {
        const QPainterPath ring = roundedRect(QRectF(2, 10, 34, 24), 6);
        // A path's bounding rectangle ignores the pen, so it is widened by 2, half the stroke
        // width. The outer layer then casts the group glow from ring, centre and their glows
        // together.
        stylekit::withShadow(layer, glow, s, ring.boundingRect().adjusted(-2, -2, 2, 2), [&](QPainter& inner) {
            inner.strokePath(ring, QPen(darkHalf, 4));
        });
        stylekit::fillWithShadow(layer, roundedRect(QRectF(7, 15, 24, 14), 3), dark, glow, s);
    });
}
