#pragma once
// Registration of an analysis node's unit class, with the recipe's test seam: while a factory is
// set, building a node of that type registers it in place of the node's own unit class.

#include <string>
#include <typeinfo>
#include <utility>

#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"

template <typename Node>
struct TWAnalysisComponent : TWComponent<Node> {
    /// An empty factory restores the node's own unit class.
    static void setUnitFactoryForTesting(platform::ComponentRegistry::Factory factory) {
        unitFactory() = std::move(factory);
    }

protected:
    /// Registers the unit class (or the test's factory) as "Local <Node>", version 0xFFFFFFFF.
    static void registerUnit() {
        if (const auto& factory = unitFactory()) {
            platform::ComponentRegistry::shared().registerSubclass(
                factory, Node::ComponentDescription, "Local " + tw::unqualifiedTypeName(typeid(Node)), 0xFFFFFFFFu);
        } else {
            TWComponent<Node>::registerComponent();
        }
    }

private:
    static platform::ComponentRegistry::Factory& unitFactory() {
        static platform::ComponentRegistry::Factory factory;
        return factory;
    }
};
