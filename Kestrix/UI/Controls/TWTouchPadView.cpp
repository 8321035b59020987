/*
 * Implements a two-axis pad and a vertical strip that turn a finger's position into values, each
 * showing it with a marker that is a child widget. A touch is scaled to 0…1, converted to the
 * control's range, stored by the value setter and then reported through `callback`; lifting the
 * finger reports the stored value through `completionHandler`. Setting a value or range from code
 * updates the numbers but leaves the marker where it is. `animateToPosition()` works the other way
 * round: it moves the marker first and stores and reports the values once the animation has ended.
 */
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "Kestrix/UI/Controls/StyleKits/KnobStyleKits.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/DeviceInfo.hpp"

namespace {

const tw::ClosedRange<double> kUnit{0, 1};

QPointF lerp(QPointF from, QPointF to, double progress) { return from + (to - from) * progress; }

/// Moves `marker` so that its centre lies at `center` (whole points).
void centreAt(QWidget& marker, QPointF center) {
    // The move takes the top left corner, so half the size is subtracted: a marker 38 wide centred
    // at 100 is placed at 81.
    const QSize size = marker.size();
    marker.move(static_cast<int>(std::lround(center.x() - size.width() / 2.0)),
                static_cast<int>(std::lround(center.y() - size.height() / 2.0)));
}

/// The pads' background: a rounded field with a faint grid (the strips' lighter, under their
/// grey marker).
void paintPadField(QWidget& pad, QColor fill = QColor(0x22, 0x22, 0x25), QColor grid = QColor(0x33, 0x33, 0x37)) {
    QPainter painter(&pad);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of half a unit puts the border, one unit wide, on whole pixels instead of across
    // two.
    const QRectF field = QRectF(pad.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(0x4a, 0x4a, 0x4f), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(field, 4, 4);
    painter.setPen(QPen(grid, 1));
    for (int i = 1; i < 4; ++i) {
        const double fx = field.left() + field.width() * i / 4, fy = field.top() + field.height() * i / 4;
        painter.drawLine(QPointF(fx, field.top() + 2), QPointF(fx, field.bottom() - 2));
        painter.drawLine(QPointF(field.left() + 2, fy), QPointF(field.right() - 2, fy));
    }
}

} // namespace

TouchPoint::TouchPoint(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through the marker to the control beneath, so a drag can start on top of
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

QRectF TouchPoint::handleRect() const {
    // Has to use the same rectangle and resizing behaviour as `paintEvent()`, because
    // `TWVerticalPad::moveMarker()` relies on it to keep the drawn handle inside the strip.
    return TouchPointStyleKit::handleBounds(QRectF(x, y, width, width), ResizingBehavior::aspectFit);
}

void TouchPoint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TouchPointStyleKit::drawTouchPoint(painter, QRectF(x, y, width, width), ResizingBehavior::aspectFit);
}

// ---- TWTouchPadView

void TWTouchPadView::registerIndicatorImage() {
    // The picture is shared by all pads, so only the first one registers it.
    if (platform::AssetStore::contains(kIndicatorImage)) return;
    platform::AssetStore::registerImage(kIndicatorImage, QSize(38, 38), [](QPainter& painter, const QSize& size) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(QPointF(), QSizeF(size)).adjusted(2, 2, -2, -2);
        QRadialGradient glow(ring.center(), ring.width() / 2);
        glow.setColorAt(0, QColor(0xf0, 0xb8, 0xc2, 230));
        glow.setColorAt(0.55, QColor(0xb0, 0x4c, 0x5c, 170));
        glow.setColorAt(1, QColor(0x88, 0x48, 0x52, 40));
        painter.setPen(QPen(QColor(255, 255, 255, 200), 2));
        painter.setBrush(glow);
        painter.drawEllipse(ring);
    });
}

TWTouchPadView::TWTouchPadView(QWidget* parent) : platform::TouchView(parent) {
    // Must come before the image is fetched by name further down.
    registerIndicatorImage();
    const int side = platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone ? 32 : 38;
    marker_ = new QLabel(this);
    marker_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Lets the label fit the picture, registered at 38 by 38, into the smaller 32 by 32 marker
    // used on phones.
    marker_->setScaledContents(true);
    const double ratio = 2.0;
    QPixmap picture = QPixmap::fromImage(platform::AssetStore::image(kIndicatorImage, ratio));
    picture.setDevicePixelRatio(ratio);
    marker_->setPixmap(picture);
    // Placed outside the pad, so no marker shows until a touch or an animation positions it.
    marker_->setGeometry(-200, -200, side, side);
}

// Converting to `QRectF` gives the true middle: a marker at 81 with width 38 has its centre at
// 100, while the integer `QRect::center()` would answer 99 and shift the marker at each round trip
// through `centreAt()`.
QPointF TWTouchPadView::markerCenter() const { return QRectF(marker_->geometry()).center(); }

void TWTouchPadView::moveMarker(QPointF center) {
    centreAt(*marker_, center);
}

// Keeps the stored value and only recomputes its normalised position x in the new range.
void TWTouchPadView::setHorizontalRange(tw::ClosedRange<double> range) {
    horizontalRange_ = range;
    x = tw::normalized(horizontalValue_, horizontalRange_, horizontalTaper);
}

void TWTouchPadView::setVerticalRange(tw::ClosedRange<double> range) {
    verticalRange_ = range;
    y = tw::normalized(verticalValue_, verticalRange_, verticalTaper);
}

void TWTouchPadView::setHorizontalValue(double value) {
    // NaN and infinity are dropped before anything is stored, so the value and x keep their last
    // state.
    if (!std::isfinite(value)) return;
    horizontalValue_ = horizontalRange_.clamp(value);
    x = tw::normalized(horizontalValue_, horizontalRange_, horizontalTaper);
}

void TWTouchPadView::setVerticalValue(double value) {
    if (!std::isfinite(value)) return;
    verticalValue_ = verticalRange_.clamp(value);
    y = tw::normalized(verticalValue_, verticalRange_, verticalTaper);
}

void TWTouchPadView::touchStep(QPointF location, bool began) {
    const double w = width(), h = height();
    const double px = w > 0 ? kUnit.clamp(location.x() / w) : 0;
    // Screen y grows downwards while the value grows upwards, hence the 1 - …: in a pad 100 high a
    // touch at y = 20 gives 0.8. A pad without height gives 0 instead of dividing by zero.
    const double py = h > 0 ? kUnit.clamp(1 - location.y() / h) : 0;
    // The marker follows the raw location, so a finger dragged past the edge takes it along while
    // the values stop at the ends of their ranges.
    moveMarker(location);
    setHorizontalValue(tw::denormalized(px, horizontalRange_, horizontalTaper));
    setVerticalValue(tw::denormalized(py, verticalRange_, verticalTaper));
    callback(horizontalValue_, verticalValue_, began);
}

void TWTouchPadView::touchesBegan(const platform::TouchSet& touches) {
    // With several fingers each one reports in turn, and the last in the set decides the marker's
    // place and the stored values.
    for (const platform::Touch& touch : touches) {
        lastX = touch.location.x();
        lastY = touch.location.y();
        touchStep(touch.location, true);
    }
}

void TWTouchPadView::touchesMoved(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) touchStep(touch.location, false);
}

void TWTouchPadView::touchesEnded(const platform::TouchSet&) {
    // Reports the values of the last step rather than reading the lifted touch. The final false
    // tells a finger's release from the end of `animateToPosition()`, which passes true.
    completionHandler(horizontalValue_, verticalValue_, true, false);
}

// Takes normalised coordinates with y pointing up. While the marker travels the values stay as
// they were and `callback` is not called.
void TWTouchPadView::animateToPosition(double toX, double toY) {
    const QPointF from = markerCenter();
    const QPointF to(width() * toX, (1 - toY) * height());
    platform::Animator::animate(
        this, {.duration = 0.2}, [this, from, to](double progress) { moveMarker(lerp(from, to, progress)); },
        [this, toX, toY](bool) {
            x = toX;
            y = toY;
            // The setters clamp the values and recompute x and y from them, and they run before
            // the handler so that it receives the final state.
            setHorizontalValue(tw::denormalized(toX, horizontalRange_, horizontalTaper));
            setVerticalValue(tw::denormalized(toY, verticalRange_, verticalTaper));
            completionHandler(horizontalValue_, verticalValue_, true, true);
        });
}

void TWTouchPadView::paintEvent(QPaintEvent*) { paintPadField(*this); }

// ---- TWVerticalPad

TWVerticalPad::TWVerticalPad(QWidget* parent) : platform::TouchView(parent) {
    marker_ = new TouchPoint(this);
    marker_->setGeometry(-200, -200, 58, 58);
    centerPointX = width() / 2.0;
    // Uses the size the strip has at construction; `resizeEvent()` centres the marker again once
    // the layout sets the real width.
    moveMarker(QPointF(centerPointX, height() / 2.0));
}

QPointF TWVerticalPad::markerCenter() const { return QRectF(marker_->geometry()).center(); }

void TWVerticalPad::moveMarker(QPointF center) {
    // The handle stays whole inside the strip (its border included): at the ends the marker
    // stops against the edge while the value still follows the touch.
    const QRectF handle = marker_->handleRect();
    // Suppose the handle spans 19 to 39 in the marker's height of 58: above is -10 and below is
    // 10, so in a strip 200 high the centre may lie between 11 and 189.
    const double above = handle.top() - marker_->height() / 2.0;    // handle top - marker centre
    const double below = handle.bottom() - marker_->height() / 2.0; // handle bottom - marker centre
    const double edge = 1;
    const double low = edge - above, high = height() - edge - below;
    // `std::clamp` requires low <= high, which fails when the strip is shorter than the handle;
    // the centre is then left as given.
    if (low <= high && std::isfinite(center.y())) center.setY(std::clamp(center.y(), low, high));
    centreAt(*marker_, center);
}

// Moves only the marker; neither the value nor the callbacks are touched. In a strip 200 high,
// 0.25 puts it at 150 plus `yVisualAdjust`.
void TWVerticalPad::showPosition(double normalised) {
    if (!std::isfinite(normalised)) return;
    const double h = height();
    moveMarker(QPointF(centerPointX, h - normalised * h + yVisualAdjust));
}

void TWVerticalPad::resizeEvent(QResizeEvent* event) {
    platform::TouchView::resizeEvent(event);
    const QPointF center = markerCenter();
    centerPointX = width() / 2.0;
    // The centre keeps its y in points and is not rescaled to the new height; `moveMarker()` only
    // pulls it back inside if the strip became too short.
    moveMarker(QPointF(centerPointX, center.y()));
}

void TWVerticalPad::setVerticalRange(tw::ClosedRange<double> range) {
    verticalRange_ = range;
    y = tw::normalized(verticalValue_, verticalRange_, verticalTaper);
}

void TWVerticalPad::setVerticalValue(double newValue) {
    if (!std::isfinite(newValue)) return;
    verticalValue_ = verticalRange_.clamp(newValue);
    y = tw::normalized(verticalValue_, verticalRange_, verticalTaper);
}

void TWVerticalPad::touchStep(double locationY, bool began) {
    const double h = height();
    const double py = h > 0 ? kUnit.clamp(1 - locationY / h) : 0;
    // `yVisualAdjust` shifts the picture alone; the value comes from the unadjusted touch
    // position.
    moveMarker(QPointF(centerPointX, locationY + yVisualAdjust));
    setVerticalValue(tw::denormalized(py, verticalRange_, verticalTaper));
    callback(verticalValue_);
    // A beginning touch reports twice, the second time with 0.001 added. That sum is not stored,
    // so `verticalValue_` still equals the first report.
    if (began) callback(verticalValue_ + 0.001);
}

void TWVerticalPad::touchesBegan(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) touchStep(touch.location.y(), true);
}

void TWVerticalPad::touchesMoved(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) {
        const double ty = touch.location.y();
        // Moves beyond the strip's ends are ignored, so marker and value stay at the last position
        // inside. A touch that begins is not filtered this way and relies on the clamp in
        // `touchStep()`.
        if (ty > 0 && ty < height()) touchStep(ty, false);
    }
}

void TWVerticalPad::touchesEnded(const platform::TouchSet&) { completionHandler(verticalValue_, true, false); }

void TWVerticalPad::animateToPosition(double toX, double toY) {
    const QPointF from = markerCenter();
    // The marker travels along the centre line only; `toX` is merely stored in x when the
    // animation ends.
    const QPointF to(centerPointX, yVisualAdjust + (1 - toY) * height());
    // The animator runs nothing once the strip is gone.
    platform::Animator::animate(
        this, {.duration = 0.05}, [this, from, to](double progress) { moveMarker(lerp(from, to, progress)); },
        [this, toX, toY](bool) {
            x = toX;
            y = toY;
            // Clamps the value and recomputes y before the handler reads it.
            setVerticalValue(tw::denormalized(toY, verticalRange_, verticalTaper));
            completionHandler(verticalValue_, true, true);
        });
}

void TWVerticalPad::paintEvent(QPaintEvent*) { paintPadField(*this, QColor(0x9a, 0x9d, 0xa2), QColor(0x8c, 0x8f, 0x94)); }
