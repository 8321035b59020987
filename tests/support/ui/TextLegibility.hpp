#pragma once
// Whether a screen's text can be read: every piece of text a user sees (labels, buttons, check
// boxes, line edits) measured on a rendering of the screen. Contrast is the WCAG relative-luminance
// ratio between the text's strongest pixel and the most common colour around it; clipping compares
// the text's extent by the widget's font metrics with the room its widget gives it.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace kxtest::legibility {

/// WCAG 2 relative luminance of an sRGB colour (0 black … 1 white).
double relativeLuminance(const QColor& colour);
/// (L1 + 0.05) / (L2 + 0.05) with L1 the lighter: 1 … 21.
double contrastRatio(const QColor& a, const QColor& b);

/// The AA minimum for body text.
inline constexpr double kMinimumContrast = 4.5;

struct TextReading {
    const QWidget* widget = nullptr;
    QString text;
    QRect area; // in the rendered widget's logical coordinates
    QColor textColour;
    QColor background;
    double contrast = 21;
    /// Empty when the text fits; else what does not fit, in pixels.
    std::string clipped;
};

/// The most common colour of `image` in `area` (logical pixels; colours grouped by their top
/// five bits per channel, the group's mean returned).
QColor dominantColour(const QImage& image, const QRect& area);
/// The pixel of `area` that stands out most from `background`.
QColor strongestColour(const QImage& image, const QRect& area, const QColor& background);

/// The text widgets under `root` a user sees: shown, enabled, with text, and not covered by a
/// widget stacked above them that takes clicks (a prompt's backdrop covers the window under it).
std::vector<const QWidget*> visibleTextWidgets(const QWidget& root);
/// Measures each visible text widget of `root` on `image`, `root` rendered at the image's
/// device pixel ratio from its top-left corner.
std::vector<TextReading> read(const QWidget& root, const QImage& image);
/// One line per reading that fails (contrast under the minimum, or clipped), for a test's message.
std::string describeFailures(const std::vector<TextReading>& readings);

} // namespace kxtest::legibility
