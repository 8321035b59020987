/*
 * Turns touches on fixed rectangles into value changes, reports them through a callback and has
 * the style kits draw the result. A press checks the limits, calls the virtual setValue, marks the
 * pressed cell and then calls back; lifting the finger clears the mark. The two tempo controls
 * also keep a normalised drag position beside the rounded tempo, and setValue has to keep both in
 * step.
 */
#include "Kestrix/UI/Controls/Steppers.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Kestrix/UI/Controls/StyleKits/ButtonStyleKits.hpp"

namespace {

constexpr tw::ClosedRange<double> tempoLabelRange{10, 240};

/// A whole number in decimal; huge values print without an exponent, non-finite ones as "0".
QString wholeNumber(double value) {
    // Negative zero, such as −0.5 truncated, is replaced so that it does not print as "-0".
    return std::isfinite(value) ? QString::number(value == 0 ? 0.0 : value, 'f', 0) : QStringLiteral("0");
}

} // namespace

// ---- Stepper ---------------------------------------------------------------------------------

Stepper::Stepper(QWidget* parent) : Touching<QWidget>(parent) { setAttribute(Qt::WA_AcceptTouchEvents); }

// Does not clamp: the limits are checked by the touch handlers, so a caller can set a value
// outside them.
void Stepper::setValue(double value) {
    if (!std::isfinite(value)) return;
    value_ = value;
    update();
}

void Stepper::touchesBegan(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    const QPointF point = touches.front().location;
    // The limit is tested before the step: with 0 to 4, a press on minus at 0 or on plus at 4
    // changes nothing and lights no cell.
    if (minusPath.contains(point) && minValue < value()) {
        setValue(value() - 1);
        valuePressed = 1;
    }
    if (plusPath.contains(point) && value() < maxValue) {
        setValue(value() + 1);
        valuePressed = 2;
    }
    // Runs for a touch anywhere, so the receiver must expect to be told an unchanged value.
    callback(value());
    update();
}

void Stepper::touchesEnded(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        valuePressed = 0;
        update();
    }
}

// Truncated first because the formatting rounds: 2.7 shows as 2, not 3.
QString Stepper::displayText() const { return wholeNumber(std::trunc(value())); }

void Stepper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    StepperStyleKit::drawStepper(painter, QRectF(0, 0, width(), height()), ResizingBehavior::aspectFit, valuePressed,
                                 displayText());
}

// ---- ChannelStepper --------------------------------------------------------------------------

QString ChannelStepper::displayText() const {
    // Only an exact zero becomes the sign; 0.4 shows as "0".
    return value() == 0 ? QStringLiteral("∞") : wholeNumber(std::trunc(value()));
}

void ChannelStepper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Drawn at the canvas's own size rather than the widget's, so resizing the widget does not
    // scale the picture away from the fixed hit areas.
    StepperStyleKit::drawStepper(painter, QRectF(0, 0, StepperStyleKit::canvasWidth, StepperStyleKit::canvasHeight),
                                 ResizingBehavior::aspectFit, valuePressed, displayText());
}

// ---- ParamStepper ----------------------------------------------------------------------------

ParamStepper::ParamStepper(QWidget* parent) : Stepper(parent) {
    minValue = 0;
    maxValue = 1;
}

void ParamStepper::touchesBegan(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    const QPointF point = touches.front().location;
    // With the default range of 0 to 15 a press moves the value by 1/15, which is one whole number
    // on the display. paramMaxValue must not be 0.
    const double step = 1 / paramMaxValue;
    if (minusPath.contains(point) && step < value()) {
        setValue(value() - step);
        valuePressed = 1;
    }
    if (plusPath.contains(point) && value() < maxValue - step) {
        setValue(value() + step);
        valuePressed = 2;
    }
    // Qualified because the callback() getter of this class hides the base's member of the same
    // name.
    Stepper::callback(value());
    update();
}

QString ParamStepper::displayText() const {
    // Rounded, not truncated: added steps may fall just short of a whole number, and 2.9999 has to
    // show as 3.
    return wholeNumber(std::round(paramMinValue + value() * (paramMaxValue - paramMinValue)));
}

// ---- TempoStepper ----------------------------------------------------------------------------

TempoStepper::TempoStepper(QWidget* parent) : Stepper(parent) {
    minusPath = QRectF(3.5, 40, 35, 32);
    plusPath = QRectF(45, 40, 35, 32);
    maxValue = 360;
    minValue = 60;
    text = "120.0";
}

void TempoStepper::setValue(double value) {
    if (!std::isfinite(value)) return;
    // Read again at each call, so changed limits take effect with the next value.
    range = {minValue, maxValue};
    const double position = tw::normalized(value, range, taper);
    if (std::isfinite(position)) knobValue = position;
    update();
    // Only the tempo is rounded. A drag to 120.3 keeps the fraction in knobValue, so slow
    // movements add up instead of being lost. The repaint requested above is merely queued and
    // will see this value.
    value_ = std::round(value);
}

void TempoStepper::touchesBegan(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    const QPointF point = touches.front().location;
    if (minusPath.contains(point) && value() > minValue) {
        setValue(value() - 1);
        valuePressed = 1;
    }
    if (plusPath.contains(point) && value() < maxValue) {
        setValue(value() + 1);
        valuePressed = 2;
    }
    if (tempoPath.contains(point)) {
        lastX = point.x();
        lastY = point.y();
    }
    callback(value());
    update();
}

void TempoStepper::touchesMoved(const platform::TouchSet& touches) {
    // A finger that has pressed minus or plus does not drag the tempo as well.
    if (valuePressed != 0) return;
    for (const platform::Touch& touch : touches) {
        const double x = touch.location.x();
        const double y = touch.location.y();
        knobValue = draggedPosition(knobValue, {lastX, lastY}, {x, y}, knobSensitivity);
        update();
        setValue(tw::denormalized(knobValue, range, taper));
        callback(value());
        // The next move is measured from here, so each event adds only its own distance.
        lastX = x;
        lastY = y;
    }
}

QString TempoStepper::displayText() const { return wholeNumber(std::trunc(value())) + " bpm"; }

void TempoStepper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TempoStyleKit::drawTempoStepper(painter, QRectF(0, 0, TempoStyleKit::canvasWidth, TempoStyleKit::canvasHeight),
                                    ResizingBehavior::aspectFit, valuePressed, displayText());
}

// ---- TempoLabel ------------------------------------------------------------------------------

TempoLabel::TempoLabel(QWidget* parent) : Touching<QLabel>(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAlignment(Qt::AlignCenter);
    setStyleSheet("color: rgb(198, 227, 240); background: rgb(34, 34, 34); border: 2px solid black; border-radius: 4px;");
}

// Leaves the label's text as it is; only the drag position and the tempo change.
void TempoLabel::setValue(double value) {
    if (!std::isfinite(value)) return;
    knobValue = tw::normalized(value, tempoLabelRange, 1);
    update();
    value_ = std::round(value);
}

void TempoLabel::touchesBegan(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    didMove = false;
    // Kept as the reference by which touchesMoved tells a drag from a tap.
    oldValue = value();
    lastX = touches.front().location.x();
    lastY = touches.front().location.y();
}

void TempoLabel::touchesMoved(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) {
        const double x = touch.location.x();
        const double y = touch.location.y();
        knobValue = draggedPosition(knobValue, {lastX, lastY}, {x, y}, knobSensitivity);
        update();
        const double tempo = tw::denormalized(knobValue, tempoLabelRange, taper);
        setValue(tempo);
        // A shaky tap is forgiven: from 120, reaching 121 still counts as a tap and 122 as a drag.
        // The flag stays set even if the finger returns to 120.
        if (std::abs(std::round(tempo) - oldValue) > 1) didMove = true;
        callback(value());
        lastX = x;
        lastY = y;
    }
}

void TempoLabel::touchesEnded(const platform::TouchSet&) {
    if (!didMove) tappedCallback(value());
}
