/*
 * Makes the pop-ups' closing text button and paints a rounded panel from the view's public colour,
 * width and radius fields.
 */
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "Platform/UI/Fonts.hpp"

QPushButton* popUpCloseButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(platform::uiFont("AvenirNext-Regular", 14));
    button->setStyleSheet(QStringLiteral("color: white; background: transparent; border: none;"));
    return button;
}

void FramedView::setBorder(QColor colour, double width, double radius) {
    borderColor = colour;
    borderWidth = width;
    cornerRadius = radius;
    update();
}

void FramedView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is drawn inside the bounds, as a layer's border is.
    const double inset = borderWidth / 2;
    // A pen straddles its path, so the path moves in by half the width: with width 2, a 100 px
    // wide view gets a path from 1 to 99 and a stroke from 0 to 100.
    const QRectF frame = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(shape, fillColor);
    // Qt draws a pen of width 0 as a one-pixel line, so no border means no stroke at all.
    if (borderWidth > 0) {
        painter.setPen(QPen(borderColor, borderWidth));
        painter.drawPath(shape);
    }
}
