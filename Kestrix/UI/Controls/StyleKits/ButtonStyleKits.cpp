/*
 * Paints the faces of buttons, switches and steppers without keeping any state: what is pressed,
 * lit or written comes in as arguments. Each drawing function first opens a Canvas for its frame
 * and then works in fixed canvas coordinates, building the picture from back to front. Glows and
 * shadows also take the canvas's shadow scale.
 */
#include "Kestrix/UI/Controls/StyleKits/ButtonStyleKits.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "Platform/UI/Fonts.hpp"

namespace {

using stylekit::oval;
using stylekit::rectangle;
using stylekit::rgb;
using stylekit::roundedRect;

// The fill goes first, so the inner half of the line lies on top of it.
void fillAndStroke(QPainter& painter, const QPainterPath& path, const QColor& fill, const QColor& line, double width) {
    painter.fillPath(path, fill);
    painter.strokePath(path, QPen(line, width));
}

// The triangle's points are relative to `at`: it is turned about that point, clockwise for
// positive degrees, and then moved there. Saving and restoring keeps the turn from reaching the
// next shape.
void fillTriangle(QPainter& painter, QPointF at, double degrees, const QPolygonF& triangle, const QColor& color) {
    painter.save();
    painter.translate(at);
    painter.rotate(degrees);
    QPainterPath path;
    path.addPolygon(triangle);
    path.closeSubpath();
    painter.fillPath(path, color);
    painter.restore();
}

// These are shared more widely than their names say: kArrow also colours the steppers' texts, and
// kTrack also the switch thumb's edge and inner shadow.
const QColor kArrow = rgb(0.855, 0.855, 0.855);
const QColor kPressed = rgb(0.369, 0.369, 0.388);
const QColor kThumbGrey = rgb(0.306, 0.306, 0.325);
const QColor kTrack = rgb(0.133, 0.133, 0.133);

/// A lit lamp: filled with `color`, glowing `blur` canvas units around.
void glow(QPainter& painter, const QPainterPath& lamp, const QColor& color, double blur, double scale) {
    // With no offset and the lamp's own colour, the shadow becomes an even halo.
    stylekit::fillWithShadow(painter, lamp, color, {color, {0, 0}, blur}, scale);
}

/// A cell of the steppers and selectors: a box with corners of 1 and a black edge 1 wide.
void cell(QPainter& painter, const QRectF& rect, const QColor& fill) {
    fillAndStroke(painter, roundedRect(rect, 1), fill, Qt::black, 1);
}

/// A stepper's minus and plus cells, each lit while valuePressed names it (1 minus, 2 plus).
void pressCells(QPainter& painter, const QRectF& minus, const QRectF& plus, double valuePressed, const QColor& idle) {
    // Exact comparison of doubles works here because the steppers assign only the literals 0, 1
    // and 2.
    cell(painter, minus, valuePressed == 1 ? kPressed : idle);
    cell(painter, plus, valuePressed == 2 ? kPressed : idle);
}

} // namespace

void FlatToggleStyleKit::drawRoundButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled,
                                         const QColor& offColor) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    painter.fillPath(oval(QRectF(2, 2, 30, 30)), isToggled ? rgb(0.863, 1, 0.973) : offColor);
}

void ToggleSwitchStyleKit::drawToggleSwitch(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const stylekit::Shadow thumbShadow{kTrack, {0, -2}, 8};
    // The track takes the accent while the switch is on, so the state does not hang on the thumb's side alone.
    painter.fillPath(roundedRect(QRectF(8, 6, 36, 17), 6), isToggled ? stylekit::kLitTrack : kTrack);
    painter.save();
    // The thumb is 26 wide and the track runs from 8 to 44. Off, the thumb covers 3 to 29, and on,
    // 23 to 49, so it overhangs the track by 5 at either end.
    painter.translate(isToggled ? 23 : 3, 2);
    const QPainterPath thumb = oval(QRectF(0, 0, 26, 26));
    painter.fillPath(thumb, kThumbGrey);
    // Painted between the fill and the edge, so it shades the thumb while the thin outline stays
    // crisp on top.
    stylekit::innerShadow(painter, thumb, thumbShadow, canvas.shadowScale());
    painter.strokePath(thumb, QPen(kTrack, 0.5));
    painter.restore();
}

void LedToggleStyleKit::drawLedButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled,
                                      const QColor& offColor) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const QPainterPath lamp = rectangle(QRectF(8, 8, 15, 7));
    painter.fillPath(lamp, isToggled ? QColor(Qt::white) : offColor);
    // Fills the lamp a second time, now with its halo; the unlit lamp gets only the plain fill
    // above.
    if (isToggled) glow(painter, lamp, Qt::white, 8, canvas.shadowScale());
}

void ButtonStyleKit::drawRoundButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const QColor lampColor = rgb(0.902, 0.533, 0.008);
    const QPainterPath face = oval(QRectF(2, 2, 30, 30));
    const QPainterPath lamp = rectangle(QRectF(15, 11, 4, 12));
    painter.fillPath(face, kThumbGrey);
    painter.fillPath(lamp, rgb(0.243, 0.243, 0.263));
    if (isToggled) {
        // Covers the unlit lamp with the face again, so the glow starts from a bare face.
        painter.fillPath(face, kThumbGrey);
        glow(painter, lamp, lampColor, 8, canvas.shadowScale());
    }
}

void TopUIButtonStyleKit::drawUIButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isOn,
                                       const QString& text, double textSize, const QColor& onColor) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const QRectF box(2, 2, 66, 30);
    // The state shows in the fill alone; the edge and the text keep their colours.
    fillAndStroke(painter, roundedRect(box, 2), isOn ? onColor : rgb(0.169, 0.169, 0.169), rgb(0.067, 0.067, 0.067), 1);
    stylekit::drawCentredText(painter, text, box, platform::uiFont("AvenirNext-Regular", textSize), rgb(2 / 3.0, 2 / 3.0, 2 / 3.0));
}

void StepperStyleKit::drawStepper(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double valuePressed,
                                  const QString& text) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const QColor idle = rgb(0.243, 0.243, 0.263);
    // The cells sit edge to edge: 0.5 + 35 = 35.5 and 35.5 + 35 = 70.5, so neighbouring black
    // edges fall on one line. Stepper's hit rectangles use the same left, top and width, so moving
    // a cell here means moving them too.
    pressCells(painter, QRectF(0.5, 2, 35, 31), QRectF(70.5, 2, 35, 31), valuePressed, idle);
    const QRectF valueCell(35.5, 2, 35, 31);
    cell(painter, valueCell, rgb(0.2, 0.2, 0.2));
    stylekit::drawCentredText(painter, text, valueCell, platform::uiFont("AvenirNextCondensed-Regular", platform::systemFontSize),
                              kArrow);
    // The tip is at (−3.5, 0), so the arrow points left as it stands, for minus; the half turn
    // makes it point right, for plus.
    const QPolygonF arrow{QPointF(3.5, -5.33), QPointF(-3.5, 0), QPointF(3.5, 5.33)};
    fillTriangle(painter, QPointF(89.5, 17.5), -180, arrow, kArrow);
    fillTriangle(painter, QPointF(17, 17.5), 0, arrow, kArrow);
}

void TempoStyleKit::drawTempoStepper(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double valuePressed,
                                     const QString& text) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    // These two cells stand 5 apart and 5 below the tempo display, which ends at 33.5.
    pressCells(painter, QRectF(3.5, 38.5, 35, 32), QRectF(43.5, 38.5, 35, 32), valuePressed, kThumbGrey);
    const QPolygonF arrow{QPointF(3.5, -5.5), QPointF(-3.5, 0), QPointF(3.5, 5.5)};
    // Turning by −270 is a quarter turn clockwise, which brings the left-pointing tip to the top
    // for plus; −90 brings it to the bottom for minus.
    fillTriangle(painter, QPointF(61.5, 54.5), -270, arrow, kArrow);
    fillTriangle(painter, QPointF(20.5, 55.5), -90, arrow, kArrow);
    const QRectF display(3.5, 0.5, 75, 33);
    cell(painter, display, rgb(0.212, 0.208, 0.216));
    stylekit::drawCentredText(painter, text, display, platform::uiFont("AvenirNextCondensed-Regular", 15), kArrow);
}

void ArpButtonStyleKit::drawArpButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const double s = canvas.shadowScale();
    const QColor b0 = rgb(0.173, 0.173, 0.188), b1 = rgb(0.282, 0.282, 0.303), b2 = rgb(0.333, 0.333, 0.365),
                 b3 = rgb(0.388, 0.388, 0.409);
    const QColor lit = rgb(181 / 255.0, 198 / 255.0, 194 / 255.0);
    const QPainterPath body = roundedRect(QRectF(1, 1, 33, 21), 4);
    // Runs from the bottom edge to the top, so stop 0 is the bottom. The darkest tone brightens
    // quickly up to stop 0.19, at about y = 18, and slowly from there.
    QLinearGradient gradient(QPointF(17.5, 22), QPointF(17.5, 1));
    gradient.setColorAt(0, b0);
    gradient.setColorAt(0.1, stylekit::mixed(b0, b1, 0.5));
    gradient.setColorAt(0.19, b1);
    gradient.setColorAt(0.61, b2);
    gradient.setColorAt(1, b3);
    // The body is painted through the layer so that the shadow, 3 lower, comes from its shape; the
    // outline is added afterwards and casts none.
    stylekit::withShadow(painter, {rgb(0, 0, 0, 0.31), {0, 3}, 3}, s, body.boundingRect(),
                         [&](QPainter& layer) { stylekit::fillGradient(layer, body, gradient); });
    painter.strokePath(body, QPen(rgb(0.173, 0.173, 0.125), 1));
    const QPainterPath lamp = rectangle(QRectF(7, 9, 21, 4));
    painter.fillPath(lamp, rgb(0.157, 0.157, 0.157));
    if (isToggled) glow(painter, lamp, lit, 6, s);
}

void ArpDirectionStyleKit::drawArpDirectionButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing,
                                                  double directionSelected) {
    stylekit::Canvas canvas(painter, frame, resizing, canvasWidth, canvasHeight);
    const QColor other = rgb(0.2, 0.2, 0.2);
    // From left to right the cells stand for 0, 1 and 2; another value lights none of them. The
    // middle one is painted last, so its edges lie over those of both neighbours.
    for (const auto& [x, number] : {std::pair{0.5, 0.0}, std::pair{70.5, 2.0}, std::pair{35.5, 1.0}}) {
        cell(painter, QRectF(x, 2, 35, 29), directionSelected == number ? kThumbGrey : other);
    }
    // These triangles lie away from the origin, so the turn also shifts them. Turned by −90, the
    // tip (5.5, 0.5) lands at (0.5, −5.5), which from (88, 26.5) is (88.5, 21), below its base at
    // y = 14: an arrow down. The turn by 90 gives arrows up. The left cell thus shows up, the
    // middle one up above down, and the right one down.
    const QPolygonF first{QPointF(12.5, -5), QPointF(5.5, 0.5), QPointF(12.5, 6)};
    const QPolygonF second{QPointF(10.8, -5.38), QPointF(3.8, 0.12), QPointF(10.8, 5.62)};
    fillTriangle(painter, QPointF(88, 26.5), -90, first, kArrow);
    fillTriangle(painter, QPointF(49.62, 4), 90, second, kArrow);
    fillTriangle(painter, QPointF(56, 30.5), -90, first, kArrow);
    fillTriangle(painter, QPointF(18.12, 9), 90, second, kArrow);
}
