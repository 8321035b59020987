/*
 * Paints the keypad at fixed coordinates and turns touches on it into callback events. While
 * painting, paintEvent also records each key's rectangle and the two circle paths, and
 * touchesBegan tests the touch against these records. A hit stays in currentKey_, which selects
 * the pressed colours at the next repaint, until release() clears it and sends "up". Keys with a
 * one-character name are also shifted into last10Presses_, which paintEvent joins into the number
 * line.
 */
#include "Tonewright/UI/TWTelephoneView.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <utility>

#include "Platform/UI/Fonts.hpp"

namespace {

const QColor kFace = QColor::fromRgbF(0.937f, 0.941f, 0.949f);
const QColor kPressedFace = QColor::fromRgbF(0.655f, 0.745f, 0.804f);
const QColor kText = QColor::fromRgbF(0, 0, 0);
const QColor kPressedText = QColor::fromRgbF(1, 0.992f, 0.988f);
const QColor kCall = QColor::fromRgbF(0.306f, 0.851f, 0.392f);
const QColor kBusy = QColor::fromRgbF(1, 0.151f, 0);
const QColor kOutline = QColor::fromRgbF(2.f / 3, 2.f / 3, 2.f / 3);

constexpr double kLabelFontSize = 17;

// x and y are the top-left corner, in the view's coordinates, of the 82 × 82 square that
// paintEvent gives the key.
struct KeyPlace {
    const char* key;
    double x, y;
    const char* letters; // none for a centred key
};

// The "\n" of key 1 is not null, so that key goes through drawKey: its numeral sits as high as its
// neighbours' with nothing visible below. Only "*" and "#" have null and are centred.
const KeyPlace kKeys[] = {
    {"1", 70, 206, "\n"},    {"2", 179, 205, "A B C"}, {"3", 288, 205, "D E F"},   {"4", 70, 302, "G H I"},
    {"5", 179, 302, "J K L"}, {"6", 288, 302, "M N O"}, {"7", 70, 397, "P Q R S"}, {"8", 179, 397, "T U V"},
    {"9", 288, 397, "W X Y Z"}, {"0", 179, 494, "+"},   {"*", 70, 494, nullptr},   {"#", 288, 494, nullptr},
};

/// `text` centred in `rect`, vertically by its measured height, clipped to `rect`.
void drawCentred(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color) {
    const QFontMetricsF metrics(font);
    // The height of 1e6 leaves room for as many wrapped lines as the width demands, so the result
    // is the height of the whole text.
    const double height =
        metrics.boundingRect(QRectF(0, 0, rect.width(), 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text).height();
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setFont(font);
    painter.setPen(color);
    // Text taller than the rectangle gets a negative offset and is cut equally at top and bottom:
    // a height of 56 in a rectangle of 46 starts 5 above it.
    painter.drawText(QRectF(rect.x(), rect.y() + (rect.height() - height) / 2, rect.width(), height),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    painter.restore();
}

// The 2.5 pen reaches 1.25 beyond the ellipse, to 0.75 from the edge of the 100 × 100 space, so
// the clip to the key's square does not cut the outline.
void drawFace(QPainter& painter, bool isPressed) {
    painter.setBrush(isPressed ? kPressedFace : kFace);
    painter.setPen(QPen(kOutline, 2.5));
    painter.drawEllipse(QRectF(2, 2, 96, 96));
}

// The points are view coordinates inside the call circle of paintEvent (x 181 to 260, y 603 to
// 682); moving that circle means moving these as well.
QPainterPath handset() {
    QPainterPath path(QPointF(214.75, 650.4));
    path.cubicTo(QPointF(220.59, 656.33), QPointF(228.04, 659.02), QPointF(228.04, 659.02));
    path.cubicTo(QPointF(228.04, 659.02), QPointF(231.54, 660.1), QPointF(234.15, 659.02));
    path.cubicTo(QPointF(236.75, 657.94), QPointF(237.74, 653.99), QPointF(237.74, 653.99));
    path.lineTo(229.12, 647.89);
    path.cubicTo(QPointF(229.12, 647.89), QPointF(225.17, 651.12), QPointF(222.65, 649.32));
    path.cubicTo(QPointF(220.14, 647.53), QPointF(214.75, 642.86), QPointF(213.68, 640.7));
    path.cubicTo(QPointF(212.6, 638.55), QPointF(215.83, 635.32), QPointF(215.83, 635.32));
    path.lineTo(210.8, 626.34);
    path.cubicTo(QPointF(210.8, 626.34), QPointF(209.1, 626.43), QPointF(207.57, 627.42));
    path.cubicTo(QPointF(206.05, 628.41), QPointF(204.7, 630.29), QPointF(204.7, 630.29));
    path.cubicTo(QPointF(204.7, 630.29), QPointF(204.34, 634.24), QPointF(205.78, 637.11));
    path.cubicTo(QPointF(207.21, 639.99), QPointF(208.92, 644.48), QPointF(214.75, 650.4));
    path.closeSubpath();
    return path;
}

} // namespace

// Ten empty strings keep the list at its full length from the start: removeFirst() then has an
// element to remove, and the unused places add nothing to the joined line.
TWTelephoneView::TWTelephoneView(const QRect& frame, Callback callback, QWidget* parent)
    : platform::TouchView(parent), last10Presses_(10, QString()), callback_(std::move(callback)) {
    setGeometry(frame);
}

void TWTelephoneView::drawKey(QPainter& painter, const QString& text, const QString& numeral, bool isPressed) {
    drawFace(painter, isPressed);
    const QColor color = isPressed ? kPressedText : kText;
    drawCentred(painter, text, QRectF(0, 60, 100, 23), platform::systemFont(11), color);
    drawCentred(painter, numeral, QRectF(27, 18, 45, 46), platform::systemFont(48), color);
}

void TWTelephoneView::drawCenteredKey(QPainter& painter, const QString& numeral, bool isPressed) {
    drawFace(painter, isPressed);
    drawCentred(painter, numeral, QRectF(27, 27, 45, 46), platform::systemFont(48), isPressed ? kPressedText : kText);
}

void TWTelephoneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(1, 0, 440, 782), kFace);

    for (const KeyPlace& place : kKeys) {
        const QString key = QString::fromLatin1(place.key);
        const QRectF rect(place.x, place.y, 82, 82);
        // Kept in view coordinates, before the painter is moved, because touch locations are
        // compared with it directly. The whole square responds, including its corners outside the
        // round face.
        keyRects_[key] = rect;
        painter.save();
        painter.setClipRect(rect);
        painter.translate(rect.topLeft());
        // Fits the 100-unit design space of the key functions into the square: 100 × 0.82 = 82.
        painter.scale(0.82, 0.82);
        if (place.letters)
            drawKey(painter, QString::fromLatin1(place.letters), key, currentKey_ == key);
        else
            drawCenteredKey(painter, key, currentKey_ == key);
        painter.restore();
    }

    // Started afresh at each paint: a second identical ellipse in the same path would cancel the
    // first under the default odd-even fill, for both drawing and hit testing.
    callCirclePath_ = QPainterPath();
    callCirclePath_.addEllipse(QRectF(181, 603, 79, 79));
    painter.fillPath(callCirclePath_, kCall);
    painter.fillPath(handset(), Qt::white);

    busyCirclePath_ = QPainterPath();
    const QRectF busy(73, 603, 79, 79);
    busyCirclePath_.addEllipse(busy);
    painter.fillPath(busyCirclePath_, kBusy);
    drawCentred(painter, QStringLiteral("BUSY"), busy, platform::systemFont(kLabelFontSize, true), Qt::white);

    drawCentred(painter, last10Presses_.join(QString()), QRectF(0, 52, 440, 72), platform::systemFont(48), Qt::black);
}

void TWTelephoneView::touchesBegan(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    const QPointF p = touches.front().location;
    // The order of the three tests does not matter, as no areas overlap: the lowest keys end at y
    // = 494 + 82 = 576 and the circles begin at 603.
    for (auto it = keyRects_.cbegin(); it != keyRects_.cend(); ++it) {
        if (it.value().contains(p)) currentKey_ = it.key();
    }
    if (callCirclePath_.contains(p)) currentKey_ = QStringLiteral("CALL");
    if (busyCirclePath_.contains(p)) currentKey_ = QStringLiteral("BUSY");
    if (!currentKey_.isEmpty()) {
        if (callback_) callback_(currentKey_, QStringLiteral("down"));
        // One character tells the twelve keys from "CALL" and "BUSY", which are reported but not
        // listed. Removing one entry for each one added holds the list at ten.
        if (currentKey_.size() == 1) {
            last10Presses_.removeFirst();
            last10Presses_.append(currentKey_);
        }
    }
    update();
}

// Where the finger lifts is not looked at, so a key gets its "up" even after the touch has slid
// off it. currentKey_ is emptied before the callback runs, so a callback that reads currentKey()
// finds none, and a nested release sends no second "up".
void TWTelephoneView::release() {
    if (!currentKey_.isEmpty()) {
        const QString key = std::exchange(currentKey_, QString());
        if (callback_) callback_(key, QStringLiteral("up"));
    }
    update();
}

void TWTelephoneView::touchesEnded(const platform::TouchSet&) { release(); }

void TWTelephoneView::touchesCancelled(const platform::TouchSet&) { release(); }
