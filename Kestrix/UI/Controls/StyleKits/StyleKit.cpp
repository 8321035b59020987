/*
 * Provides the scaling, shadow, gradient and text helpers that the pictures are built from. A
 * Canvas maps design units onto a frame for as long as it lives. Shadows take a longer path: the
 * shape is painted into an off-screen layer in device pixels, the layer's alpha is reduced to a
 * coverage map and blurred, and the tinted result is drawn back with the painter's transform
 * reset. Blur and offset therefore arrive in design units and are multiplied by the caller's scale
 * and the device pixel ratio before use. The blur buffers are kept per thread and reused between
 * calls.
 */
#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The range is checked before the cast, since a value outside it would match no case in
// applyResizing. The limit has to grow with the enumeration.
std::optional<ResizingBehavior> resizingBehaviorFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ResizingBehavior>(raw);
}

// Returns where rect ends up inside target, centred on both axes. For a 60 × 31 rect in a 120 × 31
// target the factors are 2 and 1: fitting keeps 60 × 31 and starts at x = 30, filling gives 120 ×
// 62 and starts at y = -15.5. An all-zero target leaves rect as it is. The width and height of
// rect must not be zero, as both are divisors.
QRectF applyResizing(ResizingBehavior behavior, const QRectF& rect, const QRectF& target) {
    if (rect == target || target == QRectF(0, 0, 0, 0)) return rect;
    double sx = std::abs(target.width() / rect.width());
    double sy = std::abs(target.height() / rect.height());
    switch (behavior) {
    case ResizingBehavior::aspectFit: sx = sy = std::min(sx, sy); break;
    case ResizingBehavior::aspectFill: sx = sy = std::max(sx, sy); break;
    case ResizingBehavior::stretch: break;
    case ResizingBehavior::center: sx = sy = 1; break;
    }
    const QRectF standard = rect.normalized();
    const double width = sx * standard.width();
    const double height = sy * standard.height();
    return QRectF(target.left() + (target.width() - width) * 0.5, target.top() + (target.height() - height) * 0.5, width,
                  height);
}

namespace stylekit {

// Saves the painter here and restores it in the destructor, so saves made in between must be
// balanced before the canvas goes out of scope.
Canvas::Canvas(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double width, double height)
    : painter_(painter) {
    painter_.save();
    resized_ = applyResizing(resizing, QRectF(0, 0, width, height), frame);
    const double sx = resized_.width() / width;
    const double sy = resized_.height() / height;
    painter_.translate(resized_.left(), resized_.top());
    painter_.scale(sx, sy);
    // A stretched frame has two factors but a blur needs one, so the smaller is used and shadows
    // do not outgrow the tighter axis.
    shadowScale_ = std::min(sx, sy);
}

Canvas::~Canvas() { painter_.restore(); }

QColor rgb(double r, double g, double b, double a) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}

QPainterPath oval(const QRectF& rect) {
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath rectangle(const QRectF& rect) {
    QPainterPath path;
    path.addRect(rect);
    return path;
}

// Blends each component, alpha included, in a straight line: t = 0 gives a, t = 1 gives b. Reds of
// 0.18 and 0.141 at 0.5 give 0.1605.
QColor mixed(const QColor& a, const QColor& b, double t) {
    const auto mix = [t](double x, double y) { return (1 - t) * x + t * y; };
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())), static_cast<float>(mix(a.greenF(), b.greenF())),
                            static_cast<float>(mix(a.blueF(), b.blueF())), static_cast<float>(mix(a.alphaF(), b.alphaF())));
}

namespace {

// Three box passes approximate a Gaussian of deviation `sigma` on an 8-bit coverage image.
void boxBlur(std::uint8_t* pixels, int width, int height, double sigma) {
    if (sigma < 0.3 || width <= 0 || height <= 0) return;
    // A box of width w has variance (w² - 1) / 12, so three passes reach sigma² when w = √(4
    // sigma² + 1), and the radius is half of w - 1. A sigma of 4 gives 3.53, rounded to radius 4
    // and a window of 9.
    const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    const int window = 2 * radius + 1;
    // sum / window as a multiplication: sums stay below 255 × window.
    const std::uint32_t reciprocal = ((1u << 24) + static_cast<std::uint32_t>(window) / 2) / static_cast<std::uint32_t>(window);
    // Large enough for a row or a column, so both directions share it.
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(static_cast<std::size_t>(std::max(width, height)));
    std::uint8_t* line = scratch.data();
    // One pass over `count` lines of `length` pixels, `step` apart, lines `stride` apart.
    auto pass = [&](int count, int length, int step, int stride) {
        for (int i = 0; i < count; ++i) {
            std::uint8_t* first = pixels + static_cast<std::ptrdiff_t>(i) * stride;
            // The line is copied first because results are written back in place, and the window
            // still needs the old values behind it.
            for (int j = 0; j < length; ++j) line[j] = first[static_cast<std::ptrdiff_t>(j) * step];
            int sum = 0;
            for (int j = 0; j <= radius && j < length; ++j) sum += line[j];
            for (int j = 0; j < length; ++j) {
                // Adding 2^23 rounds to nearest. With window 9 a full sum of 2295 times 1864135
                // falls just under 255 × 2^24, so plain truncation would turn full coverage into
                // 254. The result still fits in 32 bits.
                first[static_cast<std::ptrdiff_t>(j) * step] =
                    static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (static_cast<std::uint32_t>(sum) * reciprocal + (1u << 23)) >> 24));
                // Slides the window by one pixel, so the cost does not depend on the radius.
                // Pixels beyond either end count as zero, which makes coverage fade at the image's
                // edges.
                const int out = j - radius;
                const int in = j + radius + 1;
                if (out >= 0) sum -= line[out];
                if (in < length) sum += line[in];
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        // Rows first, with neighbours one byte apart, then columns, with neighbours a whole row
        // apart.
        pass(height, width, 1, width);
        pass(width, height, width, 1);
    }
}

// A device-pixel layer over `bounds` of the painter's current coordinates.
struct Layer {
    QImage image;
    QPoint origin; // device pixels
    double ratio = 1;
};

// The margin is in device pixels and is added after the bounds are mapped, so the painter's scale
// does not affect it. An image that stays null tells the caller that nothing would be visible.
Layer makeLayer(QPainter& painter, const QRectF& bounds, double margin) {
    Layer layer;
    layer.ratio = painter.device()->devicePixelRatioF();
    const QTransform toDevice = painter.worldTransform() * QTransform::fromScale(layer.ratio, layer.ratio);
    QRectF device = toDevice.mapRect(bounds).adjusted(-margin, -margin, margin, margin);
    // Whatever lies further outside the device than the margin cannot reach it by blur or offset,
    // so the layer need not cover it.
    const QRectF limit = QRectF(0, 0, painter.device()->width() * layer.ratio, painter.device()->height() * layer.ratio)
                             .adjusted(-margin, -margin, margin, margin);
    device = device.intersected(limit);
    const QRect pixels = device.toAlignedRect();
    if (pixels.isEmpty()) return layer;
    layer.origin = pixels.topLeft();
    layer.image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    layer.image.setDevicePixelRatio(layer.ratio);
    layer.image.fill(Qt::transparent);
    return layer;
}

// Makes the layer's painter accept the same coordinates as the original. The origin is in pixels
// while the transform works in logical units, hence the division: at ratio 2 an origin of (40, 20)
// shifts by (-20, -10). Pen, brush, font, clip and opacity are not carried over, so drawing
// callbacks set what they need.
void beginLayerPainter(QPainter& layerPainter, const QPainter& painter, const Layer& layer) {
    layerPainter.setRenderHints(painter.renderHints());
    layerPainter.setWorldTransform(painter.worldTransform() *
                                   QTransform::fromTranslate(-layer.origin.x() / layer.ratio, -layer.origin.y() / layer.ratio));
}

// The layer's coverage, blurred, in `color`. A wide blur is computed on a coarser grid (blocks of
// f × f pixels averaged), which it cannot tell apart, and the result is drawn scaled back up.
struct ShadowPicture {
    QImage image;
    int scale; // layer pixels per picture pixel, along each axis
};

ShadowPicture shadowImage(const QImage& layer, const QColor& color, double blurPixels) {
    const double sigma = blurPixels / 2; // a blur radius is about two deviations
    // The grid gets coarser from a sigma of 3 upwards. A blur of 22 pixels has sigma 11, giving f
    // = 7 and a remaining sigma of about 1.57 on the small grid.
    const int f = std::clamp(static_cast<int>(sigma / 1.5), 1, 8);
    // Rounded up so that a partial block at the right or bottom edge still gets a cell: 100 pixels
    // at f = 7 need 15.
    const int width = (layer.width() + f - 1) / f;
    const int height = (layer.height() + f - 1) / f;
    thread_local std::vector<std::uint8_t> coverageBuffer;
    coverageBuffer.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    std::uint8_t* alpha = coverageBuffer.data();
    const int layerWidth = layer.width();
    const int layerHeight = layer.height();
    if (f == 1) {
        for (int y = 0; y < layerHeight; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
            std::uint8_t* out = alpha + static_cast<std::ptrdiff_t>(y) * width;
            for (int x = 0; x < layerWidth; ++x) out[x] = static_cast<std::uint8_t>(qAlpha(line[x]));
        }
    } else {
        std::vector<int> sums(static_cast<std::size_t>(width));
        for (int by = 0; by < height; ++by) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int y = by * f; y < std::min(layerHeight, (by + 1) * f); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
                for (int bx = 0, x = 0; bx < width; ++bx) {
                    int sum = 0;
                    for (const int end = std::min(layerWidth, x + f); x < end; ++x) sum += qAlpha(line[x]);
                    sums[static_cast<std::size_t>(bx)] += sum;
                }
            }
            // Partial blocks are divided by the full area as well, so the pixels they lack count
            // as empty.
            const int area = f * f;
            for (int bx = 0; bx < width; ++bx) {
                alpha[static_cast<std::ptrdiff_t>(by) * width + bx] = static_cast<std::uint8_t>(sums[static_cast<std::size_t>(bx)] / area);
            }
        }
    }
    boxBlur(alpha, width, height, sigma / f);
    QImage shadow(width, height, QImage::Format_ARGB32_Premultiplied);

    const int r = color.red(), g = color.green(), b = color.blue(), a = color.alpha();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int coverage = alpha[static_cast<std::ptrdiff_t>(y) * width + x] * a / 255;
            // The format is premultiplied, so each channel is scaled by coverage and cannot exceed
            // the alpha. A colour alpha of 117 caps the coverage at 117.
            line[x] = qRgba(r * coverage / 255, g * coverage / 255, b * coverage / 255, coverage);
        }
    }
    return {shadow, f};
}

// Draws a picture of the layer at the layer's place, moved by `offsetPixels`; each of its pixels
// stands for `scale` × `scale` layer pixels.
void drawLayerImage(QPainter& painter, const QImage& image, const Layer& layer, QPointF offsetPixels, int scale = 1) {
    const double span = scale / layer.ratio;
    painter.save();
    // The layer already contains the painter's transform, so applying it again would move and
    // scale the picture twice. Clip and opacity remain in force.
    painter.resetTransform();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF((layer.origin.x() + offsetPixels.x()) / layer.ratio,
                                     (layer.origin.y() + offsetPixels.y()) / layer.ratio),
                             QSizeF(image.width() * span, image.height() * span)),
                      image, QRectF(image.rect()));
    painter.restore();
}

} // namespace

// Paints draw's output with its shadow beneath. What draw paints must stay within bounds, apart
// from the margin, or it is cut off at the layer's edge. The offset is in device pixels and does
// not turn with a rotated painter. Calls can be nested, since draw has returned before the
// thread's coverage buffer is used.
void withShadow(QPainter& painter, const Shadow& shadow, double scale, const QRectF& bounds,
                const std::function<void(QPainter&)>& draw) {
    const double ratio = painter.device()->devicePixelRatioF();
    const double blur = shadow.blur * scale * ratio;
    const QPointF offset = shadow.offset * scale * ratio;
    // One and a half blurs are three deviations, enough for the visible fade. Blur 5 and offset
    // (2, 8) at scale 1 and ratio 2 give 15 + 16 + 2 = 33 pixels.
    Layer layer = makeLayer(painter, bounds, blur * 1.5 + std::max(std::abs(offset.x()), std::abs(offset.y())) + 2);
    if (layer.image.isNull()) return;
    {
        // The scope ends this painter before the image is read below.
        QPainter layerPainter(&layer.image);
        beginLayerPainter(layerPainter, painter, layer);
        draw(layerPainter);
    }
    if (shadow.color.alpha() > 0) {
        const ShadowPicture picture = shadowImage(layer.image, shadow.color, blur);
        drawLayerImage(painter, picture.image, layer, offset, picture.scale);
    }
    // Drawn last so that the shape covers its own shadow.
    drawLayerImage(painter, layer.image, layer, QPointF());
}

void fillWithShadow(QPainter& painter, const QPainterPath& path, const QColor& color, const Shadow& shadow, double scale) {
    withShadow(painter, shadow, scale, path.boundingRect(), [&](QPainter& p) { p.fillPath(path, color); });
}

// Shades the inside of a path along its edges, as if its surroundings cast a shadow inwards. The
// offset moves that surrounding mass, so a positive y darkens the top edge and (-1, -1) the right
// and bottom ones.
void innerShadow(QPainter& painter, const QPainterPath& path, const Shadow& shadow, double scale) {
    const double ratio = painter.device()->devicePixelRatioF();
    const double blur = shadow.blur * scale * ratio;
    const QPointF offset = shadow.offset * scale * ratio;
    const double margin = blur * 1.5 + std::max(std::abs(offset.x()), std::abs(offset.y())) + 2;
    Layer layer = makeLayer(painter, path.boundingRect(), margin);
    if (layer.image.isNull()) return;
    // Coverage of everything but the path, blurred, moved, then kept inside the path.
    layer.image.fill(Qt::black);
    {
        QPainter layerPainter(&layer.image);
        beginLayerPainter(layerPainter, painter, layer);
        // Clear mode ignores the brush colour and erases to transparent, cutting the path out of
        // the solid layer.
        layerPainter.setCompositionMode(QPainter::CompositionMode_Clear);
        layerPainter.fillPath(path, Qt::black);
    }
    QColor opaque = shadow.color;
    // The shadow is tinted at full alpha, and its own alpha is applied below through the painter's
    // opacity, multiplied with what is already set.
    opaque.setAlpha(255);
    const ShadowPicture shade = shadowImage(layer.image, opaque, blur);
    painter.save();
    painter.setClipPath(path, Qt::IntersectClip);
    painter.setOpacity(painter.opacity() * shadow.color.alphaF());
    drawLayerImage(painter, shade.image, layer, offset, shade.scale);
    painter.restore();
}

// Qt would continue the end colours past both stops, so the fill is limited to a band between the
// perpendiculars at the gradient's start and end.
void fillGradient(QPainter& painter, const QPainterPath& path, const QLinearGradient& gradient) {
    painter.save();
    painter.setClipPath(path, Qt::IntersectClip);
    // No extension: outside its ends the gradient paints nothing.
    const QLineF axis(gradient.start(), gradient.finalStop());
    QPainterPath band;
    const QLineF normal = axis.normalVector();
    // Width plus height is at least the diagonal, so a band around an axis that starts inside the
    // path's bounds reaches across all of it.
    const double reach = path.boundingRect().width() + path.boundingRect().height() + 1;
    // Start and end at the same point would mean dividing by zero; the fallback then collapses the
    // band to a line that fills nothing.
    const QPointF across = normal.length() > 0 ? (normal.p2() - normal.p1()) / normal.length() * reach : QPointF(reach, 0);
    band.moveTo(axis.p1() - across);
    band.lineTo(axis.p1() + across);
    band.lineTo(axis.p2() + across);
    band.lineTo(axis.p2() - across);
    band.closeSubpath();
    painter.fillPath(band, gradient);
    painter.restore();
}

// Measures the wrapped text first and uses the same flags to draw it, so both break lines alike.
// Text taller than the rectangle overflows equally at both ends: 30 units in 20 starts 5 above the
// top, and the clip removes 5 from each side.
void drawCentredText(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color) {
    const QFontMetricsF metrics(font);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const double height = metrics.boundingRect(QRectF(0, 0, rect.width(), 1e6), flags, text).height();
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(rect.left(), rect.top() + (rect.height() - height) * 0.5, rect.width(), height), flags, text);
    painter.restore();
}

// Insets the frame by dx on the left and one unit at the top, and rounds the size to whole units,
// halves upwards. A frame 40 high gives 0.97436 × 39, rounded to 38.
QRectF pickerGroup(const QRectF& frame, double dx, double widthFactor) {
    return QRectF(frame.left() + dx, frame.top() + 1, std::floor(widthFactor * (frame.width() - dx) + 0.5),
                  std::floor(0.97436 * (frame.height() - 1) + 0.5));
}

} // namespace stylekit
