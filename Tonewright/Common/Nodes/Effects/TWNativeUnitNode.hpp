#pragma once
// The effect node recipe's variant for nodes over the older native units (TWAudioUnit): units
// with a property setter per parameter and their own ramp mechanism. A node type is its traits
// (subtype, parameter table, log lines, and send(unit, index, value) calling the unit setter of
// that row) plus its named accessors:
//
//     struct TWKolvexGuitarProcessorTraits { ...; static constexpr std::array<TWNativeUnitParameter, 6> parameters{...}; };
//     class TWKolvexGuitarProcessor : public TWNativeUnitNode<TWKolvexGuitarProcessor, TWKolvexGuitarProcessorAudioUnit> {
//         TW_NATIVE_UNIT_PARAMETER(5, distortion, Distortion)
//     };
//
// Building looks every row's identifier up in the unit's tree, then sends every argument through
// the unit's setters in row order; the node's ramp duration is not sent (the unit starts with its
// own). A setter sends nothing when the value equals the stored one; otherwise, while the unit is
// not set up (before its render resources are allocated) it calls the unit's setter, which puts
// the value in force at once, and once it is set up it writes the tree parameter, which the unit
// ramps over its own rampDuration. The ramp-duration setter writes the unit's rampDuration. The
// node stores what was last set on it; the unit clamps. NaN is refused by every setter and
// initializer argument (the previous value stays, nothing is sent).
//
// The member definitions are in TWNativeUnitNodeImpl.hpp, which each node's source file includes
// to instantiate its node with TW_NATIVE_UNIT_NODE_DEFINITIONS.
//
// Threads: nodes are built and driven on the control thread. The stored values are atomics, so a
// setter may also be called while another thread reads or writes the same row (a filter synth's
// pitch bend from the MIDI or render thread); the unit setters take any thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

/// One row of a native-unit node: the tree identifier it looks up, its default (the node's field
/// default and the initializer's default argument) and the name of the unit setter that takes it
/// before the unit is set up.
struct TWNativeUnitParameter {
    const char* identifier;
    double defaultValue;
    const char* setterName;
};

/// The recipe's outline over a native unit of type Unit (a TWAudioUnit with start, stop,
/// isPlaying and isSetUp): the unit, switch and test seam of TWEffectNodeBase, registered under
/// Node::ComponentDescription. Traits (Node::Traits) give `subType`, `parameters` (a std::array of
/// TWNativeUnitParameter), `logSite` (a tw::EffectLogSite) and `send(Unit&, index, float)`; they
/// may give `constructionRowCount`, the leading rows that building looks up and sends (all by
/// default; the rows after it hold the node's own values until written).
/// Base is the node's class shell: it holds `internalAU_` and offers `registerUnit()` and
/// `instantiateUnit(input, site)` (TWEffectNodeBase for effects; the filter synths have theirs).
template <typename Node, typename Unit, typename Base = TWEffectNodeBase<Node, Unit>>
class TWNativeUnitNode : public Base {
public:
    /// Seconds; the settings' ramp duration at build time. A write reaches the unit's own
    /// rampDuration (NaN is refused).
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double seconds);

    /// Test seam: while set, hears every call the node makes to a unit setter, after it is made.
    using SetterObserver = std::function<void(const Node& node, const char* setterName, float value)>;
    static void setSetterObserverForTesting(SetterObserver observer) { setterObserver() = std::move(observer); }

protected:
    TWNativeUnitNode();

    /// Registers and instantiates the unit (through Base). Returns the unit's tree, or null
    /// (having logged "Parameter Tree Failed") without a unit or tree.
    std::shared_ptr<platform::ParameterTree> instantiate(const std::shared_ptr<TWNode>& input,
                                                         const tw::EffectLogSite& site);
    /// Calls a unit setter through `call` (nothing without a unit) and tells the observer.
    void callSetter(const char* setterName, float value, const std::function<void(Unit&)>& call);

private:
    static SetterObserver& setterObserver() {
        static SetterObserver observer;
        return observer;
    }

    double rampDuration_;
};

/// A native-unit node with the rows of Traits.
template <typename Node, typename Unit, typename Traits, typename Base = TWEffectNodeBase<Node, Unit>>
class TWNativeUnitParameterNode : public TWNativeUnitNode<Node, Unit, Base> {
public:
    static constexpr std::size_t parameterCount = Traits::parameters.size();
    using Values = std::array<double, parameterCount>;
    static constexpr platform::ComponentDescription ComponentDescription =
        tw::effectComponentDescription(Traits::subType);

    static constexpr Values defaults() {
        Values values{};
        for (std::size_t i = 0; i < parameterCount; ++i) values[i] = Traits::parameters[i].defaultValue;
        return values;
    }

    /// The value last set on that row.
    double value(std::size_t index) const { return values_[index].load(std::memory_order_relaxed); }
    /// The setter rule (see the top of this file).
    void setValue(std::size_t index, double value);
    /// The tree parameter of that row; null without a unit or tree.
    const std::shared_ptr<platform::Parameter>& parameter(std::size_t index) const { return parameters_[index]; }

protected:
    TWNativeUnitParameterNode() {
        for (std::size_t i = 0; i < parameterCount; ++i) {
            values_[i].store(Traits::parameters[i].defaultValue, std::memory_order_relaxed);
        }
    }

    /// The variant's designated initializer on a node made by the caller: arguments in row order
    /// (NaN keeps the default).
    static std::shared_ptr<Node> build(std::shared_ptr<Node> node, const std::shared_ptr<TWNode>& input,
                                       const Values& arguments);
    /// Calls the unit setter of that row.
    void send(std::size_t index, double value);

private:
    std::array<std::shared_ptr<platform::Parameter>, parameterCount> parameters_{};
    std::array<std::atomic<double>, parameterCount> values_;
};

/// Inside a node class: the accessors of the row at that index (name(), setName(value),
/// nameParameter()).
#define TW_NATIVE_UNIT_PARAMETER(index, name, Name)                                               \
    double name() const { return this->value(index); }                                           \
    void set##Name(double newValue) { this->setValue(index, newValue); }                         \
    const std::shared_ptr<platform::Parameter>& name##Parameter() const { return this->parameter(index); }
