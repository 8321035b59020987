#pragma once
// The kit's horizontal slider: a rounded track, a translucent fill up to the indicator (a round
// knob or a 20-point tab), the name under the track at the left and the value at the right, or,
// with `showsValueBubble`, a bubble with the value over the indicator while the finger is down.
// The finger's x sets the value; the track's height comes from the last paint.

#include <QColor>
#include <QFont>

#include <functional>
#include <optional>

#include "Tonewright/UI/TWPropertyControl.hpp"
#include "Tonewright/UI/TWStylist.hpp"

class TWSlider : public TWPropertyControl {
public:
    using Action = std::function<void()>;

    /// Takes the stylist's next colour, then replaces it by `color`.
    TWSlider(const QString& property, double value, tw::ClosedRange<double> range, double taper, const QString& format,
             const QColor& color, const QRect& frame, Callback callback, QWidget* parent = nullptr);

    std::optional<QColor> bgColor;
    std::optional<QColor> sliderBorderColor;
    std::optional<QColor> indicatorBorderColor;
    QColor color;
    std::optional<QColor> textColor;
    double bubbleFontSize = 12;
    /// Stored only; neither drawing nor touches read it.
    bool onlyIntegers = false;
    TWSliderStyle sliderStyle = TWSliderStyle::tabIndicator;
    double sliderBorderWidth = 3;
    bool showsValueBubble = false;
    double valueBubbleBorderWidth = 1;
    Action touchBeganCallback = [] {};
    Action touchEndedCallback = [] {};
    Action touchCancelledCallback = [] {};

    QFont labelFont() const;
    QFont valueFont() const;
    QFont bubbleFont() const;
    /// The track's height at the last paint (0 before the first).
    double sliderHeight() const { return sliderHeight_; }

    /// Indicator width, corner radius and margin for the current style and track height.
    double indicatorWidth() const;
    double margin() const;

    QColor textColorForTheme() const;
    QColor bgColorForTheme() const;
    QColor sliderBorderColorForTheme() const;
    QColor indicatorBorderColorForTheme() const;

    /// The bubble's rectangle for the given text size when drawn with the indicator at `cx`.
    QRectF bubbleRect(double cx, QSizeF textSize) const;

    void draw(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void touchesCancelled(const platform::TouchSet& touches) override;

private:
    double sliderHeight_ = 0;
};
