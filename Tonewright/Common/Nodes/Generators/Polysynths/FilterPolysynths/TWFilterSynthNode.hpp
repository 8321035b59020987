#pragma once
// The filter-synth node family: a polyphonic node over one of the filter-synth audio units,
// built by the native-unit variant of the effect node recipe (TWNativeUnitNode.hpp) on a shell
// of its own that is a TWPolyphonicNode instead of an effect, and adds play and stop.
//
// A member is its traits (subtype, rows in the order the initializer sends them, log lines and
// send(unit, row, value) calling the unit setter of that row) plus its named accessors:
//
//     struct TWOscillatorFilterSynthTraits { ...; static constexpr std::array<TWNativeUnitParameter, 16> parameters{...}; };
//     class TWOscillatorFilterSynth : public TWFilterSynthNode<TWOscillatorFilterSynth, TWOscillatorFilterSynthAudioUnit,
//                                                             TWOscillatorFilterSynthTraits> {
//         TW_NATIVE_UNIT_PARAMETER(7, filterCutoffFrequency, FilterCutoffFrequency)
//     };
//
// Building registers the unit as "Local <Node>" under 'aumu' / subtype / 'TnWr', instantiates it
// onto the shared engine (the completion holds the node weakly and may hand the unit its wave
// tables through the node's unitInstantiated()), looks the rows up in the unit's tree by key and
// sends every argument through the unit's named setters. A property write sends a changed value
// through the named setter while the unit is not set up, through the tree parameter once it is;
// NaN is refused. Values beyond the float range saturate.
//
// Threads: construction and property writes on the main thread, but for the pitch bend, which
// may also be written from the MIDI or render thread (the stored values are atomics); play and
// stop from any thread (the unit hands the notes to the render thread).

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNode.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

class TWFilterSynthAudioUnit;

namespace tw {

/// Calls the unit's named setter of the standard parameter with that identifier ("attackDuration"
/// … "isLegato"); false, and nothing called, for any other identifier.
bool sendFilterSynthStandard(TWFilterSynthAudioUnit& unit, std::string_view identifier, float value);

} // namespace tw

/// The class shell of the family: the unit of type Unit, its registration and instantiation, and
/// the note methods.
template <typename Node, typename Unit>
class TWFilterSynthNodeShell : public TWPolyphonicNode, public TWComponent<Node> {
public:
    using TWAudioUnitType = Unit;

    /// Empty until instantiation has completed, or when it did not deliver a Unit.
    const std::shared_ptr<Unit>& internalAU() const { return internalAU_; }

    /// Starts the note on the unit, when there is one, with the frequency in single precision
    /// (saturated); the unit ignores note numbers of 128 and above. The channel is not used.
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) override;
    /// Releases the note on the unit, when there is one.
    void stop(std::uint8_t noteNumber) override;

    /// Test seam: while set, building a node registers this factory (under the node's
    /// description, name and version) in place of Unit. An empty factory restores Unit.
    static void setUnitFactoryForTesting(platform::ComponentRegistry::Factory factory) {
        unitFactory() = std::move(factory);
    }

protected:
    TWFilterSynthNodeShell() = default;

    /// Registers Unit (or the test factory) under Node's description as "Local <Node>", version
    /// 0xFFFFFFFF.
    static void registerUnit();
    /// Instantiates the unit onto the shared engine; the completion sets the node's unit, node
    /// and MIDI instrument, keeps the unit only when it is a Unit, then calls the node's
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
class TWFilterSynthNode
    : public TWNativeUnitParameterNode<Node, Unit, Traits, TWFilterSynthNodeShell<Node, Unit>> {
public:
    /// 'aumu' (instrument), the subtype, 'TnWr', flags 2, mask 0.
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::fourCC("aumu"), .componentSubType = Traits::subType,
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = 2, .componentFlagsMask = 0};

protected:
    using ParameterNode = TWNativeUnitParameterNode<Node, Unit, Traits, TWFilterSynthNodeShell<Node, Unit>>;
    TWFilterSynthNode() = default;

    /// One-table units: setupWaveform with the table's number of points, then
    /// setWaveformValue for every point from 0 upwards; each call only while there is a unit.
    template <typename Table>
    void handOverTable(const Table& table);
    /// One-table units: setWaveformValue for every point from 0 upwards (the unit keeps its
    /// table and ignores points beyond it); each call only while there is a unit.
    template <typename Table>
    void writeTablePoints(const Table& table);
};
