/*
 * Shows one MIDI input as a table row: a label laid out on the left and a tick painted by hand in
 * a strip kept free on the right. configure copies what the row shows out of the input, and
 * paintEvent draws from those copies.
 */
#include "Kestrix/UI/PopUpControllers/MIDICell.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Platform/UI/Fonts.hpp"

namespace midi_cell {
const QColor kText = QColor::fromRgbF(187 / 255.0, 187 / 255.0, 187 / 255.0);
constexpr int kAccessoryWidth = 40;
} // namespace midi_cell

MIDICell::MIDICell(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(kRowHeight);
    auto* row = new QHBoxLayout(this);
    // The right margin is the strip in which paintEvent draws the tick, so the label can't reach
    // it.
    row->setContentsMargins(16, 0, midi_cell::kAccessoryWidth, 0);
    cellLabel = new QLabel(this);
    cellLabel->setFont(platform::uiFont("AvenirNext-Regular", 15));
    QPalette palette = cellLabel->palette();
    palette.setColor(QPalette::WindowText, midi_cell::kText);
    cellLabel->setPalette(palette);
    // A long source name wraps inside the row rather than widening it or running under the accessory.
    cellLabel->setWordWrap(true);
    cellLabel->setMinimumWidth(0);
    // Ignored drops the text's own width hint, so the layout gives the label whatever width the
    // row has left.
    cellLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(cellLabel);
}

void MIDICell::configure(const std::shared_ptr<MIDIInput>& input) {
    currentInput = input;
    cellLabel->setText(input != nullptr ? QString::fromStdString(input->name) : QString());
    // The open state is copied here, so a later change of isOpen shows after the next configure. A
    // null input gives an empty row without a tick.
    checkmark_ = input != nullptr && input->isOpen;
    update();
}

void MIDICell::setSelected(bool selected) {
    selected_ = selected;
    // Black at alpha 0: a selection never shows.
    background_ = QColor(0, 0, 0, 0);
    update();
}

void MIDICell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    if (!checkmark_) return;
    painter.setRenderHint(QPainter::Antialiasing);
    // The tick is centred in the strip: in a row 220 px wide x is 200, and the stroke runs from
    // 193 to 208.
    const double x = width() - midi_cell::kAccessoryWidth / 2.0;
    const double y = height() / 2.0;
    QPainterPath tick;
    tick.moveTo(x - 7, y);
    tick.lineTo(x - 2, y + 5);
    tick.lineTo(x + 8, y - 6);
    painter.setPen(QPen(QColor(0x0a, 0x84, 0xff), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
}
