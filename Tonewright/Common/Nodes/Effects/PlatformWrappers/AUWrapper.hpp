#pragma once
// The handle through which a wrapper of one of the platform's own effect units talks to it:
// numbered parameters in the global scope, element 0. Sends ignore the unit's status; reads give
// 0 when the unit refuses. Shared by every wrapper of a platform unit, with or without the mixer
// network of TWPlatformEffectWrapper.

#include <cstdint>
#include <memory>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace platform {
class AudioUnit;
class AudioUnitEffect;
} // namespace platform

struct AUWrapper {
    std::shared_ptr<platform::AudioUnitEffect> avAudioUnit;

    /// The effect's unit; avAudioUnit must be set.
    platform::AudioUnit& audioUnit() const;

    /// Sets the parameter to the value as a 32-bit float (buffer offset 0); the status is
    /// ignored. Nothing is sent without a unit.
    void setParameter(std::uint32_t parameter, double value) const;
    /// The parameter's current value; 0 when the read fails or there is no unit.
    double parameter(std::uint32_t parameter) const;
};

namespace tw {
/// A wrapper setter's clamp: at or below the lower bound gives the lower bound, above the upper
/// bound the upper bound. NaN stays NaN (setters keep their previous value for it).
constexpr double clampToRange(double value, ClosedRange<double> range) {
    if (value <= range.lowerBound) return range.lowerBound;
    if (value > range.upperBound) return range.upperBound;
    return value;
}

/// To single precision for a unit; doubles beyond the float range saturate instead of
/// overflowing. NaN stays NaN.
float unitFloat(double value);
/// A fraction sent as percent: converted to single precision, then multiplied by 100.
inline float unitPercent(double fraction) { return unitFloat(fraction) * 100.0f; }
} // namespace tw
