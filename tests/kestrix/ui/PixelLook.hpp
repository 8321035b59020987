#pragma once
// Measures of how a control looks, read from its pixels: WCAG contrast, the contrast of a title on
// its face, how much of a picture changes between two states, and whether a picture has colour
// beyond greys.

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>

namespace kxtest::look {

/// Relative luminance (WCAG 2).
inline double luminance(const QColor& colour) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

/// WCAG contrast ratio, 1…21.
inline double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The colour most pixels of `area` have: a control's face.
inline QColor commonColour(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (const auto& [rgb, count] : counts) {
        if (count <= most) continue;
        best = rgb;
        most = count;
    }
    return QColor::fromRgb(best);
}

/// The contrast of a title on its face within `area`: the face is the commonest colour, the
/// title the pixel that stands out most from it (text's full-coverage pixels are its colour).
inline double titleContrast(const QImage& image, const QRect& area) {
    const QColor face = commonColour(image, area);
    double best = 1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) best = std::max(best, contrast(image.pixelColor(x, y), face));
    return best;
}

/// The share of pixels (0…1) whose colour moved by at least `distance` (RGB, Euclidean) between
/// two pictures of one size.
inline double changedShare(const QImage& a, const QImage& b, double distance = 60) {
    if (a.size() != b.size() || a.isNull()) return 0;
    long changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            const double d = std::hypot(p.red() - q.red(), p.green() - q.green(), p.blue() - q.blue());
            if (d >= distance) ++changed;
        }
    }
    return double(changed) / (double(a.width()) * a.height());
}

/// How many pixels carry colour beyond a grey: the spread of their channels is at least `spread`.
inline long colouredPixels(const QImage& image, int spread = 60) {
    long coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int high = std::max({c.red(), c.green(), c.blue()});
            const int low = std::min({c.red(), c.green(), c.blue()});
            if (high - low >= spread) ++coloured;
        }
    }
    return coloured;
}

} // namespace kxtest::look
