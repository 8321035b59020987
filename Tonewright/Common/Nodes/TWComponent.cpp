/*
 * Builds the descriptions that identify audio units, instantiates units from them, and looks up or
 * creates their parameters. A node passes a description to the instantiation helper, which can
 * attach the new unit to the shared engine before handing it to the caller's closure; the caller
 * then fetches parameters by key from the unit's tree. A separate helper turns C++ type
 * information into a short readable class name.
 */
#include "Tonewright/Common/Nodes/TWComponent.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"

using platform::ComponentDescription;

namespace {

constexpr std::uint32_t kManufacturer = platform::fourCC("TnWr");

// The named builders below, apart from appleEffect, come through here, so manufacturer and flags
// are the same for each and only type and subtype vary.
ComponentDescription framework(std::uint32_t type, std::uint32_t subType) {
    return {.componentType = type, .componentSubType = subType, .componentManufacturer = kManufacturer,
            .componentFlags = platform::ComponentFlag::SandboxSafe, .componentFlagsMask = 0};
}

} // namespace

ComponentDescription AudioComponentDescription::generator(std::string_view subType) {
    return framework(platform::ComponentType::Generator, platform::fourCC(subType));
}

ComponentDescription AudioComponentDescription::effect(std::string_view subType) {
    return framework(platform::ComponentType::Effect, platform::fourCC(subType));
}

ComponentDescription AudioComponentDescription::effect(std::uint32_t subType) {
    return framework(platform::ComponentType::Effect, subType);
}

ComponentDescription AudioComponentDescription::mixer(std::string_view subType) {
    return framework(platform::ComponentType::Mixer, platform::fourCC(subType));
}

ComponentDescription AudioComponentDescription::instrument(std::string_view subType) {
    return framework(platform::ComponentType::MusicDevice, platform::fourCC(subType));
}

ComponentDescription AudioComponentDescription::make(std::uint32_t type, std::uint32_t subType) {
    return framework(type, subType);
}

// Describes effects supplied by the system: they carry the manufacturer code "appl" and no flags,
// so framework() cannot be used.
ComponentDescription AudioComponentDescription::appleEffect(std::uint32_t subType) {
    return {.componentType = platform::ComponentType::Effect, .componentSubType = subType,
            .componentManufacturer = platform::fourCC("appl"), .componentFlags = 0, .componentFlagsMask = 0};
}

std::string tw::unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    // The returned text is allocated with malloc, so it is copied into the string and then
    // released with free, which also accepts the null pointer of a failed call. On failure the
    // mangled name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    // Drop the qualification of the outermost name, leaving template arguments alone.
    std::size_t depth = 0;
    // Moves past each "::" found outside angle brackets, so the last one wins: "a::b::C" sets it
    // to 3, then 6, leaving "C". In "a::Box<std::string>" the inner "::" is at depth 1 and is
    // skipped, which leaves "Box<std::string>".
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>') --depth;
        else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

void tw::_instantiate(const ComponentDescription& description,
                      const std::function<void(std::shared_ptr<platform::AudioUnitNode>)>& callback,
                      bool attach) {
    // The closure captures the arguments by reference, so they must still be alive when it runs.
    // The error is dropped: on failure the callback is not called, and a caller notices only that
    // nothing was delivered.
    platform::AudioUnitNode::instantiate(
        description, 0, [&](std::shared_ptr<platform::AudioUnitNode> node, std::optional<platform::Error>) {
            if (!node) return;
            // Attached first, so the callback receives a node that is already part of the engine.
            // With attach false, connecting it is left to the caller.
            if (attach) TWManager::engine()->attach(node);
            if (callback) callback(std::move(node));
        });
}

std::shared_ptr<platform::Parameter> tw::parameter(const platform::ParameterGroup& tree, std::string_view key) {
    // Null when the value under the key is not a parameter, so callers must check the result.
    return std::dynamic_pointer_cast<platform::Parameter>(tree.valueForKey(key));
}

std::shared_ptr<platform::Parameter> tw::createParameter(std::string identifier, std::string name,
                                                         platform::AUParameterAddress address,
                                                         ClosedRange<double> range, platform::ParameterUnit unit,
                                                         std::uint32_t flags) {
    // The bounds are narrowed from double to float, so a limit such as 0.1 becomes the nearest
    // float and may differ slightly from the caller's value.
    return platform::ParameterTree::createParameter(std::move(identifier), std::move(name), address,
                                                    static_cast<float>(range.lowerBound),
                                                    static_cast<float>(range.upperBound), unit, std::nullopt, flags,
                                                    {}, {});
}

std::shared_ptr<platform::Parameter> tw::makeParameter(std::string identifier, std::string name,
                                                       platform::AUParameterAddress address, ClosedRange<double> range,
                                                       platform::ParameterUnit unit, std::uint32_t flags) {
    // Takes the same arguments as createParameter but goes through the helper for native units and
    // not through the parameter tree.
    return tw::parameterWithIdentifier(std::move(identifier), std::move(name), address,
                                       static_cast<float>(range.lowerBound), static_cast<float>(range.upperBound),
                                       unit, flags);
}
