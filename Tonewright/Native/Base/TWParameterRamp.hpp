#pragma once
// Parameter ramps: a ramped parameter glides from the value in force to a new target over
// `duration` samples. Kernels set targets from any thread and step the ramp on the render thread
// with advanceTo(); each field is an atomic written whole (relaxed), so a target written between
// two steps is taken up at the next step.

#include <atomic>
#include <cstdint>

class TWParameterRampBase {
public:
    /// Brings the ramp to sampleTime and returns its value. Render thread. A settled ramp (its
    /// target, the target in force and its value equal) returns its value without a call.
    float advanceTo(std::int64_t sampleTime) noexcept {
        const float current = value.load(std::memory_order_relaxed);
        if (target.load(std::memory_order_relaxed) == current &&
            activeTarget.load(std::memory_order_relaxed) == current)
            return current;
        return advanceMoving(sampleTime);
    }

    /// A set without a ramp: target, activeTarget, value and startValue all take the value.
    void setImmediate(float newValue) noexcept;

    std::atomic<float> target{0};
    std::atomic<float> activeTarget{0};
    std::atomic<float> value{0};
    std::atomic<float> startValue{0};
    std::atomic<std::int64_t> duration{10000};
    std::atomic<std::int64_t> startTime{0};

protected:
    TWParameterRampBase() = default;
    ~TWParameterRampBase() = default;
    TWParameterRampBase(const TWParameterRampBase&) = delete;
    TWParameterRampBase& operator=(const TWParameterRampBase&) = delete;

    /// advanceTo for a ramp that is not settled.
    float advanceMoving(std::int64_t sampleTime) noexcept;

    /// Sets value for a time inside the ramp in progress.
    virtual void valueAt(std::int64_t sampleTime) noexcept = 0;
};

/// Linear interpolation in single precision.
class TWLinearParameterRamp final : public TWParameterRampBase {
public:
    TWLinearParameterRamp() = default;

protected:
    void valueAt(std::int64_t sampleTime) noexcept override;
};

/// One of four curve shapes chosen by rampType: 0 linear, 1 exponential rising / sine falling,
/// 2 sine rising / exponential falling, 3 S-curve; other values are linear. The exponential
/// curve starts at 0.01 of the span.
class TWParameterRamp final : public TWParameterRampBase {
public:
    TWParameterRamp() = default;

    std::atomic<std::int32_t> rampType{0};

protected:
    void valueAt(std::int64_t sampleTime) noexcept override;
};
