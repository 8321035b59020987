/*
 * Draws a titled push button and turns touches into a press callback and a release callback.
 * touchesBegan starts the press; a touch end, a cancel or one of the events watched in event()
 * finishes it through release(). `isHighlighted_` links these paths: it selects the pressed look
 * and ensures that a press already finished is not released again by a later event. The setters
 * store a value and request a repaint.
 */
#include "Tonewright/UI/TWButton.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "Platform/UI/Fonts.hpp"

TWButton::TWButton(const QRect& frame, QWidget* parent)
    : platform::TouchView(parent), color_(TWStylist::sharedInstance().nextColor()) {
    // This member hides QWidget::font(), and paintEvent draws with it. It is a plain field, so
    // assigning it later does not repaint by itself.
    font = platform::uiFont("System", 24);
    font.setBold(true);
    const auto pressed = darkened(color_);
    highlightedColor_ = pressed ? *pressed : TWStylist::sharedInstance().nextColor();
    setGeometry(frame);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

TWButton::TWButton(const QString& title, const QColor& color, const QRect& frame, Callback callback, QWidget* parent)
    : TWButton(frame, parent) {
    title_ = title;
    color_ = color;
    highlightedColor_ = darkened(color).value_or(color);
    // An empty callback leaves the do-nothing default in place, because touchesBegan calls it
    // without a test and calling an empty std::function throws.
    if (callback) this->callback = std::move(callback);
}

std::optional<QColor> TWButton::darkened(const QColor& color) {
    if (!color.isValid()) return std::nullopt;
    // The extended form can hold components outside 0 to 1, which the subtraction may produce: 0.5
    // becomes 0.39, but 0.05 becomes -0.06. Alpha is unchanged.
    const QColor rgb = color.toExtendedRgb();
    auto lower = [](float component) { return std::min(1.0f, component - 0.11f); };
    return QColor::fromRgbF(lower(rgb.redF()), lower(rgb.greenF()), lower(rgb.blueF()), rgb.alphaF());
}

void TWButton::setTitle(const QString& title) {
    title_ = title;
    update();
}

void TWButton::setColor(const QColor& color) {
    color_ = color;
    update();
}

void TWButton::setBorderColor(std::optional<QColor> color) {
    borderColor_ = color;
    update();
}

void TWButton::setHighlightedColor(const QColor& color) {
    highlightedColor_ = color;
    update();
}

void TWButton::setBorderWidth(double width) {
    if (!std::isfinite(width) || width < 0) return;
    borderWidth_ = width;
    update();
}

void TWButton::setTextColor(std::optional<QColor> color) {
    textColor_ = color;
    update();
}

void TWButton::setStyle(TWButtonStyle style) {
    style_ = style;
    update();
}

double TWButton::cornerRadius(double height) const { return style_ == TWButtonStyle::round ? height / 2 : 3; }

QColor TWButton::borderColorForTheme() const { return twThemedColor(borderColor_, 0.3, 1); }

QColor TWButton::textColorForTheme() const { return twThemedColor(textColor_, 0.3, 1); }

// The result speaks for the key and the kind of value. A number that setBorderWidth refuses, such
// as -1, still gives true and leaves the width alone.
bool TWButton::setValueForKey(const QString& key, const QVariant& value) {
    if (key == QLatin1String("title")) {
        if (!value.canConvert<QString>()) return false;
        setTitle(value.toString());
        return true;
    }
    if (key == QLatin1String("borderWidth")) {
        bool ok = false;
        const double width = value.toDouble(&ok);
        if (!ok) return false;
        setBorderWidth(width);
        return true;
    }
    return false;
}

void TWButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!painter.isActive()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (isHighlighted_) {
        // Moving the centre to the origin and back makes the button shrink evenly: a 100-wide face
        // loses 1 on both sides.
        painter.translate(bounds.center());
        painter.scale(0.98, 0.98);
        painter.translate(-bounds.center());
    }
    const double radius = cornerRadius(bounds.height());
    // A stroke is centred on its path, so insetting the face by half the border keeps the outline
    // inside the bounds.
    const double half = borderWidth_ / 2;
    QPainterPath face;
    face.addRoundedRect(bounds.adjusted(half, half, -half, -half), radius, radius);
    painter.fillPath(face, isHighlighted_ ? highlightedColor_.toRgb() : color_.toRgb());
    if (borderWidth_ > 0) painter.strokePath(face, QPen(borderColorForTheme(), borderWidth_));

    const QRectF inset = bounds.adjusted(10, 0, -10, 0);
    if (inset.width() <= 0 || title_.isEmpty()) return;
    // Measures the wrapped title in a practically unlimited height, so that it can be centred
    // below: a text 30 high in a 50-high button starts at 10. A taller text starts above the top
    // and is clipped equally at both ends.
    const double textHeight =
        QFontMetricsF(font).boundingRect(QRectF(0, 0, inset.width(), 1e6), Qt::AlignHCenter | Qt::TextWordWrap, title_)
            .height();
    painter.save();
    painter.setClipRect(inset);
    painter.setFont(font);
    painter.setPen(textColorForTheme());
    painter.drawText(QRectF(inset.left(), inset.top() + (inset.height() - textHeight) / 2, inset.width(), textHeight),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, title_);
    painter.restore();
}

void TWButton::touchesBegan(const platform::TouchSet&) {
    // Runs before the flag changes, so isHighlighted() does not yet report this press inside the
    // callback.
    callback(*this);
    isHighlighted_ = true;
    update();
}

void TWButton::touchesEnded(const platform::TouchSet&) {
    if (isHighlighted_) release();
}

void TWButton::touchesCancelled(const platform::TouchSet&) {
    if (isHighlighted_) release();
}

bool TWButton::event(QEvent* event) {
    const bool handled = platform::TouchView::event(event);
    // A pop-up or another window taking the pointer, or the button going away, ends the press:
    // no release will arrive for it.
    switch (event->type()) {
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        if (isHighlighted_) release();
        break;
    default:
        break;
    }
    return handled;
}

void TWButton::release() {
    // The flag is still set here, so isHighlighted() is true inside the release callback.
    releaseCallback(*this);
    isHighlighted_ = false;
    update();
}
