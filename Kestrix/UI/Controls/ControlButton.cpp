/*
 * Draws a button in layers, from the face through icon, title and lamp to the border, and tracks
 * whether it is being pressed. Input passes through `event`, which updates the held state and then
 * hands the event to `Touching` for the touch callbacks. State setters change fields and request a
 * repaint; `paintEvent` reads the fields afresh each time.
 */
#include "Kestrix/UI/Controls/ControlButton.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"
#include "Kestrix/UI/Controls/ViewOpacity.hpp"

ControlButton::ControlButton(QWidget* parent) : Touching<QAbstractButton>(parent) {
    // Without this attribute Qt does not deliver touch events to the widget.
    setAttribute(Qt::WA_AcceptTouchEvents);
}

void ControlButton::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void ControlButton::setStateLook(StateLook look) {
    stateLook_ = look;
    // Goes through the virtual `setSelected` with the state unchanged, so that a subclass whose
    // colours depend on the look recomputes them.
    setSelected(selected_);
    update();
}

// Below 18 points of height there is no lamp, and `paintTitle` then reserves no room for one.
bool ControlButton::hasLamp() const { return stateLook_ == StateLook::onOff && height() >= 18; }

void ControlButton::setHeldDown(bool down) {
    if (heldDown_ == down) return;
    heldDown_ = down;
    // The held state is painted in the momentary look alone, so the others need no repaint.
    if (stateLook_ == StateLook::momentary) update();
}

bool ControlButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin: setHeldDown(true); break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    // A button hidden during a press may not see the release; clearing here keeps it from
    // reappearing lit.
    case QEvent::Hide: setHeldDown(false); break;
    default: break;
    }
    // Dispatched last, so `isHeldDown()` is already up to date when the touch callbacks run.
    return Touching<QAbstractButton>::event(event);
}

void ControlButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double opacity = viewopacity::painted(*this);
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so moving the path in by half the border keeps the stroke
    // inside the widget. With border 1 and radius 4 the path has inset 0.5 and radius 3.5, and the
    // outer edge still curves at 4.
    const double inset = borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(box, std::max(0.0, cornerRadius - inset), std::max(0.0, cornerRadius - inset));
    const bool held = stateLook_ == StateLook::momentary && heldDown_;
    painter.fillPath(shape, held ? stylekit::kHeldFace : backgroundColor);
    if (!iconImage.isNull()) {
        QImage icon = iconImage;
        if (tintColor.isValid()) {
            QPainter tint(&icon);
            // Keeps the icon's alpha and replaces its colour. It works on a copy, so `iconImage`
            // can be tinted differently next time.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(icon.rect(), tintColor);
        }
        const QSizeF logical = QSizeF(icon.size()) / icon.devicePixelRatio();
        // Shrinks but never enlarges: a 24-point icon in a button 12 high is drawn at 0.5.
        const double scale = std::min({1.0, width() / logical.width(), height() / logical.height()});
        const QSizeF drawn = logical * scale;
        painter.setOpacity(std::clamp(iconOpacity, 0.0, 1.0) * opacity);
        painter.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), icon);
        painter.setOpacity(opacity);
    }
    if (!titleDrawnAbove) paintTitle(painter, held ? stylekit::kLitTitle : titleColor);
    if (hasLamp()) {
        // The lamp: a short bar along the bottom edge, inside the border.
        const double lampWidth = std::clamp(width() * 0.4, 10.0, 28.0);
        // For a 50 × 30 button with border 1 the lamp is 20 wide, from x = 15, and spans y = 25 to
        // 27.5.
        const QRectF lamp((width() - lampWidth) / 2, height() - borderWidth - 4, lampWidth, 2.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isOn() ? stylekit::kLitAccent : stylekit::kUnlitLamp);
        painter.drawRoundedRect(lamp, 1.5, 1.5);
    }
    if (borderWidth > 0) {
        painter.setPen(QPen(borderColor, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
}

void ControlButton::paintTitle(QPainter& painter, const QColor& colour) const {
    if (text().isEmpty()) return;
    QFont font = this->font();
    font.setPointSizeF(titlePointSize);
    // Leaves 3 points on each side. For a 13 pt title in a button 66 wide, 60 is available: text
    // 80 wide is set at 9.75 pt, while text 150 wide would need 5.2 and stops at 6.5.
    const double available = std::max(1.0, width() - 6.0);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
    // Shrinks to fit, down to half size; what is still too wide is clipped.
    if (textWidth > available) font.setPointSizeF(std::max(titlePointSize / 2, titlePointSize * available / textWidth));
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    const double inset = borderWidth / 2;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), std::max(0.0, cornerRadius - inset),
                         std::max(0.0, cornerRadius - inset));
    painter.setClipPath(shape);
    // An on/off button's title sits above its lamp.
    const double lampRoom = hasLamp() ? kLampRoom : 0;
    painter.drawText(QRectF(rect()).adjusted(3, 0, -3, -lampRoom), Qt::AlignCenter | Qt::TextSingleLine, text());
    painter.restore();
}

double fontSizeToFitWidth(const QLabel& label) {
    const QFont font = label.font();
    // A font sized in pixels reports a point size of -1; its pixel size is then scaled and
    // returned instead. For example, size 12 with text 120 wide in a label of 90 gives 9.
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(label.text());
    if (textWidth > label.width() && textWidth > 0) return size * label.width() / textWidth;
    return size;
}
