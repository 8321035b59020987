#pragma once
// Measures the level of the left and right channel of its input once per render cycle (RMS,
// largest RMS or peak) and calls back when their mean crosses a threshold, over the native unit
// TWAmplitudeTrackerAudioUnit ('aufx' / "rmsq" / "TnWr"). The input passes through unchanged.
// Registered and instantiated as the effect node recipe does; the unit has no tree parameters.
//
// Threads: built and driven on the control thread. The callback runs on the render thread,
// inside the unit's render: it must not allocate, lock or block.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/Analysis/TWAnalysisComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWAmplitudeTrackerAudioUnit;

namespace platform {
class Parameter;
} // namespace platform

/// What the tracker measures: the RMS follower's value at the end of the cycle, its largest value
/// during the cycle, or the largest absolute sample of the cycle.
class AmplitudeTrackingMode {
public:
    enum Value : std::int32_t { rms = 0, maxRMS = 1, peak = 2 };
    constexpr AmplitudeTrackingMode(Value value) : value_(value) {}
    /// Nothing for raw values other than 0, 1 and 2.
    static constexpr std::optional<AmplitudeTrackingMode> fromRawValue(std::int32_t rawValue) {
        if (rawValue < rms || rawValue > peak) return std::nullopt;
        return AmplitudeTrackingMode(static_cast<Value>(rawValue));
    }
    constexpr std::int32_t rawValue() const { return value_; }
    friend constexpr bool operator==(AmplitudeTrackingMode, AmplitudeTrackingMode) = default;

private:
    Value value_;
};

class TWAmplitudeTracker : public TWNode,
                           public TWInput,
                           public TWToggleable,
                           public TWAnalysisComponent<TWAmplitudeTracker> {
public:
    using TWAudioUnitType = TWAmplitudeTrackerAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::Effect, .componentSubType = platform::fourCC("rmsq"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    /// Called on the render thread with true on an upward crossing and false on a downward one.
    using ThresholdCallback = std::function<void(bool above)>;

    /// Hands the unit the callback, the half-power point (Hz) and the threshold, then connects the
    /// input (if any) at the node's next input. A half-power point or threshold that is not a
    /// finite 32-bit float keeps its default (10 Hz, 1.0).
    static std::shared_ptr<TWAmplitudeTracker> make(std::shared_ptr<TWNode> input = nullptr,
                                                    double halfPowerPoint = 10.0, double threshold = 1.0,
                                                    ThresholdCallback thresholdCallback = {});
    /// Logs "* TWAmplitudeTracker".
    ~TWAmplitudeTracker() override;

    /// Null when instantiation did not deliver a tracker unit.
    const std::shared_ptr<TWAmplitudeTrackerAudioUnit>& internalAU() const { return internalAU_; }
    /// Always null: the unit has no tree parameters.
    const std::shared_ptr<platform::Parameter>& halfPowerPointParameter() const { return halfPowerPointParameter_; }

    double threshold() const { return threshold_; }
    /// Reaches the unit (when there is one), then is stored. A value that is not a finite 32-bit
    /// float is refused: the previous one stays.
    void setThreshold(double threshold);
    AmplitudeTrackingMode mode() const { return mode_; }
    /// Stored, then sent to the unit as its raw value.
    void setMode(AmplitudeTrackingMode mode);

    /// The mean of the two channels' levels.
    double amplitude() const { return (leftAmplitude() + rightAmplitude()) * 0.5; }
    /// The unit's levels; 0 without a unit, and while stopped.
    double leftAmplitude() const;
    double rightAmplitude() const;

    /// The unit's started state; false without a unit.
    bool isStarted() const override;
    /// Stopped, the unit passes its input and reports 0. Nothing without a unit.
    void start() override;
    void stop() override;

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

private:
    TWAmplitudeTracker() = default;

    std::shared_ptr<TWAmplitudeTrackerAudioUnit> internalAU_;
    std::shared_ptr<platform::Parameter> halfPowerPointParameter_;
    double threshold_ = 1.0;
    AmplitudeTrackingMode mode_ = AmplitudeTrackingMode::rms;
};
