/*
 * Turns touches into a position and a value. A touch's start stores its point, each move adds the
 * distance since the stored point to the position, and the value is derived from that through
 * range and taper. Drags and double taps report through the callback; setValue and assignKnobValue
 * stay silent, so outside updates do not echo back.
 */
#include "Kestrix/UI/Controls/Knob.hpp"

#include <algorithm>
#include <cmath>

Knob::Knob(QWidget* parent) : TouchView(parent) {
    addLFOIndicator();
    setDoubleTapHandler([this] { doubleTapped(); });
}

void Knob::addLFOIndicator() {
    const double w = width();
    const double h = height();
    lfoIndicator = new QWidget(this);
    lfoIndicator->setGeometry(4, 4, static_cast<int>(w - 4), static_cast<int>(h - 4));
    const int radius = static_cast<int>((w - 2) * 0.5);
    lfoIndicator->setStyleSheet(QString("background: transparent; border: 3px solid rgb(38, 96, 124); border-radius: %1px;")
                                    .arg(std::max(radius, 0)));
    lfoIndicator->hide();
}

void Knob::setValue(double value) {
    if (!std::isfinite(value)) return;
    value_ = range.clamp(value);
    if (onlyIntegers) value_ = std::round(value_); // halves away from zero
    // Normalizing the argument, not the rounded value, lets small drag steps add up when
    // onlyIntegers is set.
    knobValue_ = tw::normalized(value, range, taper);
    update();
}

void Knob::assignKnobValue(double position) {
    if (!std::isfinite(position)) return;
    knobValue_ = position;
    update();
}

void Knob::setKnobValue(double position) {
    if (!std::isfinite(position)) return;
    knobValue_ = position;
    value_ = tw::denormalized(position, range, taper);
    originKnobValue = knobValue_;
    callback(value_);
    update();
}

void Knob::trackDrag(double x, double y) {
    knobValue_ += (x - lastX) * knobSensitivity;
    // Widget y grows downwards, hence the minus: at sensitivity 0.005, 20 pixels right and 10 up
    // add 0.15.
    knobValue_ -= (y - lastY) * knobSensitivity;
    knobValue_ = std::clamp(knobValue_, 0.0, 1.0);
    // NaN passes through std::clamp unchanged, so the last position set by a drag or setKnobValue
    // is restored.
    if (!std::isfinite(knobValue_)) knobValue_ = originKnobValue;
    update();
    setValue(tw::denormalized(knobValue_, range, taper));
    originKnobValue = knobValue_;
    callback(value_);
    lastX = x;
    lastY = y;
}

void Knob::doubleTapped() {
    if (resetToMiddle > 0) presetKnobValue = 0.5;
    setKnobValue(presetKnobValue);
}

void Knob::touchesBegan(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) {
        lastX = touch.location.x();
        lastY = touch.location.y();
    }
}

void Knob::touchesMoved(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) trackDrag(touch.location.x(), touch.location.y());
}

void Knob::touchesEnded(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) {
        lastX = touch.location.x();
        lastY = touch.location.y();
    }
}
