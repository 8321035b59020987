/*
 * Fits one line of text into the label in stages: a smaller font, then a shortened title in front
 * of a whole value, then the value alone. The fit is worked out afresh at each paint from the
 * current text, font and contents width, so nothing is cached and text() is never altered.
 */
#include "Kestrix/UI/Controls/LcdLabel.hpp"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace lcd_label {

// A text too wide is drawn smaller down to this share of the font's size before it is shortened.
constexpr double kSmallestShare = 0.75;
// A value alone that does not fit even then is drawn smaller still, down to this many pixels.
constexpr int kSmallestValuePixels = 6;

// pixelSize() is -1 for a font set in points; QFontInfo then gives the size in pixels.
int pixelSizeOf(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : std::max(1, QFontInfo(font).pixelSize());
}

QFont sized(const QFont& font, int pixels) {
    QFont made(font);
    made.setPixelSize(std::max(1, pixels));
    return made;
}

double widthOf(const QString& text, const QFont& font) { return QFontMetricsF(font).horizontalAdvance(text); }

} // namespace lcd_label

namespace lcl = lcd_label;

LcdLabel::LcdLabel(QWidget* parent) : QLabel(parent) {}

QString LcdLabel::valuePart(const QString& text) {
    // The first ": " splits the text: "Cutoff: 440 Hz" gives ": 440 Hz". With nothing before or
    // after the separator the result is empty, and fit() treats the text as plain.
    const qsizetype colon = text.indexOf(QStringLiteral(": "));
    if (colon <= 0 || colon + 2 >= text.size()) return {};
    return text.mid(colon);
}

LcdLabel::Fitted LcdLabel::fit(const QString& text, const QFont& font, double width) {
    // Written as a negation so that a NaN width returns here too.
    if (text.isEmpty() || !(width > 0)) return {font, text};
    const int size = lcl::pixelSizeOf(font);
    // Rounded up so the share is never undercut: 20 pixels may shrink to 15, and 10 pixels to 8,
    // not 7.
    const int smallest = std::max(1, static_cast<int>(std::ceil(size * lcl::kSmallestShare)));
    for (int pixels = size; pixels >= smallest; --pixels) {
        const QFont candidate = lcl::sized(font, pixels);
        if (lcl::widthOf(text, candidate) <= width) return {candidate, text};
    }
    const QFont small = lcl::sized(font, smallest);
    const QFontMetricsF metrics(small);
    const QString value = valuePart(text);
    if (value.isEmpty()) return {small, metrics.elidedText(text, Qt::ElideRight, width)};

    const double valueWidth = lcl::widthOf(value, small);
    // The value's width is set aside first and the title is shortened into what remains. If that
    // leaves the title empty, the value is drawn without its separator below.
    if (valueWidth < width) {
        const QString title = metrics.elidedText(text.left(text.size() - value.size()), Qt::ElideRight, width - valueWidth);
        if (!title.isEmpty()) return {small, title + value};
    }
    // No room for any of the title: the value alone, as small as it must be, but whole.
    const QString bare = value.mid(2);
    for (int pixels = smallest; pixels > lcl::kSmallestValuePixels; --pixels) {
        const QFont candidate = lcl::sized(font, pixels);
        if (lcl::widthOf(bare, candidate) <= width) return {candidate, bare};
    }
    // This size is returned without measuring, so the text stays whole even if it is wider than
    // the given width.
    return {lcl::sized(font, lcl::kSmallestValuePixels), bare};
}

LcdLabel::Fitted LcdLabel::fitted() const {
    const QRect contents = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    return fit(text(), font(), contents.width());
}

void LcdLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    if (text().isEmpty()) return;
    const QRect contents = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Fitted shown = fit(text(), font(), contents.width());
    painter.setFont(shown.font);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    // Swaps left and right alignment for right-to-left layouts, since the painter is given a plain
    // rectangle.
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    painter.drawText(contents, static_cast<int>(align) | Qt::TextSingleLine, shown.text);
}
