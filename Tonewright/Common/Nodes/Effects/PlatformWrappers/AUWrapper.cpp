/*
 * Carries parameter values between the doubles of the wrappers and the 32-bit floats of a platform
 * unit.
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/AUWrapper.hpp"

#include <limits>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

float tw::unitFloat(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    // Casting a double beyond the float range is undefined, so 1e39 becomes the largest float,
    // about 3.4e38. NaN fails both comparisons and reaches the cast.
    if (value > largest) return std::numeric_limits<float>::max();
    if (value < -largest) return std::numeric_limits<float>::lowest();
    return static_cast<float>(value);
}

platform::AudioUnit& AUWrapper::audioUnit() const { return avAudioUnit->audioUnit(); }

void AUWrapper::setParameter(std::uint32_t parameter, double value) const {
    // Checked first because audioUnit() dereferences the pointer.
    if (!avAudioUnit) return;
    (void)platform::AudioUnitParameters::set(audioUnit(), parameter, platform::AudioUnitScopeID::Global, 0,
                                             tw::unitFloat(value), 0);
}

double AUWrapper::parameter(std::uint32_t parameter) const {
    if (!avAudioUnit) return 0;
    float value = 0;
    const auto status = platform::AudioUnitParameters::get(audioUnit(), parameter,
                                                           platform::AudioUnitScopeID::Global, 0, value);
    return status == platform::AudioUnitStatus::NoErr ? static_cast<double>(value) : 0.0;
}
