/*
 * Shows one centred label on a rounded background, sized for phone or larger screens when it is
 * built. setSelected() recolours the text at once and queues a repaint, in which paintEvent() adds
 * the selected fill and border.
 */
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

PresetPickerCell::PresetPickerCell(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 2, 4, 2);
    soundLabel = new QLabel(this);
    soundLabel->setAlignment(Qt::AlignCenter);
    const bool phone = platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone;
    soundLabel->setFont(platform::uiFont("AvenirNext-Regular", phone ? kPhoneFontSize : kFontSize));
    // The layout's colour until the selection is first set.
    QPalette palette = soundLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 200, 200));
    soundLabel->setPalette(palette);
    column->addWidget(soundLabel);
}

void PresetPickerCell::setSelected(bool selected) {
    selected_ = selected;
    if (soundLabel != nullptr) {
        QPalette palette = soundLabel->palette();
        // The text colour lives in the label's palette, so it is changed here; paintEvent() draws
        // just the shape behind it.
        palette.setColor(QPalette::WindowText, selected ? kSelectedText : kText);
        soundLabel->setPalette(palette);
    }
    update();
}

void PresetPickerCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, kBackground);
    if (selected_) {
        painter.fillPath(shape, kSelectedBackground);
        // A stroke is centred on its path, so moving the path in by half the pen width keeps the
        // border's outer half from being clipped at the widget's edge. The radius shrinks equally
        // to follow the same curve.
        const double inset = kSelectedBorderWidth / 2;
        painter.setPen(QPen(kSelectedBorder, kSelectedBorderWidth));
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius - inset,
                                kCornerRadius - inset);
    }
}
