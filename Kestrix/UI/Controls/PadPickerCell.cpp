/*
 * Shows a two-line picker cell as a pair of stacked labels over a rounded box painted by hand. The
 * labels carry the texts and their colours, while the flag and the two backgrounds are read at
 * paint time. Selecting and configuring both end in a repaint request, and either may come first.
 */
#include "Kestrix/UI/Controls/PadPickerCell.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

namespace {

void setTextColour(QLabel* label, const QColor& colour) {
    if (label == nullptr) return;
    QPalette palette = label->palette();
    // QLabel draws its text in the WindowText role; the palette is edited as a copy, so the
    // label's other roles keep their colours.
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

PadPickerCell::PadPickerCell(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(2);
    headerLabel = new QLabel(this);
    subLabel = new QLabel(this);
    headerLabel->setAlignment(Qt::AlignCenter);
    subLabel->setAlignment(Qt::AlignCenter);
    subLabel->setWordWrap(true);
    const bool phone = platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone;
    headerLabel->setFont(platform::uiFont("AvenirNext-Regular", phone ? 12 : 15));
    subLabel->setFont(platform::uiFont("AvenirNextCondensed-Regular", 10));
    column->addWidget(headerLabel);
    column->addWidget(subLabel);
    // Comes last because it colours the labels, which must exist by now.
    setSelected(false);
}

void PadPickerCell::setSelected(bool selected) {
    selected_ = selected;
    setTextColour(headerLabel, selected ? QColor::fromRgbF(1, 1, 1) : QColor::fromRgbF(0.86666667f, 0.86666667f, 0.86666667f));
    setTextColour(subLabel, selected ? QColor::fromRgbF(0.93333334f, 0.93333334f, 0.93333334f)
                                     : QColor::fromRgbF(0.73333335f, 0.73333335f, 0.73333335f));
    update();
}

void PadPickerCell::configure(const QString& header, const QString& sub) {
    if (headerLabel != nullptr) headerLabel->setText(header);
    if (subLabel != nullptr) subLabel->setText(sub);
    background_ = kBackground;
    selectedBackground_ = kSelectedBackground;
    update();
}

void PadPickerCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(shape, background_);
    if (selected_) {
        painter.fillPath(shape, selectedBackground_);
        painter.setPen(QPen(kSelectedBorder, 2));
        // A pen 2 wide spreads 1 to each side of its path, so the inset of 1 keeps the border
        // inside the widget, and radius 4 − 1 = 3 follows the box's corners.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
}
