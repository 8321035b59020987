#pragma once
// How the conductor's apply steps read the value they are handed. For the conductor's own
// source files.

#include <algorithm>
#include <cmath>

#include "Kestrix/Audio/BaseParameter.hpp"

namespace kx::applyvalue {

/// The value, or the parameter's default when the value is not finite.
inline float finiteOr(BaseParameter parameter, float value) {
    return std::isfinite(value) ? value : parameter.defaultValue();
}

/// The value as a knob position: finiteOr, held to 0…1.
inline float knobOr(BaseParameter parameter, float value) {
    return std::clamp(finiteOr(parameter, value), 0.0f, 1.0f);
}

} // namespace kx::applyvalue
