#pragma once
// The generator node recipe: the effect node recipe (TWEffectNode.hpp) for sound sources. A
// member is its traits (subtype, kernel factory, parameter table, log site and how its wave
// tables are handed over) plus its named accessors:
//
//     struct TWOscillatorTraits { ...; static constexpr TWTableHandOver tables = TWTableHandOver::one; };
//     TW_GENERATOR_UNIT(TWOscillatorAudioUnit, TWOscillatorTraits)
//     class TWOscillator : public TWGeneratorNode<TWOscillator, TWOscillatorAudioUnit> {
//         TW_EFFECT_PARAMETER(0, frequency, Frequency)
//     };
//
// The unit is a TWEffectAudioUnit on TWGeneratorAudioUnitBase (no input bus). The node is
// 'augn' / subtype / 'TnWr', registers its unit as "Local <Node>" at every build, has no input
// and is attached to the shared engine by the instantiation, whose completion hands the unit the
// node's tables before anything else is sent. The setter rule, the NaN rule and the ramp
// duration (address = parameter count) are the effect recipe's; the class ranges and defaults
// are published, never used to clamp.
//
// Table hand-over: `one` sends setupWaveform with the first table's point count, then every
// point; `four` sends setupIndividualWaveform and the points of each table with its number;
// `none` sends nothing. A table of more than 2^24 points (what the kernels' phase addresses) or
// with a value that is not finite is refused whole (logged): the unit gets nothing of it.
//
// The member definitions are in TWGeneratorNodeImpl.hpp, which each member's source file
// includes to instantiate its node and unit with TW_GENERATOR_NODE_DEFINITIONS.
//
// Threads: as the effect recipe.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

class TWTable;

enum class TWTableHandOver { none, one, four };

namespace tw {

/// 'augn', the subtype, manufacturer "TnWr", flags 2 (sandbox safe), mask 0.
constexpr platform::ComponentDescription generatorComponentDescription(std::uint32_t subType) {
    return {.componentType = platform::ComponentType::Generator, .componentSubType = subType,
            .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
            .componentFlagsMask = 0};
}

/// The largest table the hand-over passes on.
inline constexpr std::int64_t maximumWaveTableCount = std::int64_t{1} << 24;

} // namespace tw

/// The unit of a generator node: the effect recipe's unit on the generator base.
template <typename Traits>
using TWGeneratorAudioUnit = TWEffectAudioUnit<Traits, TWGeneratorAudioUnitBase>;

/// The class shell of a generator node: the recipe's unit holder, the node's tables and the
/// unit's instantiation.
template <typename Node, typename Unit>
class TWGeneratorNodeShell : public TWNode, public TWRecipeUnitHolder<Node, Unit>, public TWComponent<Node> {
public:
    using TWAudioUnitType = Unit;
    using Tables = std::vector<std::shared_ptr<TWTable>>;
    static constexpr platform::ComponentDescription ComponentDescription =
        tw::generatorComponentDescription(Unit::TraitsType::subType);

protected:
    TWGeneratorNodeShell() = default;

    /// Instantiates the unit onto the shared engine; the completion takes it (and keeps it only
    /// when it is a Unit) and hands it the tables. A generator has no input: `input` is not used.
    void instantiateUnit(const std::shared_ptr<TWNode>& input, const tw::EffectLogSite& site);

    /// The tables given at construction, kept for the node's life.
    Tables tables_;

private:
    void handOverTables();
};

/// A generator node with the parameters of its unit's traits.
template <typename Node, typename Unit>
class TWGeneratorNode : public TWEffectNode<Node, Unit, TWGeneratorNodeShell<Node, Unit>> {
protected:
    using Recipe = TWEffectNode<Node, Unit, TWGeneratorNodeShell<Node, Unit>>;
    using typename Recipe::Values;
    using Tables = typename TWGeneratorNodeShell<Node, Unit>::Tables;

    TWGeneratorNode() = default;

    /// The recipe's designated initializer: keeps the tables, then builds as the effect recipe
    /// does (arguments in address order, NaN keeps the default).
    static std::shared_ptr<Node> buildGenerator(std::shared_ptr<Node> node, Tables tables, const Values& arguments) {
        node->tables_ = std::move(tables);
        return Recipe::build(std::move(node), nullptr, arguments);
    }
};

/// Declares a generator's unit class over its traits record.
#define TW_GENERATOR_UNIT(Unit, TraitsRecord)                                                  \
    class Unit : public TWGeneratorAudioUnit<TraitsRecord> {                                   \
    public:                                                                                    \
        using TWEffectAudioUnit<TraitsRecord, TWGeneratorAudioUnitBase>::TWEffectAudioUnit;    \
    };
