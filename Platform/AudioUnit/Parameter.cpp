#include "Platform/AudioUnit/Parameter.hpp"

namespace platform {

Parameter::Parameter(std::string identifier, std::string displayName, AUParameterAddress address, AUValue minValue,
                     AUValue maxValue, ParameterUnit unit, std::optional<std::string> unitName, std::uint32_t flags,
                     std::vector<std::string> valueStrings, std::vector<AUParameterAddress> dependentParameters)
    : identifier_(std::move(identifier)), displayName_(std::move(displayName)), address_(address),
      minValue_(minValue), maxValue_(maxValue), unit_(unit), unitName_(std::move(unitName)), flags_(flags),
      valueStrings_(std::move(valueStrings)), dependentParameters_(std::move(dependentParameters)) {}

std::shared_ptr<Parameter> ParameterTree::createParameter(std::string identifier, std::string name,
                                                          AUParameterAddress address, AUValue min, AUValue max,
                                                          ParameterUnit unit, std::optional<std::string> unitName,
                                                          std::uint32_t flags, std::vector<std::string> valueStrings,
                                                          std::vector<AUParameterAddress> dependentParameters) {
    return std::make_shared<Parameter>(std::move(identifier), std::move(name), address, min, max, unit,
                                       std::move(unitName), flags, std::move(valueStrings),
                                       std::move(dependentParameters));
}

} // namespace platform
