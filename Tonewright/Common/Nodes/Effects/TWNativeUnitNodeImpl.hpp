#pragma once
// Member definitions of the native-unit variant of the effect node recipe (TWNativeUnitNode.hpp).
// Only a node's own source file includes this, with its unit's header, and instantiates its
// node there.

#include <cmath>
#include <limits>

#include "Platform/Audio/RenderThread.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNode.hpp"

namespace tw {

/// To single precision for a unit; doubles beyond the float range saturate instead of
/// overflowing (NaN never gets here: the setters refuse it).
inline float nativeUnitFloat(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(value > largest ? largest : (value < -largest ? -largest : value));
}

/// The rows a build looks up and sends: Traits::constructionRowCount, else every row.
template <typename Traits>
constexpr std::size_t nativeUnitConstructionRowCount() {
    if constexpr (requires { Traits::constructionRowCount; }) {
        static_assert(Traits::constructionRowCount <= Traits::parameters.size());
        return Traits::constructionRowCount;
    } else {
        return Traits::parameters.size();
    }
}

} // namespace tw

// MARK: TWNativeUnitNode

template <typename Node, typename Unit, typename Base>
TWNativeUnitNode<Node, Unit, Base>::TWNativeUnitNode() : rampDuration_(TWSettings::rampDuration()) {}

template <typename Node, typename Unit, typename Base>
void TWNativeUnitNode<Node, Unit, Base>::setRampDuration(double seconds) {
    if (std::isnan(seconds)) return;
    if (this->internalAU_) this->internalAU_->setRampDuration(seconds);
    rampDuration_ = seconds;
}

template <typename Node, typename Unit, typename Base>
std::shared_ptr<platform::ParameterTree>
TWNativeUnitNode<Node, Unit, Base>::instantiate(const std::shared_ptr<TWNode>& input, const tw::EffectLogSite& site) {
    this->registerUnit();
    this->instantiateUnit(input, site);
    auto tree = this->internalAU_ ? this->internalAU_->parameterTree() : nullptr;
    if (!tree) {
        TWLog("Parameter Tree Failed",
              TWLogOptions{.file = site.file, .function = site.function, .line = site.treeFailedLine});
    }
    return tree;
}

template <typename Node, typename Unit, typename Base>
void TWNativeUnitNode<Node, Unit, Base>::callSetter(const char* setterName, float value,
                                                    const std::function<void(Unit&)>& call) {
    if (!this->internalAU_) return;
    call(*this->internalAU_);
    if (const auto& observer = setterObserver()) observer(static_cast<const Node&>(*this), setterName, value);
}

// MARK: TWNativeUnitParameterNode

template <typename Node, typename Unit, typename Traits, typename Base>
std::shared_ptr<Node> TWNativeUnitParameterNode<Node, Unit, Traits, Base>::build(std::shared_ptr<Node> node,
                                                                                 const std::shared_ptr<TWNode>& input,
                                                                                 const Values& arguments) {
    TWNativeUnitParameterNode& self = *node;
    for (std::size_t i = 0; i < parameterCount; ++i) {
        if (!std::isnan(arguments[i])) self.values_[i].store(arguments[i], std::memory_order_relaxed);
    }
    const auto tree = self.instantiate(input, Traits::logSite);
    if (!tree) return node;
    constexpr std::size_t sent = tw::nativeUnitConstructionRowCount<Traits>();
    for (std::size_t i = 0; i < sent; ++i) {
        self.parameters_[i] = tw::parameter(*tree, Traits::parameters[i].identifier);
    }
    for (std::size_t i = 0; i < sent; ++i) self.send(i, self.value(i));
    return node;
}

template <typename Node, typename Unit, typename Traits, typename Base>
void TWNativeUnitParameterNode<Node, Unit, Traits, Base>::send(std::size_t index, double value) {
    const float v = tw::nativeUnitFloat(value);
    this->callSetter(Traits::parameters[index].setterName, v, [index, v](Unit& unit) { Traits::send(unit, index, v); });
}

template <typename Node, typename Unit, typename Traits, typename Base>
void TWNativeUnitParameterNode<Node, Unit, Traits, Base>::setValue(std::size_t index, double value) {
    if (index >= parameterCount || std::isnan(value)) return;
    if (value != values_[index].load(std::memory_order_relaxed) && this->internalAU_) {
        if (this->internalAU_->isSetUp()) {
            // A rendering thread schedules the value as the tree's observer does, past the tree's lock.
            if (parameters_[index] && platform::isRenderThread()) {
                this->internalAU_->scheduleParameterValue(parameters_[index]->address(), tw::nativeUnitFloat(value));
            } else if (parameters_[index]) {
                parameters_[index]->setValue(tw::nativeUnitFloat(value));
            }
        } else {
            send(index, value);
        }
    }
    values_[index].store(value, std::memory_order_relaxed);
}

/// In a node's source file: the instantiation of its node templates. The node is `Node`, its
/// traits `Node##Traits`, its unit `Node##AudioUnit`.
#define TW_NATIVE_UNIT_NODE_DEFINITIONS(Node)                                                   \
    template class TWNativeUnitNode<Node, Node##AudioUnit>;                                     \
    template class TWNativeUnitParameterNode<Node, Node##AudioUnit, Node##Traits>;
