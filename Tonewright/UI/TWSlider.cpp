/*
 * Paints a horizontal slider and turns the finger's x into its value. A paint works out the track
 * height from the view height and the wrapped name's height and keeps it in sliderHeight_; in the
 * round style indicatorWidth and margin read it back, so touches there depend on the last paint. A
 * move turns x into a position from 0 to 1, maps it through range and taper to the value and hands
 * that to the callback. Drawing runs from back to front: name, track, fill, indicator, then the
 * bubble or the value text.
 */
#include "Tonewright/UI/TWSlider.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Platform/UI/Fonts.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

/// A rounded rectangle; with `leftOnly` the two right corners stay square.
QPainterPath roundedRect(const QRectF& rect, double radius, bool leftOnly = false) {
    QPainterPath path;
    // The radius is held to half the shorter side: a 20 by 8 rectangle asked for radius 5 gets 4,
    // so opposite arcs can't overlap.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (!leftOnly) {
        path.addRoundedRect(rect, r, r);
        return path;
    }
    path.moveTo(rect.left() + r, rect.top());
    path.lineTo(rect.right(), rect.top());
    path.lineTo(rect.right(), rect.bottom());
    path.lineTo(rect.left() + r, rect.bottom());
    // Qt angles run counter-clockwise from three o'clock, so 270 with a sweep of -90 goes from the
    // bottom to the left side; the second arc, from 180, ends at the top where the path began.
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(rect.left(), rect.top() + r);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

// Size of the text wrapped at `width`. The height of 1e6 stands for no limit, so only the width
// breaks lines, and a negative width counts as 0.
QSizeF measure(const QFont& font, double width, const QString& text, int alignment) {
    return QFontMetricsF(font)
        .boundingRect(QRectF(0, 0, std::max(width, 0.0), 1e6), alignment | Qt::AlignTop | Qt::TextWordWrap, text)
        .size();
}

} // namespace

// The initialiser takes a stylist colour even though the body replaces it: this moves the shared
// counter on, so later controls get the same colours whether or not this one was given its own.
TWSlider::TWSlider(const QString& property, double value, tw::ClosedRange<double> range, double taper,
                   const QString& format, const QColor& color, const QRect& frame, Callback callback, QWidget* parent)
    : TWPropertyControl(property, value, range, taper, format, frame, std::move(callback), parent),
      color(TWStylist::sharedInstance().nextColor()) {
    this->color = color;
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

QFont TWSlider::labelFont() const { return platform::uiFont("System", fontSize()); }
QFont TWSlider::valueFont() const { return platform::uiFont("System", fontSize()); }
QFont TWSlider::bubbleFont() const { return platform::uiFont("System", bubbleFontSize); }

// The round indicator is as wide as the track is high, which makes it 0 before the first paint.
double TWSlider::indicatorWidth() const { return sliderStyle == TWSliderStyle::tabIndicator ? 20 : sliderHeight_; }

// Distance from the view's edge to the indicator's centre at either end, leaving room for half the
// indicator and half its border: (20 + 3) / 2 = 11.5 for the tab with the default border.
double TWSlider::margin() const { return (indicatorWidth() + sliderBorderWidth) / 2; }

QColor TWSlider::textColorForTheme() const { return twThemedColor(textColor, 0.3, 1); }
QColor TWSlider::bgColorForTheme() const { return twThemedColor(bgColor, 0.3, 0.7); }
QColor TWSlider::sliderBorderColorForTheme() const { return twThemedColor(sliderBorderColor, 0.2, 0.9); }
QColor TWSlider::indicatorBorderColorForTheme() const { return twThemedColor(indicatorBorderColor, 0.3, 1); }

QRectF TWSlider::bubbleRect(double cx, QSizeF textSize) const {
    const double w = textSize.width() + 10;
    const double h = textSize.height() + 2;
    const double b = valueBubbleBorderWidth;
    // Centred on the indicator, then pushed inside the view. With b = 1, a 30-point text gives w =
    // 40: at cx = 10 x would be -11 and becomes 1; at cx = 195 in a 200-point view x would be 174
    // and becomes 159.
    double x = cx - w / 2 - b;
    if (x < 0) {
        x = b;
    } else if (x + w > width()) {
        x = width() - w - b;
    }
    // Over the indicator's upper part, at the view's top edge, so that it stays inside the view.
    return QRectF(x, std::max(0.0, b / 2), w, h);
}

void TWSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!painter.isActive()) {
        TWLog("No current graphics context");
        return;
    }
    draw(painter);
}

void TWSlider::draw(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double W = width();
    const double H = height();
    const double bw = sliderBorderWidth;
    const double v = val();
    const QString text = valueText();
    const QColor tc = textColorForTheme();

    const double hn = measure(labelFont(), W, property(), Qt::AlignLeft).height();
    // Must come before indicatorWidth and margin, which read it in the round style. With H = 60
    // and a 15-point name the track is 35 high; a view too low for the name gets 0, not a negative
    // height.
    sliderHeight_ = std::max(0.0, H - hn - 10);
    const double wi = indicatorWidth();
    const double r = sliderStyle == TWSliderStyle::tabIndicator ? wi / 4 : wi / 2;
    const double m = margin();

    const QRectF labelRect = QRectF(0, 0, W, H).adjusted(r, 2 * bw, -r, -2 * bw);
    painter.save();
    painter.setClipRect(labelRect);
    painter.setFont(labelFont());
    painter.setPen(tc);
    // The clip rectangle starts 2 * bw down, so adding the track height puts the name just below
    // the track.
    painter.drawText(QRectF(labelRect.left(), labelRect.top() + sliderHeight_, labelRect.width(), hn),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, property());
    painter.restore();

    // Maps the position onto the span between the two margins, pinning values outside 0 to 1 to
    // the ends. For W = 200 and m = 11.5, v = 0.5 gives 11.5 + 177 * 0.5 = 100.
    const double cx = v < 0 ? m : (v >= 1 ? W - m : m + (W - 2 * m) * v);

    const QPainterPath track = roundedRect(QRectF(bw / 2, 1.5 * bw, W - bw, sliderHeight_), r);
    painter.fillPath(track, bgColorForTheme());

    QColor fill = color;
    fill.setAlphaF(0.6f);
    const double fillHeight = std::max(0.0, sliderHeight_ - bw);
    // Far enough from the left end, the fill has a square right edge that lies beneath the
    // indicator. Closer in, it keeps a fixed width of 1.5 indicators, 30 for the tab, with all
    // corners rounded.
    if (cx >= wi) {
        painter.fillPath(roundedRect(QRectF(bw / 2, 1.5 * bw, cx + wi / 2, fillHeight), r, true), fill);
    } else {
        painter.fillPath(roundedRect(QRectF(bw / 2, 1.5 * bw, 1.5 * wi, fillHeight), r), fill);
    }
    // Stroked after the fill so that the border stays on top of the translucent colour.
    painter.strokePath(track, QPen(sliderBorderColorForTheme(), bw));

    const QPainterPath indicator = roundedRect(QRectF(cx - wi / 2, bw, wi, sliderHeight_), r);
    painter.fillPath(indicator, color);
    painter.strokePath(indicator, QPen(indicatorBorderColorForTheme(), bw));

    if (showsValueBubble) {
        // In bubble mode the value appears only during a drag; at rest neither bubble nor value
        // text is drawn.
        if (!isDragging()) return;
        const QSizeF textSize = measure(bubbleFont(), W, text, Qt::AlignHCenter);
        const QRectF bubble = bubbleRect(cx, textSize);
        const QPainterPath path = roundedRect(bubble, 2);
        painter.fillPath(path, color);
        painter.strokePath(path, QPen(indicatorBorderColorForTheme(), valueBubbleBorderWidth));
        painter.save();
        painter.setClipRect(rect());
        painter.setFont(bubbleFont());
        painter.setPen(tc);
        // bubbleRect added 10 to the text's width and 2 to its height, so this leaves 5 points at
        // each side and 1 above and below.
        painter.drawText(QRectF(bubble.left() + (bubble.width() - textSize.width()) / 2, bubble.top() + 1,
                                textSize.width(), textSize.height()),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
        painter.restore();
        return;
    }

    // Same rectangle as the name's, so the value shares its row but is aligned right.
    const QRectF valueRect = QRectF(0, 0, W, H).adjusted(r, 2 * bw, -r, -2 * bw);
    const double textHeight = measure(valueFont(), valueRect.width(), text, Qt::AlignRight).height();
    painter.save();
    painter.setClipRect(valueRect);
    painter.setFont(valueFont());
    painter.setPen(tc);
    painter.drawText(QRectF(valueRect.left(), valueRect.top() + sliderHeight_, valueRect.width(), textHeight),
                     Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap, text);
    painter.restore();
}

// The base class handles the touch first, so its work is done by the time touchBeganCallback runs.
void TWSlider::touchesBegan(const platform::TouchSet& touches) {
    TWPropertyControl::touchesBegan(touches);
    touchBeganCallback();
}

void TWSlider::touchesMoved(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    const QPointF location = touches.front().location;
    // Checked before lastTouch_ is stored, so a non-finite point leaves the previous one in place.
    if (!std::isfinite(location.x()) || !std::isfinite(location.y())) return;
    lastTouch_ = location;
    const double m = margin();
    const double position = std::clamp((location.x() - m) / (width() - m), 0.0, 1.0);
    // The clamp brings infinities to 0 or 1 but lets NaN through, which 0 / 0 yields when the
    // width equals the margin and the finger is exactly there.
    if (!std::isfinite(position)) return;
    setVal(position);
    // The callback gets value() read back after both setters, so it reports what the control now
    // holds and not the raw position.
    setValue(tw::denormalized(position, range(), taper()));
    callback()(value());
    TWPropertyControl::touchesMoved(touches);
}

void TWSlider::touchesEnded(const platform::TouchSet& touches) {
    // An empty set leaves the drag state alone, yet touchEndedCallback still runs. The repaint
    // takes the bubble away.
    if (!touches.empty()) {
        isDragging_ = false;
        update();
    }
    touchEndedCallback();
}

void TWSlider::touchesCancelled(const platform::TouchSet&) { touchCancelledCallback(); }
