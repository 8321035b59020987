#pragma once
// The set-up of a node that drives an audio unit of the framework's own (a TWComponent with its
// TWAudioUnitType): registers the unit class, instantiates it in-process without attaching it to
// the engine, hands it to the node, and finds the node's tree parameters.

#include <cstddef>
#include <memory>
#include <optional>
#include <source_location>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace tw {

/// The unit comes to the node as its audio unit, its graph node and its internal unit; then
/// parameters[i] is the unit tree's parameter named identifiers[i] (null where there is none).
/// Returns the unit, or null when it has no parameter tree ("Parameter Tree Failed" is logged,
/// at the caller's place).
template <typename Node, std::size_t Count>
std::shared_ptr<typename Node::TWAudioUnitType> setUpOwnUnit(
    Node& node, const char* const (&identifiers)[Count], std::shared_ptr<platform::Parameter> (&parameters)[Count],
    const std::source_location where = std::source_location::current()) {
    Node::registerComponent();
    const std::weak_ptr<TWOutput> weakSelf = node.weak_from_this();
    platform::AudioUnitNode::instantiate(
        Node::ComponentDescription, 0,
        [weakSelf, where](std::shared_ptr<platform::AudioUnitNode> unitNode, std::optional<platform::Error>) {
            auto self = std::dynamic_pointer_cast<Node>(weakSelf.lock());
            if (!self) {
                TWLog<const char*>("Error: self is nil", where);
                return;
            }
            if (!unitNode) return;
            self->setAvAudioUnit(unitNode);
            self->setAvAudioNode(unitNode);
            self->setInternalAU(std::dynamic_pointer_cast<typename Node::TWAudioUnitType>(unitNode->auAudioUnit()));
        });

    std::shared_ptr<typename Node::TWAudioUnitType> unit = node.internalAU();
    const std::shared_ptr<platform::ParameterTree> tree = unit ? unit->parameterTree() : nullptr;
    if (!tree) {
        TWLog<const char*>("Parameter Tree Failed", where);
        return nullptr;
    }
    for (std::size_t address = 0; address < Count; ++address) {
        parameters[address] = tw::parameter(*tree, identifiers[address]);
    }
    return unit;
}

} // namespace tw
