/*
 * Carries values from a node's arguments to its kernel. build stores the arguments, registers and
 * instantiates the unit, binds the tree's parameters and sends the stored values. The completion
 * of the instantiation fills internalAU_, and build reads it as soon as instantiateUnit returns,
 * so the tree is bound only if the completion has run by then. Later changes go through setValue,
 * which chooses between the tree, a ramped send and an immediate one. Values stay doubles on the
 * node and become floats only when sent.
 */
#pragma once
// Member definitions of the effect node recipe (TWEffectNode.hpp). Only a node's own source file
// includes this, and instantiates its node and unit there.

#include <atomic>
#include <cmath>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"

// MARK: TWEffectAudioUnit

template <typename Traits, typename Base>
TWDSPBase* TWEffectAudioUnit<Traits, Base>::initDSP(double sampleRate, std::uint32_t channelCount) {
    // The sample rate comes first in this signature but second in the factory's. Swapped arguments
    // would still convert implicitly and compile.
    return Traits::createDSP(static_cast<int>(channelCount), sampleRate);
}

// Builds the tree from the traits table, using each row's index as its address, then writes the
// defaults through it.
template <typename Traits, typename Base>
void TWEffectAudioUnit<Traits, Base>::initializeUnit() {
    Base::initializeUnit();
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    // Keeps typed pointers for the second loop, since the children are moved into the tree.
    std::vector<std::shared_ptr<platform::Parameter>> parameters;
    children.reserve(parameterCount);
    for (std::size_t address = 0; address < parameterCount; ++address) {
        const TWEffectParameter& p = Traits::parameters[address];
        auto parameter = tw::createParameter(p.identifier, p.displayName, address, {p.minimum, p.maximum}, p.unit,
                                             AudioUnitParameterOptions::defaultOptions);
        // The copy has to come before the move on the next line, which leaves this pointer null.
        parameters.push_back(parameter);
        children.push_back(std::move(parameter));
    }
    this->setParameterTree(tw::treeWithChildren(std::move(children)));
    // Runs after the tree has been handed to the unit, so each default is written as a change on
    // the unit's own tree.
    for (std::size_t address = 0; address < parameterCount; ++address) {
        parameters[address]->setValue(static_cast<float>(Traits::parameters[address].defaultValue));
    }
}

// MARK: TWRecipeUnitHolder

template <typename Node, typename Unit>
template <typename Completion>
void TWRecipeUnitHolder<Node, Unit>::instantiate(const tw::EffectLogSite& site, bool attach, Completion completed) {
    // shared_from_this needs a node that a shared_ptr already owns, so this cannot be called from
    // a constructor. The weak pointer keeps a pending instantiation from prolonging the node's
    // life.
    std::weak_ptr<Node> weakSelf = std::dynamic_pointer_cast<Node>(static_cast<Node*>(this)->shared_from_this());
    // The completion copies the weak pointer and the callback but refers to the log site, which
    // must therefore outlive it; build passes the static one of the traits.
    tw::_instantiate(
        Node::ComponentDescription,
        [weakSelf, &site, completed](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            // The locked pointer keeps the node alive until the callback ends. If the node is
            // already gone, the unit is not taken and the completed step is skipped.
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil",
                      TWLogOptions{.file = site.file, .function = site.function, .line = site.selfNilLine});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // The cast gives null when the registered factory produced another class, and the node
            // then behaves as one without a unit. It is set before the completed step, which may
            // use it.
            self->internalAU_ = std::dynamic_pointer_cast<Unit>(avAudioUnit->auAudioUnit());
            completed(self);
        },
        attach);
}

// MARK: TWEffectNodeBase

template <typename Node, typename Unit>
void TWEffectNodeBase<Node, Unit>::stopAfter(double seconds) {
    if (this->internalAU_) this->internalAU_->stopAfter(seconds);
}

template <typename Node, typename Unit>
void TWEffectNodeBase<Node, Unit>::instantiateUnit(const std::shared_ptr<TWNode>& input,
                                                   const tw::EffectLogSite& site) {
    // Capturing the shared pointer by value keeps the input alive until the completion has run.
    this->instantiate(site, false, [input](const std::shared_ptr<Node>& self) {
        if (input) {
            const std::shared_ptr<TWInput> destination = self;
            input->connect(destination, self->nextInput().bus());
        }
        // A node that hands its unit a construction value does it here, before any value is sent.
        if constexpr (requires { self->unitInstantiated(); }) self->unitInstantiated();
    });
}

// MARK: TWEffectNode

template <typename Node, typename Unit, typename Base>
TWEffectNode<Node, Unit, Base>::TWEffectNode() : rampDuration_(TWSettings::rampDuration()), values_(defaults()) {}

template <typename Node, typename Unit, typename Base>
std::shared_ptr<Node> TWEffectNode<Node, Unit, Base>::build(std::shared_ptr<Node> node, const std::shared_ptr<TWNode>& input,
                                                      const Values& arguments) {
    TWEffectNode& self = *node;
    for (std::size_t i = 0; i < parameterCount; ++i) {
        // The constructor has already filled in the defaults, so skipping a NaN keeps them: NaN
        // for a row whose default is 60 leaves 60. These writes are not atomic, so no other thread
        // may use the node yet.
        if (!std::isnan(arguments[i])) self.values_[i] = arguments[i];
    }
    // Registration comes first because instantiation asks for the unit by its component
    // description.
    TWEffectNode::registerUnit();
    self.instantiateUnit(input, Traits::logSite);

    const auto tree = self.internalAU_ ? self.internalAU_->parameterTree() : nullptr;
    // Returning here leaves the parameter pointers null and sends nothing, yet the getters still
    // report the arguments stored above.
    if (!tree) {
        TWLog("Parameter Tree Failed", TWLogOptions{.file = Traits::logSite.file,
                                                    .function = Traits::logSite.function,
                                                    .line = Traits::logSite.treeFailedLine});
        return node;
    }
    for (std::size_t i = 0; i < parameterCount; ++i) {
        // The lookup is by identifier while setters use the index; the two agree because the unit
        // created row i at address i.
        self.parameters_[i] = tw::parameter(*tree, Traits::parameters[i].identifier);
    }
    for (std::size_t i = 0; i < parameterCount; ++i) {
        if (!self.internalAU_) break;
        // Members whose traits ask for it send their arguments as ramped changes.
        if constexpr (requires { requires Traits::rampsInitialValues; }) {
            self.internalAU_->setParameterWithAddress(i, sentValue(i, self.values_[i]));
        } else {
            // Every row is sent, even one left at its default. Without a ramp, a row with default
            // 60 built with 100 starts at 100 and does not glide there.
            self.internalAU_->setParameterImmediatelyWithAddress(i, sentValue(i, self.values_[i]));
        }
    }
    return node;
}

template <typename Node, typename Unit, typename Base>
void TWEffectNode<Node, Unit, Base>::setValue(std::size_t address, double value) {
    // NaN compares unequal to everything, so without this check it would pass the change test
    // below and be sent.
    if (address >= parameterCount || std::isnan(value)) return;
    std::atomic_ref<double> stored(values_[address]);
    // The comparison is with the value last set on the node, not with what the kernel has reached
    // or clamped it to.
    if (value != stored.load(std::memory_order_relaxed) && this->internalAU_) {
        if (this->internalAU_->isSetUp()) {
            // A rendering thread takes the tree observer's own (ramped) path to the kernel, which
            // neither locks nor allocates.
            if (parameters_[address] && platform::isRenderThread()) {
                this->internalAU_->setParameterWithAddress(address, sentValue(address, value));
            } else if (parameters_[address]) {
                parameters_[address]->setValue(sentValue(address, value));
            }
        } else {
            // Before set-up no ramp is wanted, so the value takes effect at once.
            this->internalAU_->setParameterImmediatelyWithAddress(address, sentValue(address, value));
        }
    }
    // Stored unclamped, and also when there is no unit, so the getter returns what the caller
    // passed.
    stored.store(value, std::memory_order_relaxed);
}

template <typename Node, typename Unit, typename Base>
void TWEffectNode<Node, Unit, Base>::settleParameters() {
    if (!this->internalAU_) return;
    // Unlike setValue, this sends rows that have not changed: a stored value may already be the
    // target while the kernel is still ramping towards it.
    for (std::size_t address = 0; address < parameterCount; ++address)
        this->internalAU_->setParameterImmediatelyWithAddress(address, static_cast<float>(value(address)));
}

template <typename Node, typename Unit, typename Base>
void TWEffectNode<Node, Unit, Base>::setRampDuration(double seconds) {
    if (std::isnan(seconds)) return;
    if (this->internalAU_) {
        // This address lies one past the last row and has no tree parameter, so the value goes by
        // address.
        this->internalAU_->setParameterWithAddress(rampDurationAddress, static_cast<float>(seconds));
        this->internalAU_->setRampDuration(seconds);
    }
    // A plain double, unlike the rows with their atomic access, so this setter belongs on the
    // control thread.
    rampDuration_ = seconds;
}

/// In a node's source file: its traits' kernel factory (over the create<Name>DSP function given)
/// and the instantiation of its unit and node. The node is `Node`, its traits `Node##Traits`, its
/// unit `Node##AudioUnit`.
#define TW_EFFECT_NODE_DEFINITIONS(Node, createDSPFunction)                          \
    TWDSPBase* Node##Traits::createDSP(int channelCount, double sampleRate) {         \
        return createDSPFunction(channelCount, sampleRate);                           \
    }                                                                                 \
    template class TWEffectAudioUnit<Node##Traits>;                                   \
    template class TWEffectNodeBase<Node, Node##AudioUnit>;                           \
    template class TWEffectNode<Node, Node##AudioUnit>;
