#pragma once
// The framework's parameter factory: a parameter with no unit name, no value strings and no
// dependent parameters.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/AudioUnit/Parameter.hpp"

namespace tw {

std::shared_ptr<platform::Parameter> parameterWithIdentifier(std::string identifier, std::string name,
                                                             platform::AUParameterAddress address, float min,
                                                             float max, platform::ParameterUnit unit,
                                                             std::uint32_t flags = 0);

} // namespace tw
