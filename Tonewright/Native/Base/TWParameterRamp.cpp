#include "Tonewright/Native/Base/TWParameterRamp.hpp"

#include <cmath>
#include <numbers>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

float TWParameterRampBase::advanceTo(std::int64_t sampleTime) noexcept {
    const float newTarget = target.load(relaxed);
    if (newTarget != activeTarget.load(relaxed)) {
        activeTarget.store(newTarget, relaxed);
        startTime.store(sampleTime, relaxed);
        startValue.store(value.load(relaxed), relaxed);
    }
    const float current = value.load(relaxed);
    const float goal = activeTarget.load(relaxed);
    if (current == goal) return current;
    const std::int64_t elapsed = sampleTime - startTime.load(relaxed);
    if (elapsed < 0 || elapsed >= duration.load(relaxed)) {
        value.store(goal, relaxed);
        startTime.store(0, relaxed);
        return goal;
    }
    valueAt(sampleTime);
    return value.load(relaxed);
}

void TWParameterRampBase::setImmediate(float newValue) noexcept {
    target.store(newValue, relaxed);
    activeTarget.store(newValue, relaxed);
    value.store(newValue, relaxed);
    startValue.store(newValue, relaxed);
}

void TWLinearParameterRamp::valueAt(std::int64_t sampleTime) noexcept {
    const float fraction = static_cast<float>(sampleTime - startTime.load(relaxed)) /
                           static_cast<float>(duration.load(relaxed));
    const float from = startValue.load(relaxed);
    value.store(from + (activeTarget.load(relaxed) - from) * fraction, relaxed);
}

void TWParameterRamp::valueAt(std::int64_t sampleTime) noexcept {
    const double from = startValue.load(relaxed);
    const double to = activeTarget.load(relaxed);
    const bool rising = to > from;
    const double x = static_cast<double>(sampleTime - startTime.load(relaxed)) /
                     static_cast<double>(static_cast<float>(duration.load(relaxed)));
    const auto sine = [x] { return std::sin(x * std::numbers::pi / 2); };
    const auto exponential = [x] { return std::pow(0.1, 2 * (1 - x)); };
    double curve = x;
    switch (rampType.load(relaxed)) {
    case 1: curve = rising ? exponential() : sine(); break;
    case 2: curve = rising ? sine() : exponential(); break;
    case 3: curve = (1 - std::cos(x * std::numbers::pi)) * 0.5; break;
    default: break;
    }
    value.store(static_cast<float>(from + (to - from) * curve), relaxed);
}
