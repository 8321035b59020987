#pragma once
// A knob: turned by dragging (right or up turns it up), its position `knobValue` 0…1 maps
// through `range` and `taper` to its value, which it reports through `callback` after every
// change a touch or a double tap makes. A double tap returns it to `presetKnobValue`, or to the
// middle when `resetToMiddle` is above 0. The knob draws nothing itself; subclasses draw.

#include <cstdint>
#include <functional>

#include "Platform/UI/Touch.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class Knob : public platform::TouchView {
public:
    /// As made for a panel: with the (hidden) LFO ring and the double-tap reset.
    explicit Knob(QWidget* parent = nullptr);

    bool onlyIntegers = false;
    std::function<void(double)> callback = [](double) {};
    QWidget* lfoIndicator = nullptr;
    double taper = 1;
    double originKnobValue = 0;
    double presetKnobValue = 0;
    int resetToMiddle = 0;
    std::uint8_t assignedLFOs = 0;
    tw::ClosedRange<double> range{0, 1};
    double knobFill = 0;
    double knobSensitivity = 0.005;
    double lastX = 0;
    double lastY = 0;

    double value() const { return value_; }
    /// Clamps into `range` (rounded when `onlyIntegers`); the position follows the argument
    /// itself. A non-finite value is ignored. Reports nothing.
    void setValue(double value);

    double knobValue() const { return knobValue_; }
    /// Moves the position and redraws; reports nothing (how a panel shows a parameter's
    /// change). A non-finite position is ignored.
    void assignKnobValue(double position);
    /// Sets the position (not clamped) and the value from it, and reports the value. A
    /// non-finite position is ignored.
    void setKnobValue(double position);

    /// One drag step to (x, y) in the knob's coordinates.
    void trackDrag(double x, double y);
    /// The double-tap reset.
    void doubleTapped();

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;

private:
    void addLFOIndicator();

    double value_ = 0;
    double knobValue_ = 0;
};
