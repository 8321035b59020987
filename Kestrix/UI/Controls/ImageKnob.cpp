/*
 * Shows knobs as film strips: a position from 0 to 1 picks one of many ready-made pictures instead
 * of drawing the knob anew. `registerAll` puts the generated strips into the asset store, an
 * `ImageLookup` fetches pictures by name plus number, and `loadImages` caches them in `imageArray`
 * and `indicatorArray`. Each paint then runs `showFrames`, which turns the current value into an
 * index and hands that picture to the child views. `ImageKnob` numbers its strip from 0 and can
 * let the indicator follow an LFO; `DualImageKnob` numbers from 1 and moves both pictures
 * together.
 */
#include "Kestrix/UI/Controls/ImageKnob.hpp"

#include "Kestrix/UI/Controls/OpacityTag.hpp"

#include <QConicalGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Platform/UI/AssetStore.hpp"

// ---- the app's film strips ------------------------------------------------------------------

namespace knobstrips {

namespace {

constexpr int side = 80;                // logical pixels of every strip picture
constexpr double sweepDegrees = 270;    // from 7:30 to 4:30, clockwise
constexpr double startDegrees = 225;    // Qt angles: counter-clockwise from 3 o'clock

// Position 0 gives 225 degrees, 0.5 gives 90 (straight up) and 1 gives -45.
double angleAt(double position) { return startDegrees - sweepDegrees * position; }

// Sine is negated because y grows downwards on screen while the angles run counter-clockwise.
QPointF onCircle(QPointF centre, double radius, double degrees) {
    const double r = degrees * std::numbers::pi / 180;
    return centre + QPointF(std::cos(r) * radius, -std::sin(r) * radius);
}

// The knob body with its pointer; `ringed` adds the inner ring of the dual knob's strip.
void paintKnob(QPainter& p, const QSize& size, double position, bool ringed) {
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    const double r = size.width() * 0.36;
    // The gradient's centre lies up and to the left of the knob's, which puts the highlight there.
    // All measures here are fractions of the picture's width, so the drawing scales with it.
    QRadialGradient body(c - QPointF(r * 0.3, r * 0.35), r * 1.4);
    body.setColorAt(0, ringed ? QColor(92, 96, 104) : QColor(84, 88, 94));
    body.setColorAt(1, ringed ? QColor(30, 32, 36) : QColor(26, 27, 30));
    p.setPen(QPen(QColor(12, 12, 14), size.width() * 0.02));
    p.setBrush(body);
    p.drawEllipse(c, r, r);
    if (ringed) {
        p.setPen(QPen(QColor(62, 71, 80), size.width() * 0.035));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r * 0.78, r * 0.78);
    }
    const double a = angleAt(position);
    p.setPen(QPen(QColor(222, 232, 234), size.width() * 0.045, Qt::SolidLine, Qt::RoundCap));
    // The pointer runs from 35 % to 88 % of the radius, staying clear of both the centre and the
    // rim.
    p.drawLine(onCircle(c, r * 0.35, a), onCircle(c, r * 0.88, a));
}

// The indicator: an arc from the start to the position. Both knobs place the indicator's
// picture higher than the knob's, so the arc's centre lies below the picture's.
void paintIndicator(QPainter& p, const QSize& size, double position) {
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width() * 0.06;
    const double radius = size.width() * 0.38;
    const QPointF centre(size.width() * 0.5, size.height() * 0.63);
    const QRectF arc(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
    p.setPen(QPen(QColor(54, 60, 68), w, Qt::SolidLine, Qt::FlatCap));
    // `drawArc` counts in sixteenths of a degree and a negative span runs clockwise: the start is
    // 225 × 16 = 3600 and the full track -270 × 16 = -4320. At position 0.5 the lit part below
    // spans -2160.
    p.drawArc(arc, static_cast<int>(startDegrees * 16), static_cast<int>(-sweepDegrees * 16));
    // At 0 the bare track is left, without a lit arc.
    if (position > 0) {
        p.setPen(QPen(QColor(92, 196, 235), w, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(arc, static_cast<int>(startDegrees * 16), static_cast<int>(-sweepDegrees * position * 16));
    }
}

void paintBackground(QPainter& p, const QSize& size) {
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    p.setPen(QPen(QColor(120, 128, 136), size.width() * 0.015, Qt::SolidLine, Qt::RoundCap));
    // Eleven ticks over 270 degrees, 27 degrees apart, just outside the knob body.
    for (int tick = 0; tick <= 10; ++tick) {
        const double a = angleAt(tick / 10.0);
        p.drawLine(onCircle(c, size.width() * 0.44, a), onCircle(c, size.width() * 0.49, a));
    }
}

} // namespace

void registerAll() {
    // The static initialiser runs on the first call only, so each knob can ask for registration
    // without registering the pictures again.
    static const bool registered = [] {
        const QSize size(side, side);
        // Runs one past the last zero-based number because the strip numbered from 1 ends at
        // `frameCount` itself.
        for (int i = 0; i <= frameCount; ++i) {
            // With 101 frames, i = 50 gives 0.5; the extra i = 101 would give 1.01 and is capped
            // at 1.
            const double position = std::min(1.0, i / double(frameCount - 1));
            // The same position lies one number later in the strip counted from 1: i = 1 gives 0,
            // i = 51 gives 0.5 and i = 101 gives 1.
            const double dualPosition = std::clamp((i - 1) / double(frameCount - 1), 0.0, 1.0);
            const std::string n = std::to_string(i);
            if (i < frameCount) {
                platform::AssetStore::registerImage("knob_" + n, size,
                                                    [position](QPainter& p, const QSize& s) { paintKnob(p, s, position, false); });
            }
            if (i >= 1) {
                platform::AssetStore::registerImage("knob02_" + n, size,
                                                    [dualPosition](QPainter& p, const QSize& s) { paintKnob(p, s, dualPosition, true); });
            }
            // Both kinds of knob read this strip: 0…100 for the image knob, 1…101 for the dual one.
            platform::AssetStore::registerImage("knob_medium_scale_linear_" + n, size,
                                                [position](QPainter& p, const QSize& s) { paintIndicator(p, s, position); });
        }
        platform::AssetStore::registerImage("knobBackground", size, paintBackground);
        return true;
    }();
    (void)registered;
}

ImageLookup assetStoreLookup(double devicePixelRatio) {
    // Has to come before any lookup, or the names would not be found. The ratio is copied into the
    // returned function, which goes on asking for pictures at that ratio.
    registerAll();
    return [devicePixelRatio](const std::string& name) -> std::optional<QImage> {
        if (!platform::AssetStore::contains(name)) return std::nullopt;
        return platform::AssetStore::image(name, devicePixelRatio);
    };
}

} // namespace knobstrips

// ---- shared helpers ----------------------------------------------------------------------

namespace {

/// trunc(position × (frames − 1)) when that is a usable index (not checked against a strip).
std::optional<int> stripIndex(double position, int frames) {
    // Truncation means the last frame is reached only at position 1: with 101 frames 0.257 gives
    // 25 and 0.999 gives 99.
    const double k = std::trunc(position * (frames - 1));
    // Checked before the cast, since converting a NaN or an out-of-range double to int is
    // undefined. A position of 1.2 with 101 frames still yields 120, so callers compare the result
    // with the strip's size.
    if (!std::isfinite(k) || k < 0 || k > 1e6) return std::nullopt;
    return static_cast<int>(k);
}

/// max(0, trunc(lfo × (frames − 1))), or nothing for a non-finite or huge value.
std::optional<int> lfoIndex(double lfo, int frames) {
    // A negative LFO value lands on frame 0, where `stripIndex` would return nothing: -0.3 with
    // 101 frames gives 0 here.
    const double j = std::max(0.0, std::trunc(lfo * (frames - 1)));
    if (!std::isfinite(j) || j > 1e6) return std::nullopt;
    return static_cast<int>(j);
}

ImageLookup orAssetStore(ImageLookup lookup, const QWidget& view) {
    // An empty lookup selects the app's own strips, at the pixel ratio the view has at this
    // moment.
    return lookup ? std::move(lookup) : knobstrips::assetStoreLookup(view.devicePixelRatioF());
}

void setFromStrip(ImageView& view, const std::vector<QImage>& strip, std::optional<int> index) {
    // Without a usable index the view keeps its current picture.
    if (index && *index < static_cast<int>(strip.size())) view.setImage(strip[static_cast<std::size_t>(*index)]);
}

} // namespace

// ---- ImageKnob -----------------------------------------------------------------------------

ImageKnob::ImageKnob(QWidget* parent, ImageLookup lookup) : MIDIKnob(parent) {
    // The lookup and the image views must exist before `loadImages` runs, as it calls the one and
    // fills the others. The views are children of the knob, so Qt deletes them with it.
    lookup_ = orAssetStore(std::move(lookup), *this);
    imageView = new ImageView(this);
    backgroundImageView = new ImageView(this);
    backgroundImageView->hide();
    indicatorView = new ImageView(this);
    // Set-up: the LFO tag, the (empty) strips, the knob image, the indicator above it.
    lfoLabel = new OpacityTag("LFO", QColor(0, 0, 0), QColor(137, 146, 155), this);
    QFont font = lfoLabel->font();
    font.setPointSizeF(9);
    lfoLabel->setFont(font);
    lfoLabel->setAlignment(Qt::AlignCenter);
    lfoLabel->hide();
    loadImages();
    imageView->raise();
    if (!isDualImageKnob) indicatorView->hide();
    // `raise` lifts a view above its siblings, so the one raised last ends up on top: the
    // indicator over the knob picture.
    indicatorView->raise();
    indicatorView->setAlpha(0.7);
    layOut();
}

void ImageKnob::setTotalFrames(int frames) {
    totalFrames_ = frames;
    loadImages();
}

void ImageKnob::setImageName(std::string name) {
    imageName_ = std::move(name);
    loadImages();
}

void ImageKnob::setAddBackground(int add) {
    addBackground_ = add;
    if (add > 0) {
        backgroundImageView->show();
        // Raised in stacking order: the background, then the knob picture over it, then the hot
        // spot over both.
        backgroundImageView->raise();
    }
    imageView->raise();
    if (hasHotSpot) hotspotView->raise();
}

void ImageKnob::setIsDualImage(int dual) {
    isDualImage_ = dual;
    // A running LFO display keeps the indicator visible even when the dual look is switched off.
    indicatorView->setVisible(dual > 0 || isLFO);
    isDualImageKnob = dual > 0;
}

std::optional<QImage> ImageKnob::find(const std::string& name) const { return lookup_(name); }

void ImageKnob::loadImages() {
    // A count of zero or less keeps the strips already loaded.
    if (totalFrames_ <= 0) return;
    imageArray.clear();
    indicatorArray.clear();
    for (int i = 0; i < totalFrames_; ++i) {
        std::optional<QImage> image = find(imageName_ + std::to_string(i));
        // A missing number is skipped without a placeholder, so array index and frame number agree
        // as long as the strip has no gaps.
        if (!image) continue;
        imageArray.push_back(std::move(*image));
        if (std::optional<QImage> indicator = find(indicatorImageName + std::to_string(i))) {
            indicatorArray.push_back(std::move(*indicator));
        }
    }
    // Puts a picture in place at once, without waiting for the next paint to call `showFrames`.
    if (const std::optional<int> k = stripIndex(knobValue(), totalFrames_)) {
        if (std::optional<QImage> image = find(imageName_ + std::to_string(*k))) imageView->setImage(*image);
    }
    if (std::optional<QImage> background = find(backgroundImageName)) backgroundImageView->setImage(*background);
    // A dual knob without an LFO is left out because its indicator follows the knob position,
    // which `showFrames` applies.
    if (!(isDualImageKnob && !isLFO)) {
        if (const std::optional<int> j = lfoIndex(lfoValue, totalFrames_)) {
            if (std::optional<QImage> indicator = find(indicatorImageName + std::to_string(*j))) indicatorView->setImage(*indicator);
        }
    }
}

std::optional<int> ImageKnob::frameIndex() const { return stripIndex(knobValue(), totalFrames_); }

void ImageKnob::showFrames() {
    const std::optional<int> k = frameIndex();
    // An index past the loaded strip, or no index at all, leaves both pictures as they were.
    if (!k || *k >= static_cast<int>(imageArray.size())) return;
    imageView->setImage(imageArray[static_cast<std::size_t>(*k)]);
    // The indicator has one source at a time. With 101 frames, a knob at 0.5 and an LFO at 0.25,
    // the knob shows frame 50; the indicator shows frame 25 while the LFO is on, and frame 50 on a
    // dual knob once it is off.
    if (isDualImageKnob && !isLFO) setFromStrip(*indicatorView, indicatorArray, k);
    if (isLFO) setFromStrip(*indicatorView, indicatorArray, lfoIndex(lfoValue, totalFrames_));
}

void ImageKnob::showLFOValue(double value) {
    if (!std::isfinite(value)) return;
    isLFO = true;
    indicatorView->show();
    lfoValue = value;
    // Repaints only on a change; the new frame is chosen in `showFrames` during that paint, so
    // repeating a value costs nothing.
    if (lfoValue != prevLFOValue) {
        update();
        prevLFOValue = lfoValue;
    }
}

void ImageKnob::hideLFO() {
    if (!isLFO) return;
    isLFO = false;
    // A dual knob keeps its indicator, and the repaint requested below returns it to the knob's
    // position.
    if (!isDualImageKnob) indicatorView->hide();
    lfoLabel->hide();
    update();
}

void ImageKnob::layOut() {
    const double w = width();
    const double h = height();
    imageView->setGeometry(0, 0, width(), height());
    backgroundImageView->setGeometry(0, 0, width(), height());
    // Moves the indicator 2 down on knobs narrower than 50 and 2 up on those wider than 75; in
    // between it stays put.
    const double a = w < 50 ? 2 : w > 75 ? -2 : 0;
    const QRectF indicator(-(knobInset * 0.5 + 1), a - knobInset * 1.5, w + knobInset + 2.5, h - knobInset * 0.5);
    // `toAlignedRect` rounds outwards, so the fractional rectangle is covered completely.
    indicatorView->setGeometry(indicator.toAlignedRect());
    const double top = w < 50 ? 10 : w < 60 ? 12 : w < 65 ? 13 : 16;
    // At w = 60 the label is 21 wide and starts at 19.5 before rounding, which centres it; `top`
    // is then 13.
    const double labelWidth = 0.35 * w;
    lfoLabel->setGeometry(QRectF((w - labelWidth) / 2, h + top, labelWidth, 12).toRect());
}

void ImageKnob::resizeEvent(QResizeEvent* event) {
    MIDIKnob::resizeEvent(event);
    layOut();
}

void ImageKnob::paintEvent(QPaintEvent* event) {
    MIDIKnob::paintEvent(event);
    // Choosing the frame while painting means that a plain `update()` is enough to show a new
    // value.
    showFrames();
}

// ---- DualImageKnob -------------------------------------------------------------------------

DualImageKnob::DualImageKnob(QWidget* parent, ImageLookup lookup) : MIDIKnob(parent) {
    lookup_ = orAssetStore(std::move(lookup), *this);
    imageView = new ImageView(this);
    indicatorView = new ImageView(this);
    // Needs the lookup and both views set up above. Their geometry comes later, from
    // `resizeEvent`.
    loadImages();
    imageView->raise();
    indicatorView->raise();
}

void DualImageKnob::setTotalFrames(int frames) {
    totalFrames_ = frames;
    loadImages();
}

void DualImageKnob::setImageName(std::string name) {
    imageName_ = std::move(name);
    loadImages();
}

std::optional<QImage> DualImageKnob::find(const std::string& name) const { return lookup_(name); }

void DualImageKnob::loadImages() {
    if (totalFrames_ <= 0) return;
    imageArray.clear();
    indicatorArray.clear();
    // Array index and picture number differ by one: with 101 complete pairs, position 0.5 gives
    // index 50, which holds picture 51, the one drawn for 0.5.
    for (int i = 1; i <= totalFrames_; ++i) {
        std::optional<QImage> image = find(imageName_ + std::to_string(i));
        if (!image) continue;
        std::optional<QImage> indicator = find(indicatorImageName + std::to_string(i));
        // A picture is kept only together with its indicator, so both arrays have the same length
        // and stay in step.
        if (!indicator) continue;
        imageArray.push_back(std::move(*image));
        indicatorArray.push_back(std::move(*indicator));
    }
    if (const std::optional<int> k = frameIndex()) {
        if (std::optional<QImage> image = find(imageName_ + std::to_string(*k))) imageView->setImage(*image);
        if (std::optional<QImage> indicator = find(indicatorImageName + std::to_string(*k))) indicatorView->setImage(*indicator);
    }
}

std::optional<int> DualImageKnob::frameIndex() const { return stripIndex(knobValue(), totalFrames_); }

void DualImageKnob::showFrames() {
    const std::optional<int> k = frameIndex();
    // Checking one array covers both, since `loadImages` fills them in pairs.
    if (!k || *k >= static_cast<int>(imageArray.size())) return;
    imageView->setImage(imageArray[static_cast<std::size_t>(*k)]);
    indicatorView->setImage(indicatorArray[static_cast<std::size_t>(*k)]);
}

void DualImageKnob::resizeEvent(QResizeEvent* event) {
    MIDIKnob::resizeEvent(event);
    const double w = width();
    const double h = height();
    // The knob picture is narrower than the widget and its centre sits `knobInset` + 1 below the
    // middle, towards the centre of the indicator's arc, which `paintIndicator` places at 63 % of
    // the height.
    imageView->setGeometry(QRectF(knobInset, 2 * knobInset + 1, w - 2 * knobInset, h - 2 * knobInset).toRect());
    indicatorView->setGeometry(0, 0, width(), height());
}

void DualImageKnob::paintEvent(QPaintEvent* event) {
    MIDIKnob::paintEvent(event);
    showFrames();
}
