#pragma once
// The parameter side shared by the node kernels: one linear ramp per parameter, limits and
// defaults in address order, and the ramp-duration address one past the last parameter.
//
// set() and get() come from the thread that drives the node; stepDue() and value() run on the
// render thread. Every ramp field is a relaxed atomic (see TWParameterRamp.hpp).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Tonewright/Native/Base/TWParameterRamp.hpp"
#include "Tonewright/Native/Base/TWRampDuration.hpp"

struct TWParameterSpec {
    float defaultValue;
    float lower;
    float upper;
    bool limited = true; ///< false: values are stored as given
};

template <std::size_t Count>
class TWRampedParameters {
public:
    static constexpr std::uint64_t rampDurationAddress = Count;
    /// Frames between two ramp steps.
    static constexpr std::uint32_t stepInterval = 8;
    static_assert((stepInterval & (stepInterval - 1)) == 0, "sinceStep masks the time");

    explicit TWRampedParameters(const std::array<TWParameterSpec, Count>& specs) noexcept : specs_(specs) {
        for (std::size_t i = 0; i < Count; ++i) ramps_[i].setImmediate(specs_[i].defaultValue);
    }

    /// Limits the value and stores it as the ramp's target (every field when immediate); the
    /// ramp-duration address sets every ramp's duration from seconds (NaN is ignored, other
    /// values saturate to the 32-bit range). Other addresses are ignored.
    void set(std::uint64_t address, float value, bool immediate, double sampleRate) noexcept {
        if (address < Count) {
            const TWParameterSpec& spec = specs_[address];
            if (spec.limited) value = std::fmin(std::fmax(value, spec.lower), spec.upper);
            TWLinearParameterRamp& ramp = ramps_[address];
            if (immediate) {
                ramp.setImmediate(value);
            } else {
                ramp.target.store(value, std::memory_order_relaxed);
            }
        } else if (address == rampDurationAddress) {
            // NaN keeps the duration; other values saturate (TWRampDuration.hpp).
            const auto samples = tw::rampDurationSamples(sampleRate, value);
            if (!samples) return;
            for (TWLinearParameterRamp& ramp : ramps_) ramp.duration.store(*samples, std::memory_order_relaxed);
        }
    }

    /// The ramp's active target; for the ramp-duration address the duration in whole seconds.
    float get(std::uint64_t address, double sampleRate) const noexcept {
        if (address < Count) return ramps_[address].activeTarget.load(std::memory_order_relaxed);
        if (address == rampDurationAddress && Count > 0)
            return tw::rampDurationSeconds(ramps_[0].duration.load(std::memory_order_relaxed), sampleRate);
        return 0;
    }

    /// Sample times that are multiples of stepInterval are step times. Stepping on the time, not
    /// on the frame's place in the host buffer, makes a ramp the same whatever the buffer size.
    static constexpr std::uint32_t sinceStep(std::int64_t sampleTime) noexcept {
        // The floor modulo, for negative times too (two's complement).
        return static_cast<std::uint32_t>(sampleTime & std::int64_t{stepInterval - 1});
    }
    /// Frames from sampleTime up to the next step time (1 … stepInterval): the run a kernel may
    /// render with the values of its first frame.
    static constexpr std::uint32_t runFrom(std::int64_t sampleTime) noexcept {
        return stepInterval - sinceStep(sampleTime);
    }

    /// Advances every ramp to sampleTime when it is a step time.
    void stepDue(std::int64_t sampleTime) noexcept {
        if (sinceStep(sampleTime) != 0) return;
        for (TWLinearParameterRamp& ramp : ramps_) ramp.advanceTo(sampleTime);
    }

    /// Every ramp has come to rest (target, target in force and value equal): stepDue changes
    /// nothing until a new target is set.
    bool settled() const noexcept {
        for (const TWLinearParameterRamp& ramp : ramps_) {
            const float current = ramp.value.load(std::memory_order_relaxed);
            if (ramp.target.load(std::memory_order_relaxed) != current ||
                ramp.activeTarget.load(std::memory_order_relaxed) != current)
                return false;
        }
        return true;
    }

    /// What stepDue does over the frameCount frames from sample time `now` for a kernel that
    /// reads no value in between: the ramps are functions of the time, so the first step time
    /// takes up a new target and the last brings the value to where every step would have.
    void stepThrough(std::uint32_t frameCount, std::int64_t now) noexcept {
        if (frameCount == 0) return;
        const std::int64_t first = now + (sinceStep(now) == 0 ? 0 : runFrom(now));
        const std::int64_t end = now + frameCount;
        if (first >= end) return;
        const std::int64_t last = (end - 1) - sinceStep(end - 1);
        stepDue(first);
        if (last != first) stepDue(last);
    }

    float value(std::size_t index) const noexcept { return ramps_[index].value.load(std::memory_order_relaxed); }
    float defaultValue(std::size_t index) const noexcept { return specs_[index].defaultValue; }
    const TWParameterSpec& spec(std::size_t index) const noexcept { return specs_[index]; }
    TWLinearParameterRamp& ramp(std::size_t index) noexcept { return ramps_[index]; }

private:
    std::array<TWParameterSpec, Count> specs_;
    std::array<TWLinearParameterRamp, Count> ramps_;
};
