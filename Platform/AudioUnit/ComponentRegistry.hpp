#pragma once
// The in-process registry of audio-unit classes.
//
// A class is registered under a component description with a name and a version; registering
// again for the same type, subtype and manufacturer replaces the earlier registration (the last
// one wins). Instantiation is synchronous: the unit is made on the caller's thread before the
// call returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"

namespace platform {

class ComponentRegistry {
public:
    /// Makes a unit for the description it is asked for; throws platform::Error when it cannot.
    using Factory = std::function<std::shared_ptr<AudioUnit>(const ComponentDescription& description,
                                                             std::uint32_t options)>;

    struct Registration {
        ComponentDescription description;
        std::string name;
        std::uint32_t version = 0;
        Factory factory;
    };

    /// The process-wide registry.
    static ComponentRegistry& shared();

    ComponentRegistry() = default;
    ComponentRegistry(const ComponentRegistry&) = delete;
    ComponentRegistry& operator=(const ComponentRegistry&) = delete;

    void registerSubclass(Factory factory, const ComponentDescription& description, std::string name,
                          std::uint32_t version);
    /// Registers unit class T, made with AudioUnit::make<T>.
    template <typename T>
    void registerSubclass(const ComponentDescription& description, std::string name, std::uint32_t version) {
        registerSubclass([](const ComponentDescription& made, std::uint32_t options) -> std::shared_ptr<AudioUnit> {
            return AudioUnit::make<T>(made, options);
        }, description, std::move(name), version);
    }

    /// The registrations answering the query (ComponentDescription::matches), in registration
    /// order.
    std::vector<Registration> components(const ComponentDescription& query) const;

    /// A unit of the first registration answering the description, carrying the registration's
    /// name and version. Throws platform::Error (-3000) when nothing answers; the factory's
    /// errors and exceptions reach the caller.
    std::shared_ptr<AudioUnit> instantiate(const ComponentDescription& description, std::uint32_t options) const;

private:
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
};

} // namespace platform
