#pragma once
// The framework's parameter factory (a parameter with no unit name, no value strings and no
// dependent parameters) and tree factory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"

namespace tw {

std::shared_ptr<platform::Parameter> parameterWithIdentifier(std::string identifier, std::string name,
                                                             platform::AUParameterAddress address, float min,
                                                             float max, platform::ParameterUnit unit,
                                                             std::uint32_t flags = 0);

/// A tree of the children whose string-from-value callback formats a value (the parameter's
/// current one when none is given) with three decimals.
std::shared_ptr<platform::ParameterTree> treeWithChildren(
    std::vector<std::shared_ptr<platform::ParameterNode>> children);

} // namespace tw
