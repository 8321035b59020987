#pragma once
// Component descriptions with the framework's codes, in-process registration of a node type's
// audio-unit class, instantiation onto the shared engine, and the parameter-tree helpers nodes
// create and find their parameters with.
//
// A node type that wraps an audio unit of the framework's own derives from TWComponent<Node>
// and declares
//     static constexpr platform::ComponentDescription ComponentDescription = ...;
//     using TWAudioUnitType = ...;   // an AudioUnit subclass
// Wrappers of the platform's own units declare the description only (AUComponent).

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace platform {
class AudioUnitNode;
} // namespace platform

/// Descriptions with the framework's manufacturer "TnWr" and flags 2 (sandbox safe), and of the
/// platform's own effects ("appl", flags 0). A subtype given as text must be exactly four bytes
/// (platform::fourCC throws std::invalid_argument otherwise).
struct AudioComponentDescription {
    AudioComponentDescription() = delete;
    static platform::ComponentDescription generator(std::string_view subType);
    static platform::ComponentDescription effect(std::string_view subType);
    static platform::ComponentDescription effect(std::uint32_t subType);
    static platform::ComponentDescription mixer(std::string_view subType);
    static platform::ComponentDescription instrument(std::string_view subType);
    static platform::ComponentDescription make(std::uint32_t type, std::uint32_t subType);
    static platform::ComponentDescription appleEffect(std::uint32_t subType);
};

/// Readable, writable and can-ramp: 0xC2000000.
struct AudioUnitParameterOptions {
    static constexpr std::uint32_t defaultOptions =
        platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable | platform::ParameterFlag::CanRamp;
};

template <typename Node>
concept AUComponent = requires {
    { Node::ComponentDescription } -> std::convertible_to<platform::ComponentDescription>;
};

namespace tw {

/// The type's name without namespace qualification ("TWMoogLadder").
std::string unqualifiedTypeName(const std::type_info& type);

/// Instantiates the description in-process; a unit that comes back is attached to the shared
/// engine (unless attach is false) and then handed to the callback (before this returns). On
/// failure nothing happens.
void _instantiate(const platform::ComponentDescription& description,
                  const std::function<void(std::shared_ptr<platform::AudioUnitNode>)>& callback,
                  bool attach = true);

/// The tree's child with that key when it is a parameter, else null.
std::shared_ptr<platform::Parameter> parameter(const platform::ParameterGroup& tree, std::string_view key);

/// A parameter with the range's bounds as 32-bit floats, no unit name, value strings or
/// dependent parameters; through the tree's factory.
std::shared_ptr<platform::Parameter> createParameter(std::string identifier, std::string name,
                                                     platform::AUParameterAddress address, ClosedRange<double> range,
                                                     platform::ParameterUnit unit, std::uint32_t flags);
/// The same parameter, through the framework's parameter factory.
std::shared_ptr<platform::Parameter> makeParameter(std::string identifier, std::string name,
                                                   platform::AUParameterAddress address, ClosedRange<double> range,
                                                   platform::ParameterUnit unit, std::uint32_t flags);

} // namespace tw

template <typename Node>
struct TWComponent {
    /// Registers Node::TWAudioUnitType under Node's description as "Local <Node>", version
    /// 0xFFFFFFFF. Every node creation registers again.
    static void registerComponent() {
        platform::ComponentRegistry::shared().registerSubclass<typename Node::TWAudioUnitType>(
            Node::ComponentDescription, "Local " + tw::unqualifiedTypeName(typeid(Node)), 0xFFFFFFFFu);
    }
};
