/*
 * Reads the app's two version strings from the main bundle, shows them in one centred label, and
 * paints a bordered button whose title is fitted at each paint. The label is made on first use by
 * `textLabel()`, and both the constructor and the setters reach it that way. A setter stores its
 * value and then refreshes either the text or the font and colour. `build` and `version` are plain
 * public fields, so a write to them shows only after `setShowBuild` or `setShowVersionText` runs
 * next.
 */
#include "Kestrix/UI/Controls/VersionLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <any>
#include <cmath>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/UI/Fonts.hpp"

namespace {

// The pointer form of `any_cast` gives null for an entry of another type instead of throwing, so a
// missing key and a non-text value both end as nullopt.
std::optional<std::string> infoText(const char* key) {
    const platform::UserInfo info = platform::Bundle::main().infoDictionary();
    const auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    if (const auto* text = std::any_cast<std::string>(&found->second)) return *text;
    return std::nullopt;
}

} // namespace

std::optional<std::string> releaseVersionNumber() { return infoText("CFBundleShortVersionString"); }
std::optional<std::string> buildVersionNumber() { return infoText("CFBundleVersion"); }

VersionLabel::VersionLabel(QWidget* parent)
    : QWidget(parent), build(buildVersionNumber().value_or("n/a")), version(releaseVersionNumber().value_or("n/a")) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textLabel());
    restyle();
}

QLabel* VersionLabel::textLabel() {
    if (textLabel_ == nullptr) {
        textLabel_ = new QLabel(QString::fromStdString(composedText()), this);
        textLabel_->setGeometry(rect());
        textLabel_->setFont(platform::uiFont(fontName_, fontSize_));
        textLabel_->setAlignment(Qt::AlignCenter);
    }
    return textLabel_;
}

// With version "1.2" and build "34", both switches on give "VERSION: 1.2-34" and both off give
// "1.2".
std::string VersionLabel::composedText() const {
    return (showVersionText_ ? "VERSION: " : "") + version + (showBuild_ ? "-" + build : "");
}

void VersionLabel::restyle() {
    textLabel()->setFont(platform::uiFont(fontName_, fontSize_));
    QPalette palette = textLabel()->palette();
    palette.setColor(QPalette::WindowText, fontColour_);
    textLabel()->setPalette(palette);
}

void VersionLabel::setShowBuild(bool on) {
    showBuild_ = on;
    textLabel()->setText(QString::fromStdString(composedText()));
}

void VersionLabel::setShowVersionText(bool on) {
    showVersionText_ = on;
    textLabel()->setText(QString::fromStdString(composedText()));
}

void VersionLabel::setFontSize(double size) {
    if (!std::isfinite(size) || size <= 0) return;
    fontSize_ = size;
    restyle();
}

void VersionLabel::setFontColour(const QColor& colour) {
    fontColour_ = colour;
    restyle();
}

void VersionLabel::setFontName(std::string name) {
    fontName_ = std::move(name);
    restyle();
}

UrlButton::UrlButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {}

double UrlButton::fittedFontSize() const {
    const QFont base = font();
    // `pixelSize()` is −1 for a font set in points; 4/3 turns points into pixels at 96 per inch,
    // so 12 points count as 16.
    const double size = base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * 4.0 / 3.0;
    // The 8 is the 4-unit margin that `paintEvent` leaves on each side of the title.
    const double available = width() - 8.0;
    const double textWidth = QFontMetricsF(base).horizontalAdvance(text());
    if (textWidth <= available || textWidth <= 0) return size;
    // Glyph widths do not scale exactly with the size: step down until the title fits.
    QFont fitted = base;
    // A first guess by proportion: size 18, 100 available and a title 150 wide start the search at
    // 12. The search stops at 1 even if the title is still too wide.
    int pixels = std::max(1, static_cast<int>(size * available / textWidth));
    for (; pixels > 1; --pixels) {
        fitted.setPixelSize(pixels);
        if (QFontMetricsF(fitted).horizontalAdvance(text()) <= available) break;
    }
    return pixels;
}

void UrlButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    // Corner radius 2, a 1-point border in the default (black) colour.
    painter.setPen(QPen(isDown() ? palette().color(QPalette::Highlight) : QColor(Qt::black), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-unit inset keeps the whole 1-wide stroke inside the clip.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    QFont fitted = font();
    fitted.setPixelSize(std::max(1, static_cast<int>(fittedFontSize())));
    painter.setFont(fitted);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(QRectF(rect()).adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}
