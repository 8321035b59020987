#include "Kestrix/UI/Controls/ControlButton.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Kestrix/UI/Controls/ViewOpacity.hpp"

ControlButton::ControlButton(QWidget* parent) : Touching<QAbstractButton>(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents);
}

void ControlButton::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void ControlButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double opacity = viewopacity::painted(*this);
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(box, std::max(0.0, cornerRadius - inset), std::max(0.0, cornerRadius - inset));
    painter.fillPath(shape, backgroundColor);
    if (!iconImage.isNull()) {
        QImage icon = iconImage;
        if (tintColor.isValid()) {
            QPainter tint(&icon);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(icon.rect(), tintColor);
        }
        const QSizeF logical = QSizeF(icon.size()) / icon.devicePixelRatio();
        const double scale = std::min({1.0, width() / logical.width(), height() / logical.height()});
        const QSizeF drawn = logical * scale;
        painter.setOpacity(std::clamp(iconOpacity, 0.0, 1.0) * opacity);
        painter.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), icon);
        painter.setOpacity(opacity);
    }
    if (!text().isEmpty()) {
        QFont font = this->font();
        font.setPointSizeF(titlePointSize);
        const double available = std::max(1.0, width() - 6.0);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
        // Shrinks to fit, down to half size; what is still too wide is clipped.
        if (textWidth > available) font.setPointSizeF(std::max(titlePointSize / 2, titlePointSize * available / textWidth));
        painter.setFont(font);
        painter.setPen(titleColor);
        painter.setClipPath(shape);
        painter.drawText(QRectF(rect()).adjusted(3, 0, -3, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
        painter.setClipping(false);
    }
    if (borderWidth > 0) {
        painter.setPen(QPen(borderColor, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
}

double fontSizeToFitWidth(const QLabel& label) {
    const QFont font = label.font();
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(label.text());
    if (textWidth > label.width() && textWidth > 0) return size * label.width() / textWidth;
    return size;
}
