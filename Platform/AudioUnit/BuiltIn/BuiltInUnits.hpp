#pragma once
// Registration of each family of built-in units, one source file per family;
// BuiltInEffects::registerAll calls them all.

namespace platform {

class ComponentRegistry;

namespace BuiltInEffects {

/// 'hpas', 'lpas', 'hshf', 'lshf' (BuiltInFilters.cpp).
void registerFilterUnits(ComponentRegistry& registry);
/// 'dcmp', 'lmtr' (BuiltInDynamics.cpp).
void registerDynamicsUnits(ComponentRegistry& registry);

} // namespace BuiltInEffects

} // namespace platform
