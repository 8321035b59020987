/*
 * Shows a fixed list of MIDI source names under a title bar with a Done button and an explanation.
 * The constructor creates the labels and gives the list a first text based on the nominal width.
 * Each resize places everything by hand and shortens the names again for the real width, and
 * painting adds the line under the bar.
 */
#include "Platform/UI/BluetoothMIDIPairing.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "Platform/UI/Fonts.hpp"

namespace platform {

namespace {

constexpr int kBarHeight = 44;
constexpr int kMargin = 16;

/// One line per source, elided to the width so a very long name cannot grow the screen.
QString sourceLines(const std::vector<std::string>& sources, const QFont& font, int width) {
    if (sources.empty()) return BluetoothMIDICentralScreen::kNoSources;
    const QFontMetrics metrics(font);
    QStringList lines;
    // The font must be the one the label draws with, or the measured widths do not match. The
    // minimum of 20 pixels keeps a narrow or negative width from reaching the elision.
    for (const std::string& source : sources)
        lines << metrics.elidedText(QString::fromStdString(source), Qt::ElideRight, std::max(20, width));
    return lines.join('\n');
}

} // namespace

BluetoothMIDICentralScreen::BluetoothMIDICentralScreen(std::vector<std::string> sources, QWidget* parent)
    : Screen(parent), sources_(std::move(sources)) {
    // Without this the widget would not paint the palette's window colour set below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(242, 242, 247));
    palette.setColor(QPalette::WindowText, QColor(28, 28, 30));
    setPalette(palette);
    title_ = new QLabel(kTitle, this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(uiFont("AvenirNext-DemiBold", 16));
    done_ = new QPushButton("Done", this);
    done_->setFlat(true);
    done_->setFont(uiFont("AvenirNext-DemiBold", 15));
    done_->setStyleSheet("QPushButton { color: rgb(0, 105, 219); border: none; }");
    connect(done_, &QPushButton::clicked, this, [this] { doneItemAction(); });
    explanation_ = new QLabel(kExplanation, this);
    explanation_->setWordWrap(true);
    explanation_->setFont(uiFont("AvenirNext-Regular", 14));
    list_ = new QLabel(this);
    list_->setFont(uiFont("AvenirNext-Regular", 14));
    list_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    list_->setStyleSheet("QLabel { background: white; border-radius: 8px; padding: 8px; }");
    // The 16 is the style sheet's padding of 8 pixels on both sides. The font is set above, as the
    // names are measured with it.
    list_->setText(sourceLines(sources_, list_->font(), kWidth - 2 * kMargin - 16));
}

void BluetoothMIDICentralScreen::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    title_->setGeometry(0, 0, width(), kBarHeight);
    done_->setGeometry(width() - 70, 0, 62, kBarHeight);
    const int textWidth = width() - 2 * kMargin;
    explanation_->setGeometry(kMargin, kBarHeight + 8, textWidth, 80);
    const int listTop = kBarHeight + 96;
    // The explanation ends at 44 + 8 + 80 = 132 and the list begins at 140. In a window 600 high
    // it gets 600 - 140 - 16 = 444 pixels; a very low window gives 0 instead of a negative height.
    list_->setGeometry(kMargin, listTop, textWidth, std::max(0, height() - listTop - kMargin));
    // Starts again from the full names, so text cut off in a narrow window returns when it widens.
    list_->setText(sourceLines(sources_, list_->font(), textWidth - 16));
}

void BluetoothMIDICentralScreen::paintEvent(QPaintEvent* event) {
    Screen::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(198, 198, 200));
    // Drawn at y = 44, the first row below the title and the Done button, so neither covers it.
    painter.drawLine(0, kBarHeight, width(), kBarHeight);
}

} // namespace platform
