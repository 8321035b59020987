/*
 * Draws the two kinds of row in the sound browser: a pack row with a code above its description,
 * and a sound row with a single name. Both let mouse events through, so selection never starts
 * here; the owner has to call setSelected. Texts and selection are independent, and either can
 * change without the other. The labels keep the full string and shorten it only when painting, so
 * a resize needs no new text.
 */
#include "Kestrix/UI/ViewControllers/PCM/PCMCells.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

namespace pcm_cells {

QColor grey(int level) { return QColor(level, level, level); }

} // namespace pcm_cells

ElidingLabel::ElidingLabel(QWidget* parent) : QWidget(parent), color_(Qt::white) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidingLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

void ElidingLabel::setTextColor(const QColor& color) {
    color_ = color;
    update();
}

// Worked out from the current font and width on each call, so it cannot go stale; a text that fits
// comes back whole.
QString ElidingLabel::shownText() const {
    return QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, width());
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

// ---- pack row

PCMCell::PCMCell(QWidget* parent) : QWidget(parent) {
    // Touches reach the table under the cell.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Comes before setSelected(false) below, which asks the asset store for the row pictures.
    character::registerPictures();
    backgroundImage = new ImageView(this);
    pcmLabel = new ElidingLabel(this);
    pcmLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 15));
    descLabel = new ElidingLabel(this);
    descLabel->setFont(platform::uiFont("AvenirNext-Regular", 13));
    setSelected(false);
}

// The match is exact and case-sensitive; any other code, even an empty one, gets the last text.
QString PCMCell::description(std::string_view packCode) {
    if (packCode == "VX-01") return QStringLiteral("Vexlo-01");
    if (packCode == "VX-02") return QStringLiteral("Vexlo-02");
    if (packCode == "Q7-01") return QStringLiteral("Q7 PCM-01");
    if (packCode == "Q7-02") return QStringLiteral("Q7 PCM-02");
    if (packCode == "Q7-EXP") return QStringLiteral("Q7 Expansion");
    return QStringLiteral("Factory PCM");
}

void PCMCell::configure(std::string_view packCode) {
    // The size is passed because a string_view need not end in a null character.
    pcmLabel->setText(QString::fromUtf8(packCode.data(), static_cast<qsizetype>(packCode.size())));
    descLabel->setText(description(packCode));
}

void PCMCell::setSelected(bool selected) {
    selected_ = selected;
    pcmLabel->setTextColor(selected ? Qt::white : pcm_cells::grey(136));
    descLabel->setTextColor(selected ? pcm_cells::grey(238) : pcm_cells::grey(119));
    // The picture is fetched for the pixel ratio at the time of the call and stays until the next
    // one.
    backgroundImage->setImage(platform::AssetStore::image(selected ? character::kPackRowOn : character::kPackRowOff,
                                                          devicePixelRatioF()));
}

void PCMCell::resizeEvent(QResizeEvent*) {
    backgroundImage->setGeometry(rect());
    const int inset = 24;
    // A 200-wide row leaves 166 for text; below 34 the width stops at 0 instead of going negative.
    // At height 60 the code spans 6 to 32 and the description 32 to 52.
    const int textWidth = std::max(0, width() - inset - 10);
    pcmLabel->setGeometry(inset, height() / 2 - 24, textWidth, 26);
    descLabel->setGeometry(inset, height() / 2 + 2, textWidth, 20);
}

// ---- sound item

PCMPickerCell::PCMPickerCell(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    soundLabel = new ElidingLabel(this);
    QFont font = platform::uiFont("AvenirNext-Regular", 14);
    // On a phone the label keeps its face at 12 points.
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) font.setPointSizeF(12);
    soundLabel->setFont(font);
    setSelected(false);
}

void PCMPickerCell::setSelected(bool selected) {
    selected_ = selected;
    soundLabel->setTextColor(selected ? Qt::white : QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    update();
}

void PCMPickerCell::placeLabel() {
    const QRect area = rect().adjusted(10, 0, -8, 0);
    // Painting also comes through here, so the geometry is set only when it differs.
    if (soundLabel->geometry() != area) soundLabel->setGeometry(area);
}

void PCMPickerCell::resizeEvent(QResizeEvent*) { placeLabel(); }

void PCMPickerCell::paintEvent(QPaintEvent*) {
    // A cell drawn before its pending resize arrived (the view renders it unshown) still shows
    // its label across the cell.
    placeLabel();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the outer half of the 2-wide selection outline, which the widget's
    // edge would otherwise clip.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (selected_) {
        painter.setPen(QPen(QColor(137, 146, 155), 2));
        painter.setBrush(QColor(101, 124, 145));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(pcm_cells::grey(48));
    }
    painter.drawRoundedRect(frame, 4, 4);
}
