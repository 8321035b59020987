/*
 * Brings a moving ramp to a sample time. advanceMoving takes up a changed target, ends a ramp
 * whose time is over, and otherwise lets the subclass's valueAt compute the point between
 * startValue and activeTarget. valueAt works from the start of the ramp rather than from the last
 * value, so the spacing of the calls does not bend the curve.
 */
#include "Tonewright/Native/Base/TWParameterRamp.hpp"

#include <cmath>
#include <numbers>

namespace {
constexpr auto relaxedOrder = std::memory_order_relaxed;
}

float TWParameterRampBase::advanceMoving(std::int64_t sampleTime) noexcept {
    const float newTarget = target.load(relaxedOrder);
    if (newTarget != activeTarget.load(relaxedOrder)) {
        activeTarget.store(newTarget, relaxedOrder);
        startTime.store(sampleTime, relaxedOrder);
        // The new ramp sets out from the value reached so far, not from the target it was heading
        // for.
        startValue.store(value.load(relaxedOrder), relaxedOrder);
    }
    const float current = value.load(relaxedOrder);
    const float goal = activeTarget.load(relaxedOrder);
    if (current == goal) return current;
    const std::int64_t elapsed = sampleTime - startTime.load(relaxedOrder);
    // With a duration of 0 any elapsed time counts as finished, so the ramp lands on its goal at
    // once; a time before the start does the same.
    if (elapsed < 0 || elapsed >= duration.load(relaxedOrder)) {
        value.store(goal, relaxedOrder);
        startTime.store(0, relaxedOrder);
        return goal;
    }
    valueAt(sampleTime);
    return value.load(relaxedOrder);
}

void TWParameterRampBase::setImmediate(float newValue) noexcept {
    // Once target, activeTarget and value are equal, advanceTo returns without entering
    // advanceMoving.
    target.store(newValue, relaxedOrder);
    activeTarget.store(newValue, relaxedOrder);
    value.store(newValue, relaxedOrder);
    startValue.store(newValue, relaxedOrder);
}

void TWLinearParameterRamp::valueAt(std::int64_t sampleTime) noexcept {
    const float fraction = static_cast<float>(sampleTime - startTime.load(relaxedOrder)) /
                           static_cast<float>(duration.load(relaxedOrder));
    const float from = startValue.load(relaxedOrder);
    value.store(from + (activeTarget.load(relaxedOrder) - from) * fraction, relaxedOrder);
}

void TWParameterRamp::valueAt(std::int64_t sampleTime) noexcept {
    const double from = startValue.load(relaxedOrder);
    const double to = activeTarget.load(relaxedOrder);
    const bool rising = to > from;
    const double x = static_cast<double>(sampleTime - startTime.load(relaxedOrder)) /
                     static_cast<double>(static_cast<float>(duration.load(relaxedOrder)));
    const auto sine = [x] { return std::sin(x * std::numbers::pi / 2); };
    // Gives 0.01 at x = 0, 0.1 at x = 0.5 and 1 at x = 1.
    const auto exponential = [x] { return std::pow(0.1, 2 * (1 - x)); };
    double curve = x;
    switch (rampType.load(relaxedOrder)) {
    // The curve is the fraction of the way travelled, also when falling: type 1 going from 1 to 0
    // stands at about 0.29 halfway, since the sine there is about 0.71.
    case 1: curve = rising ? exponential() : sine(); break;
    case 2: curve = rising ? sine() : exponential(); break;
    case 3: curve = (1 - std::cos(x * std::numbers::pi)) * 0.5; break;
    default: break;
    }
    value.store(static_cast<float>(from + (to - from) * curve), relaxedOrder);
}
