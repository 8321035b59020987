#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace tw {

std::shared_ptr<platform::Parameter> parameterWithIdentifier(std::string identifier, std::string name,
                                                             platform::AUParameterAddress address, float min,
                                                             float max, platform::ParameterUnit unit,
                                                             std::uint32_t flags) {
    return platform::ParameterTree::createParameter(std::move(identifier), std::move(name), address, min, max, unit,
                                                    std::nullopt, flags, {}, {});
}

} // namespace tw
