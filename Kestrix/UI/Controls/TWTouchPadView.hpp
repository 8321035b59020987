#pragma once
// The touch pads. TWTouchPadView: two axes; each touch step reports (horizontal, vertical, began)
// through `callback`, a lifted finger (h, v, true, false) and the end of a programmatic move
// (h, v, true, true) through `completionHandler`. TWVerticalPad: one vertical axis (the pitch-bend
// and mod-wheel strips); a touch-down reports the value and then the value + 0.001, moves outside
// the strip's height are ignored. Values are clamped into their ranges; positions 0…1 are the
// values normalised with the tapers (y = 0 at the bottom).

#include <QPointF>
#include <QRectF>

#include <functional>

#include "Platform/UI/Touch.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class QLabel;

/// The marker of the vertical strips, drawn by TouchPointStyleKit.
class TouchPoint : public QWidget {
public:
    explicit TouchPoint(QWidget* parent = nullptr);
    double x = 0;
    double y = 0;
    double width = 61;

    /// The handle's outline in the marker's coordinates.
    QRectF handleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TWTouchPadView : public platform::TouchView {
public:
    static constexpr const char* kIndicatorImage = "TouchPadIndicator";

    /// With its marker, off-screen until the first touch or move.
    explicit TWTouchPadView(QWidget* parent = nullptr);

    std::function<void(double, double, bool)> callback = [](double, double, bool) {};
    std::function<void(double, double, bool, bool)> completionHandler = [](double, double, bool, bool) {};
    double x = 0;
    double y = 0;
    double lastX = 0;
    double lastY = 0;
    double horizontalTaper = 1;
    double verticalTaper = 1;

    tw::ClosedRange<double> horizontalRange() const { return horizontalRange_; }
    void setHorizontalRange(tw::ClosedRange<double> range);
    tw::ClosedRange<double> verticalRange() const { return verticalRange_; }
    void setVerticalRange(tw::ClosedRange<double> range);
    double horizontalValue() const { return horizontalValue_; }
    /// Clamped into the range; x follows. A value that is not finite is ignored.
    void setHorizontalValue(double value);
    double verticalValue() const { return verticalValue_; }
    void setVerticalValue(double value);

    /// Moves the marker to (x, y) (normalised, y up) over 0.2 s, then sets the values and reports
    /// through `completionHandler` only.
    void animateToPosition(double x, double y);

    QLabel* touchPointImageView() const { return marker_; }
    /// The marker's centre.
    QPointF markerCenter() const;

    /// Registers the marker's picture with the asset store (once).
    static void registerIndicatorImage();

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void touchStep(QPointF location, bool began);
    void moveMarker(QPointF center);

    tw::ClosedRange<double> horizontalRange_{0, 1};
    tw::ClosedRange<double> verticalRange_{0, 1};
    double horizontalValue_ = 0;
    double verticalValue_ = 0;
    QLabel* marker_ = nullptr;
};

class TWVerticalPad : public platform::TouchView {
public:
    explicit TWVerticalPad(QWidget* parent = nullptr);

    std::function<void(double)> callback = [](double) {};
    std::function<void(double, bool, bool)> completionHandler = [](double, bool, bool) {};
    double x = 0;
    double y = 0;
    double lastX = 0;
    double lastY = 0;
    /// Half the pad's width, kept with its size.
    double centerPointX = 0;
    double yVisualAdjust = 6;
    double verticalTaper = 1;
    double value = 0;

    tw::ClosedRange<double> verticalRange() const { return verticalRange_; }
    void setVerticalRange(tw::ClosedRange<double> range);
    double verticalValue() const { return verticalValue_; }
    /// Clamped into the range; y follows. A value that is not finite is ignored.
    void setVerticalValue(double value);

    /// Moves the marker to y (normalised, up) over 0.05 s, then sets the value and reports
    /// (value, true, true) through `completionHandler`; nothing when the strip is gone by then.
    void animateToPosition(double x, double y);

    TouchPoint* touchPointView() const { return marker_; }
    QPointF markerCenter() const;
    /// Places the marker where a touch at `normalised` height (1 at the top) puts it, without
    /// reporting. Near the ends the marker stops where its handle meets the strip's edge.
    void showPosition(double normalised);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void touchStep(double locationY, bool began);
    void moveMarker(QPointF center);

    tw::ClosedRange<double> verticalRange_{0, 1};
    double verticalValue_ = 0;
    TouchPoint* marker_ = nullptr;
};
