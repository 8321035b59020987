/*
 * Builds the flat text button and draws the trash icon that the MIDI learn screens use, so they
 * share one look. The icon is painted from strokes whose coordinates are fractions of one square
 * side, so it scales with the button. Neither widget takes keyboard focus, and callers connect to
 * `clicked` for the action.
 */
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnShared.hpp"

#include <QPainter>
#include <QPainterPath>

#include "Platform/UI/Fonts.hpp"

namespace midilearn {

// The button belongs to `parent`, which deletes it. With no focus policy a press leaves the
// keyboard focus where it was, for example in a name field.
QPushButton* makeButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(platform::uiFont("AvenirNext-Regular", 13));
    button->setStyleSheet(QString("QPushButton { color: %1; background: rgb(56,60,66); border-radius: 5px; "
                                  "padding: 2px 10px; } QPushButton:pressed { background: rgb(74,80,88); }")
                              .arg(kButtonTitle.name()));
    return button;
}

TrashButton::TrashButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void TrashButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 40 by 44 button with inset 12 leaves a 16 by 20 box, so the picture is 16 wide and the
    // stroke 16/11, about 1.45. An inset that uses up the bounds makes the box tiny or negative,
    // and nothing is drawn.
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    if (box.width() <= 2 || box.height() <= 2) return;
    // A square picture centred in the box: a lid with a handle over a tapering can with three ribs.
    const double side = std::min(box.width(), box.height());
    const QRectF icon(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const double stroke = std::max(1.0, side / 11);
    QPen pen(tint, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double lidY = icon.top() + side * 0.2;
    painter.drawLine(QPointF(icon.left() + side * 0.08, lidY), QPointF(icon.right() - side * 0.08, lidY));
    QPainterPath handle;
    handle.moveTo(icon.left() + side * 0.36, lidY);
    handle.lineTo(icon.left() + side * 0.36, icon.top() + side * 0.06);
    handle.lineTo(icon.left() + side * 0.64, icon.top() + side * 0.06);
    handle.lineTo(icon.left() + side * 0.64, lidY);
    painter.drawPath(handle);
    QPainterPath can;
    can.moveTo(icon.left() + side * 0.18, lidY + stroke);
    can.lineTo(icon.left() + side * 0.25, icon.bottom() - stroke / 2);
    can.lineTo(icon.right() - side * 0.25, icon.bottom() - stroke / 2);
    can.lineTo(icon.right() - side * 0.18, lidY + stroke);
    painter.drawPath(can);
    for (const double x : {0.4, 0.5, 0.6})
        painter.drawLine(QPointF(icon.left() + side * x, lidY + side * 0.18),
                         QPointF(icon.left() + side * x, icon.bottom() - side * 0.16));
}

} // namespace midilearn
