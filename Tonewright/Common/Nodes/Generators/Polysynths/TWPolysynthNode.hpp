#pragma once
// The polyphonic node family: a node over one of the polyphonic native units (the filter synths'
// and the oscillator banks'), built by the native-unit variant of the effect node recipe
// (TWNativeUnitNode.hpp) on a shell that is a TWPolyphonicNode instead of an effect and adds play
// and stop.
//
// A member is its traits (subtype, rows in the order the initializer sends them, log site and
// send(unit, row, value) calling the unit setter of that row), its table policy (one table: the
// hand-over helpers below; four; none), reset() where it has one, and its named accessors. Rows a
// family shares are declared once as a row list (an X-macro of name, Name, default) from which the
// traits table, the Arguments fields and the accessors are made; the accessors find their row by
// identifier (TW_POLYSYNTH_ROW), so a member lists its own rows and the shared list.
//
// Building registers the unit as "Local <Node>" under 'aumu' / subtype / 'TnWr', instantiates it
// onto the shared engine (the completion holds the node weakly and may hand the unit its wave
// tables through the node's unitInstantiated()), looks the rows up in the unit's tree by key and
// sends every argument through the unit's named setters. A property write sends a changed value
// through the named setter while the unit is not set up, through the tree parameter once it is; NaN
// is refused. Values beyond the float range saturate.
//
// Threads: construction and property writes on the main thread, but for the pitch bend, which may
// also be written from the MIDI or render thread (the stored values are atomics); play and stop
// from any thread (the unit hands the notes to the render thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNode.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

namespace tw {

/// The index of the row with that identifier (the row count when there is none).
template <std::size_t N>
constexpr std::size_t polysynthRow(const std::array<TWNativeUnitParameter, N>& rows, std::string_view identifier) {
    for (std::size_t i = 0; i < N; ++i) {
        if (std::string_view{rows[i].identifier} == identifier) return i;
    }
    return N;
}

} // namespace tw

/// The class shell of the family: the unit of type Unit, its registration and instantiation, and
/// the note methods.
template <typename Node, typename Unit>
class TWPolysynthNodeShell : public TWPolyphonicNode, public TWComponent<Node> {
public:
    using TWAudioUnitType = Unit;

    /// Empty until instantiation has completed, or when it did not deliver a Unit.
    const std::shared_ptr<Unit>& internalAU() const { return internalAU_; }

    /// Starts the note on the unit, when there is one, with the frequency in single precision
    /// (saturated); the unit ignores note numbers of 128 and above. The channel is not used.
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) override;
    /// Releases the note on the unit, when there is one.
    void stop(std::uint8_t noteNumber) override;

    /// Test seam: while set, building a node registers this factory (under the node's description,
    /// name and version) in place of Unit. An empty factory restores Unit.
    static void setUnitFactoryForTesting(platform::ComponentRegistry::Factory factory) {
        unitFactory() = std::move(factory);
    }

protected:
    TWPolysynthNodeShell() = default;

    /// Registers Unit (or the test factory) under Node's description as "Local <Node>", version
    /// 0xFFFFFFFF.
    static void registerUnit();
    /// Instantiates the unit onto the shared engine; the completion sets the node's unit, node and
    /// MIDI instrument, keeps the unit only when it is a Unit, then calls the node's
    /// unitInstantiated() when it has one. A synth has no input: `input` is not used.
    void instantiateUnit(const std::shared_ptr<TWNode>& input, const tw::EffectLogSite& site);

    std::shared_ptr<Unit> internalAU_;

private:
    static platform::ComponentRegistry::Factory& unitFactory() {
        static platform::ComponentRegistry::Factory factory;
        return factory;
    }
};

/// A member of the family with the rows of Traits.
template <typename Node, typename Unit, typename Traits>
class TWPolysynthNode : public TWNativeUnitParameterNode<Node, Unit, Traits, TWPolysynthNodeShell<Node, Unit>> {
public:
    /// 'aumu' (instrument), the subtype, 'TnWr', flags 2, mask 0.
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::fourCC("aumu"), .componentSubType = Traits::subType,
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = 2, .componentFlagsMask = 0};

protected:
    using ParameterNode = TWNativeUnitParameterNode<Node, Unit, Traits, TWPolysynthNodeShell<Node, Unit>>;
    /// The index of the row with that identifier; a name that is no row does not compile.
    static consteval std::size_t row(std::string_view identifier) {
        const std::size_t index = tw::polysynthRow(Traits::parameters, identifier);
        if (index >= Traits::parameters.size()) throw "no such row";
        return index;
    }
    TWPolysynthNode() = default;

    /// One-table units: setupWaveform with the table's number of points, then setWaveformValue for
    /// every point from 0 upwards; each call only while there is a unit.
    template <typename Table>
    void handOverTable(const Table& table);
    /// One-table units: setWaveformValue for every point from 0 upwards (the unit keeps its table
    /// and ignores points beyond it); each call only while there is a unit.
    template <typename Table>
    void writeTablePoints(const Table& table);
    /// Units of several tables: for table i of `tables` below `slotCount` (empty entries skipped),
    /// setupWaveform(i, its number of points), then writeTablesPoints.
    template <typename Tables>
    void handOverTables(const Tables& tables, std::uint32_t slotCount);
    /// Units of several tables: setWaveform(i, point, index) for every point of table i below
    /// `slotCount`, from 0 upwards; each call only while there is a unit.
    template <typename Tables>
    void writeTablesPoints(const Tables& tables, std::uint32_t slotCount);
};

/// Inside a member class: the accessors of the row with identifier `name` (name(), setName(value),
/// nameParameter()).
#define TW_POLYSYNTH_ROW(name, Name, defaultValue)                                                                     \
    double name() const { return this->value(row(#name)); }                                                            \
    void set##Name(double newValue) { this->setValue(row(#name), newValue); }                                          \
    const std::shared_ptr<platform::Parameter>& name##Parameter() const { return this->parameter(row(#name)); }
/// A row of a traits table: identifier, default and the setter's name.
#define TW_POLYSYNTH_TRAITS_ROW(name, Name, defaultValue) TWNativeUnitParameter{#name, defaultValue, "set" #Name},
/// A field of an Arguments struct.
#define TW_POLYSYNTH_ARGUMENT(name, Name, defaultValue) double name = defaultValue;
/// An argument in row order, from an Arguments value `a`.
#define TW_POLYSYNTH_ARGUMENT_VALUE(name, Name, defaultValue) a.name,
/// A row's default value, for a row that is no constructor argument.
#define TW_POLYSYNTH_DEFAULT_VALUE(name, Name, defaultValue) defaultValue,
/// An entry of a member's setter table (`Unit` names its unit class): the unit's named setter.
#define TW_POLYSYNTH_SETTER(name, Name, defaultValue) +[](Unit& u, float v) { u.set##Name(v); },
