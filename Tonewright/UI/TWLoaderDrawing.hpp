#pragma once
// Drawing shared by the kit's loader bars (preset loader, audio-file loader): themed colours,
// rounded triangles for the arrows and play icon, and text centred vertically by the height it
// needs at the box's width.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

#include "Platform/UI/Touch.hpp"

class QPainter;
class QFont;

/// The loader bars' common style: colours (none: the theme's) and the border width, each
/// redrawing the bar when set.
class TWLoaderBar : public platform::TouchView {
public:
    explicit TWLoaderBar(const QRect& frame, QWidget* parent = nullptr);

    std::optional<QColor> bgColor() const { return bgColor_; }
    void setBgColor(std::optional<QColor> color);
    std::optional<QColor> textColor() const { return textColor_; }
    void setTextColor(std::optional<QColor> color);
    std::optional<QColor> borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<QColor> color);
    double borderWidth() const { return borderWidth_; }
    /// A width that is not a finite number ≥ 0 is refused.
    void setBorderWidth(double width);

private:
    std::optional<QColor> bgColor_;
    std::optional<QColor> textColor_;
    std::optional<QColor> borderColor_;
    double borderWidth_ = 3;
};

namespace twloader {

/// Grey 0.8 (basic) or 0.7 (midnight) unless set.
QColor background(const std::optional<QColor>& set);
/// Grey 0.3 (basic) or white (midnight) unless set.
QColor text(const std::optional<QColor>& set);
/// As `text` at alpha 0.8 unless set.
QColor border(const std::optional<QColor>& set);

/// The bold system face at 24 points the bars draw their texts in.
QFont barFont();

/// A triangle with each corner rounded by a curve starting 1.5 points from it.
void strokeTriangle(QPainter& painter, QPointF a, QPointF b, QPointF c, const QColor& color, double width,
                    bool fill);
/// Down arrow: base along the top of `box`, tip at the middle of its bottom; up arrow mirrored.
void strokeArrow(QPainter& painter, const QRectF& box, bool down, const QColor& color, double width);

/// `text` in `box` with the horizontal alignment given, vertically centred by its wrapped height.
void drawCentredText(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment horizontal,
                     const QColor& color);

/// The outer frame: a rectangle inset by `width` / 2 with corner radius 3.
void strokeFrame(QPainter& painter, const QRectF& bounds, const QColor& color, double width);

} // namespace twloader
