/*
 * Thin wrappers over the platform's parameter factories: one fills in the arguments its callers
 * leave out, the other builds a tree and installs its value formatter.
 */
#include "Tonewright/Native/Base/AUParameterExt.hpp"

#include <charconv>

namespace tw {

std::shared_ptr<platform::Parameter> parameterWithIdentifier(std::string identifier, std::string name,
                                                             platform::AUParameterAddress address, float min,
                                                             float max, platform::ParameterUnit unit,
                                                             std::uint32_t flags) {
    return platform::ParameterTree::createParameter(std::move(identifier), std::move(name), address, min, max, unit,
                                                    std::nullopt, flags, {}, {});
}

std::shared_ptr<platform::ParameterTree> treeWithChildren(
    std::vector<std::shared_ptr<platform::ParameterNode>> children) {
    auto tree = platform::ParameterTree::createTree(std::move(children));
    tree->setImplementorStringFromValueCallback(
        [](const platform::Parameter& parameter, std::optional<platform::AUValue> value) {
            // Locale-independent; fits the largest float.
            char text[64];
            // With three fixed decimals 0.5 becomes "0.500". The longest float needs a sign, 39
            // integer digits, a point and three decimals, 44 characters in all.
            const auto result = std::to_chars(text, text + sizeof text, value ? *value : parameter.value(),
                                              std::chars_format::fixed, 3);
            // to_chars writes no terminating zero, so result.ptr marks the end of the text.
            return std::string(text, result.ptr);
        });
    return tree;
}

} // namespace tw
