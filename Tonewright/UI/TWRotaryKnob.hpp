#pragma once
// The kit's knob: a polygonal or round body turned with the value, an indicator line, a ring of
// marker dots lit up to the value, the name along the bottom and, while turning, a bubble with
// the value above the finger. The direction from the body's centre to the finger sets the value
// (210° of finger travel through the top for the drawing's 270°).

#include <QColor>
#include <QPainterPath>

#include <cstdint>
#include <optional>

#include "Tonewright/UI/TWPropertyControl.hpp"
#include "Tonewright/UI/TWStylist.hpp"

class TWRotaryKnob : public TWPropertyControl {
public:
    /// Takes the stylist's next colour, then replaces it by `color` when one is given.
    TWRotaryKnob(const QString& property, double value, tw::ClosedRange<double> range, double taper,
                 const QString& format, std::optional<QColor> color, const QRect& frame, Callback callback,
                 QWidget* parent = nullptr);

    std::optional<QColor> bgColor;
    std::optional<QColor> knobBorderColor;
    std::optional<QColor> indicatorColor;
    QColor knobColor;
    std::optional<QColor> textColor;
    double bubbleFontSize = 12;
    std::optional<QColor> bubbleTextColor;
    TWRotaryKnobStyle knobStyle;
    double knobBorderWidth = 8;
    double valueBubbleBorderWidth = 1;
    /// Fewer than 2 draw as 2.
    std::int64_t numberOfIndicatorPoints = 11;

    /// The body's centre, set by every paint; (0, 0) before the first.
    QPointF knobCenter() const { return knobCenter_; }

    virtual QColor indicatorColorForTheme() const;
    virtual QColor knobBorderColorForTheme() const;
    virtual QColor textColorForTheme() const;

    /// The body outline: a plain rectangle for fewer than 3 sides; edges bent through control
    /// points at f = 1 + k/2 (k limited to −1…1) times the radius when k is not 0.
    static QPainterPath polygonPath(std::int64_t sides, const QRectF& square, double curvature, double startAngle);
    /// The finger's direction in degrees as the turn rule measures it: 0 below, 90 left, ±180 above.
    static double positionForAngle(double degrees);

    /// The whole knob in view coordinates (also what a paint event draws).
    void draw(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void touchesMoved(const platform::TouchSet& touches) override;

private:
    QPointF knobCenter_;
};
