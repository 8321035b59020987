/*
 * Keeps a mutex-guarded list of registrations and makes units from it. Lookups walk the list in
 * order and copy what they find, so the registry's lock is free again before a factory runs. The
 * process-wide instance is filled with the built-in effects before shared() first returns it.
 */
#include "Platform/AudioUnit/ComponentRegistry.hpp"

#include <optional>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

ComponentRegistry& ComponentRegistry::shared() {
    static ComponentRegistry& registry = [] () -> ComponentRegistry& {
        static ComponentRegistry made;
        // Registers through made, since calling shared() here would re-enter the static
        // initialiser that is still running.
        BuiltInEffects::registerAll(made);
        return made;
    }();
    return registry;
}

void ComponentRegistry::registerSubclass(Factory factory, const ComponentDescription& description, std::string name,
                                         std::uint32_t version) {
    std::lock_guard lock(mutex_);
    const auto sameComponent = [&](const Registration& registration) {
        return registration.description.componentType == description.componentType &&
               registration.description.componentSubType == description.componentSubType &&
               registration.description.componentManufacturer == description.componentManufacturer;
    };
    // The new entry goes to the back, so replacing a registration also moves it behind the others
    // when a query with zero fields picks the first match.
    std::erase_if(registrations_, sameComponent);
    registrations_.push_back({description, std::move(name), version, std::move(factory)});
}

std::vector<ComponentRegistry::Registration> ComponentRegistry::components(const ComponentDescription& query) const {
    std::lock_guard lock(mutex_);
    std::vector<Registration> found;
    for (const auto& registration : registrations_) {
        if (registration.description.matches(query)) found.push_back(registration);
    }
    return found;
}

std::shared_ptr<AudioUnit> ComponentRegistry::instantiate(const ComponentDescription& description,
                                                          std::uint32_t options) const {
    std::optional<Registration> chosen;
    {
        std::lock_guard lock(mutex_);
        for (const auto& registration : registrations_) {
            if (registration.description.matches(description)) {
                chosen = registration;
                break;
            }
        }
    }
    if (!chosen || !chosen->factory) throw Error::osStatus(AudioUnitStatus::InvalidComponent);
    // Runs without the registry's lock, so the factory may use the registry itself. It receives
    // the caller's description, zero fields included, not the registered one.
    auto unit = chosen->factory(description, options);
    if (!unit) throw Error::osStatus(AudioUnitStatus::FailedInitialization);
    std::lock_guard lock(unit->mutex_);
    unit->name_ = chosen->name;
    unit->version_ = chosen->version;
    return unit;
}

} // namespace platform
