#pragma once
// The effect node recipe: a node over TWNode that registers and instantiates its own audio unit
// in-process, and the audio unit over TWAudioUnitBase that owns one kernel from a
// create<Name>DSP factory. A node type is its traits (subtype, kernel factory, parameter table,
// initializer name and log lines) plus its named accessors:
//
//     struct TWToneFilterTraits { ...; static constexpr std::array<TWEffectParameter, 1> parameters{...}; };
//     class TWToneFilterAudioUnit : public TWEffectAudioUnit<TWToneFilterTraits> { ... };
//     class TWToneFilter : public TWEffectNode<TWToneFilter, TWToneFilterAudioUnit> {
//         TW_EFFECT_PARAMETER(0, halfPowerPoint, HalfPowerPoint)
//     };
//
// Tree parameter n has address n; the ramp duration's address is the parameter count. The node
// stores what was last set on it; the kernel clamps and ramps. A setter sends nothing when the
// value equals the stored one; otherwise it writes the tree parameter (ramped) while the unit is
// set up, or sends the value at once by address while it is not. NaN is refused by every setter
// and initializer argument (the previous value stays, nothing is sent).
//
// The member definitions are in TWEffectNodeImpl.hpp, which each node's source file includes to
// instantiate its own node and unit with TW_EFFECT_NODE_DEFINITIONS.
//
// Threads: nodes are built on the control thread. Setters also run on a rendering thread (the
// software LFOs): there a set-up unit's value goes to the kernel by address, past the tree's
// lock, and the stored values are read and written as relaxed atomics.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"

class TWDSPBase;

/// One tree parameter of an effect: its place in the table is its address. The default is at
/// once the node's default argument, its default static, the tree's initial value and the
/// kernel's starting value; minimum … maximum is the tree's and the range static's.
struct TWEffectParameter {
    const char* identifier;
    const char* displayName;
    double minimum;
    double maximum;
    platform::ParameterUnit unit;
    double defaultValue;
};

namespace tw {

/// 'aufx', the subtype, manufacturer "TnWr", flags 2 (sandbox safe), mask 0.
constexpr platform::ComponentDescription effectComponentDescription(std::uint32_t subType) {
    return {.componentType = platform::ComponentType::Effect, .componentSubType = subType,
            .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
            .componentFlagsMask = 0};
}

/// Where a node's two failure lines are logged: the node's source file, its initializer's name
/// and the lines of "Parameter Tree Failed" and "Error: self is nil".
struct EffectLogSite {
    const char* file;
    const char* function;
    int treeFailedLine;
    int selfNilLine;
};

} // namespace tw

/// The audio unit of an effect node. Traits give `subType`, `createDSP(channelCount, sampleRate)`
/// and `parameters` (a std::array of TWEffectParameter). The tree holds the table's parameters
/// in address order and starts at their defaults (sent to the kernel as ramped changes). Base is
/// TWAudioUnitBase or a subclass of it (the generators' TWGeneratorAudioUnitBase).
template <typename Traits, typename Base = TWAudioUnitBase>
class TWEffectAudioUnit : public Base {
public:
    using TraitsType = Traits;
    static constexpr std::size_t parameterCount = Traits::parameters.size();

    using Base::Base;

    TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount) override;
    bool canProcessInPlace() const override { return true; }

    /// Seconds, as the node last set it; 0 until then. Nothing reads it back from the kernel.
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double seconds) { rampDuration_ = seconds; }

protected:
    void initializeUnit() override;

private:
    double rampDuration_ = 0.0;
};

/// What every node of the recipe and its generator variant holds: its unit of type Unit, the
/// on/off switch over it, the unit's registration and instantiation, and the test seam.
template <typename Node, typename Unit>
class TWRecipeUnitHolder : public TWToggleable {
public:
    /// Null when instantiation did not deliver a unit of this class.
    const std::shared_ptr<Unit>& internalAU() const { return internalAU_; }

    /// The unit's playing state; false without a unit.
    bool isStarted() const override { return internalAU_ && internalAU_->isPlaying(); }
    /// Without a unit these do nothing.
    void start() override {
        if (internalAU_) internalAU_->start();
    }
    void stop() override {
        if (internalAU_) internalAU_->stop();
    }

    /// Test seam: while set, building a node registers this factory (under the node's
    /// description, name and version) in place of Unit. An empty factory restores Unit.
    static void setUnitFactoryForTesting(platform::ComponentRegistry::Factory factory) {
        unitFactory() = std::move(factory);
    }

protected:
    TWRecipeUnitHolder() = default;

    /// Registers the unit class (or the test seam's factory) under Node::ComponentDescription as
    /// "Local <Node>", version 0xFFFFFFFF.
    static void registerUnit() {
        if (const auto& factory = unitFactory()) {
            platform::ComponentRegistry::shared().registerSubclass(
                factory, Node::ComponentDescription, "Local " + tw::unqualifiedTypeName(typeid(Node)), 0xFFFFFFFFu);
        } else {
            TWComponent<Node>::registerComponent();
        }
    }
    /// Instantiates the unit, attached to the shared engine when `attach` is set; the completion
    /// holds the node weakly, takes the unit (keeping it only when it is a Unit) and then calls
    /// `completed(node)` with the node's shared pointer. Defined in TWEffectNodeImpl.hpp.
    template <typename Completion>
    void instantiate(const tw::EffectLogSite& site, bool attach, Completion completed);

    std::shared_ptr<Unit> internalAU_;

private:
    static platform::ComponentRegistry::Factory& unitFactory() {
        static platform::ComponentRegistry::Factory factory;
        return factory;
    }
};

/// What the recipe's effects share: the unit holder (registered under Node::ComponentDescription,
/// this one unless the node declares its own) and the input connection.
template <typename Node, typename Unit>
class TWEffectNodeBase : public TWNode, public TWInput, public TWRecipeUnitHolder<Node, Unit>, public TWComponent<Node> {
public:
    using TWAudioUnitType = Unit;
    static constexpr platform::ComponentDescription ComponentDescription =
        tw::effectComponentDescription(Unit::TraitsType::subType);

    /// Renders on for `seconds`, then stops as stop() does; start() or stop() cancels it.
    void stopAfter(double seconds);

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

protected:
    TWEffectNodeBase() = default;

    /// Instantiates the unit; the completion takes it (and keeps it only when it is a Unit) and
    /// connects the input, if any, at the node's next input. The node is attached to the engine
    /// only by that connection.
    void instantiateUnit(const std::shared_ptr<TWNode>& input, const tw::EffectLogSite& site);
};

/// A node of the recipe with parameters. Traits also give `logSite` (a tw::EffectLogSite), and may
/// give `sentValue(address, value)`, the float the unit receives for a stored value (a plain
/// conversion without it), and `rampsInitialValues` (true: build sends the arguments as ramped
/// changes instead of at once). Base is the node's class shell: it holds `internalAU_` and offers
/// `registerUnit()` and `instantiateUnit(input, site)` (TWEffectNodeBase for effects; the
/// generators have theirs).
template <typename Node, typename Unit, typename Base = TWEffectNodeBase<Node, Unit>>
class TWEffectNode : public Base {
public:
    using Traits = typename Unit::TraitsType;
    static constexpr std::size_t parameterCount = Traits::parameters.size();
    static constexpr std::uint64_t rampDurationAddress = parameterCount;
    using Values = std::array<double, parameterCount>;

    /// The table's defaults, in address order.
    static constexpr Values defaults() {
        Values values{};
        for (std::size_t i = 0; i < parameterCount; ++i) values[i] = Traits::parameters[i].defaultValue;
        return values;
    }

    /// The value last set at that address.
    double value(std::size_t address) const {
        return std::atomic_ref<double>(const_cast<double&>(values_[address])).load(std::memory_order_relaxed);
    }
    /// The setter rule (see the top of this file).
    void setValue(std::size_t address, double value);
    /// The tree parameter at that address; null without a unit or tree.
    const std::shared_ptr<platform::Parameter>& parameter(std::size_t address) const { return parameters_[address]; }
    /// Every value to the kernel without a ramp: where it stands from the next frame on, not a
    /// glide from where the kernel was. Not while it renders.
    void settleParameters();

    /// Seconds; the settings' ramp duration at build time. A write always reaches the kernel's
    /// ramp-duration address (NaN is refused).
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double seconds);

protected:
    TWEffectNode();

    /// The recipe's designated initializer on a node made by the caller: arguments in address
    /// order (NaN keeps the default). Registers and instantiates the unit, connects the input (if
    /// any) to bus 0 and sends the arguments to the kernel at once; without a unit or tree it logs
    /// "Parameter Tree Failed" and returns the node all the same.
    static std::shared_ptr<Node> build(std::shared_ptr<Node> node, const std::shared_ptr<TWNode>& input,
                                       const Values& arguments);

private:
    static float sentValue(std::size_t address, double value) {
        if constexpr (requires { Traits::sentValue(address, value); }) {
            return Traits::sentValue(address, value);
        } else {
            return static_cast<float>(value);
        }
    }

    std::array<std::shared_ptr<platform::Parameter>, parameterCount> parameters_{};
    double rampDuration_;
    Values values_;
};

/// Inside a node class: the default and range statics and the accessors of the parameter at
/// that address (name(), setName(value), nameParameter()).
#define TW_EFFECT_PARAMETER(address, name, Name)                                                           \
    static constexpr double default##Name = Traits::parameters[address].defaultValue;                       \
    static constexpr tw::ClosedRange<double> name##Range{Traits::parameters[address].minimum,               \
                                                     Traits::parameters[address].maximum};                  \
    double name() const { return this->value(address); }                                                    \
    void set##Name(double newValue) { this->setValue(address, newValue); }                                  \
    const std::shared_ptr<platform::Parameter>& name##Parameter() const { return this->parameter(address); }

/// Declares an effect's traits record and its unit class.
#define TW_EFFECT_UNIT(Unit, TraitsRecord)                                 \
    class Unit : public TWEffectAudioUnit<TraitsRecord> {                  \
    public:                                                                \
        using TWEffectAudioUnit<TraitsRecord>::TWEffectAudioUnit;          \
    };
